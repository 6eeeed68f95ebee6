#pragma once

// Statements of the DDL tests parsed from their text.

#include <gtest/gtest.h>

#include <string>

#include "query/src/parser/parser.h"

namespace rerazuder::query::ddl::test {

// The one statement of `text`, which must parse and be a `T`.
template <class T>
T parsed(const std::string& text) {
    auto statements = sql::parse_sql(text);
    EXPECT_TRUE(statements) << text << ": " << (statements ? "" : statements.error().to_string());
    if (!statements || statements->size() != 1) return T{};
    const T* node = statements->front().as<T>();
    EXPECT_NE(node, nullptr) << text;
    return node ? *node : T{};
}

inline sql::CreateTable create_table(const std::string& text) { return parsed<sql::CreateTable>(text); }

inline sql::Expr expression(const std::string& text) {
    auto parsed_expression = sql::parse_expression(text);
    EXPECT_TRUE(parsed_expression) << text << ": " << (parsed_expression ? "" : parsed_expression.error().to_string());
    return parsed_expression ? std::move(*parsed_expression) : sql::Expr{};
}

}  // namespace rerazuder::query::ddl::test
