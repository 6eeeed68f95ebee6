/*
 * Turns short JSON texts into the expressions, selects and rows that the query tests need, and
 * rows back into text for comparison. The row source at the end stands in for storage: a test
 * fills its tables, runs a query against it and can then look at the conditions each read carried.
 */
#pragma once

// Expressions and selects written as their JSON documents, and a row
// source over rows held in memory.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kit-core/include/documents/document_readers.h"
#include "kit-core/include/documents/expr_form.h"
#include "kit/src/query/query_context.h"
#include "platform/include/json.h"

namespace rerazuder::kit::testing {

// Reports a text that does not read through EXPECT, because ASSERT cannot be used in a function
// that returns a value. The test goes on with a default expression and is marked failed.
inline Expr expr(std::string_view text) {
    platform::json::JsonTextReader in(text);
    auto read = read_expr(in);
    EXPECT_TRUE(read.has_value()) << text << ": " << (read ? "" : read.error().message);
    return read.value_or(Expr{});
}

inline Select select_of(std::string_view text) {
    platform::json::JsonTextReader in(text);
    auto read = read_select(in);
    EXPECT_TRUE(read.has_value()) << text << ": " << (read ? "" : read.error().message);
    return read.value_or(Select{});
}

inline platform::json::JsonValue json_of(std::string_view text) {
    auto parsed = platform::json::parse_json(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(platform::json::JsonValue{});
}

inline platform::json::JsonObject row_of(std::string_view text) {
    auto value = json_of(text);
    const auto* object = value.as_object();
    EXPECT_NE(object, nullptr) << text;
    // The object lives inside the local value, so it is copied out before that goes away.
    return object ? *object : platform::json::JsonObject{};
}

inline std::vector<KitRow> rows_of(std::string_view text) {
    std::vector<KitRow> out;
    auto value = json_of(text);
    if (const auto* array = value.as_array()) {
        for (const auto& item : *array) {
            // Row ids count from 1 in array order. An item that is not an object is skipped
            // without using up an id.
            if (const auto* object = item.as_object()) out.push_back(KitRow{*object, out.size() + 1});
        }
    }
    return out;
}

// Row ids are left out of the text, so comparisons see the values and the order of rows only.
inline std::string text_of(const std::vector<KitRow>& rows) {
    platform::json::JsonArray array;
    for (const KitRow& row : rows) array.push_back(platform::json::JsonValue(row.values));
    return platform::json::to_json_string(platform::json::JsonValue(std::move(array)));
}

inline std::string text_of(const std::vector<platform::json::JsonObject>& rows) {
    platform::json::JsonArray array;
    for (const auto& row : rows) array.push_back(platform::json::JsonValue(row));
    return platform::json::to_json_string(platform::json::JsonValue(std::move(array)));
}

// Tables of rows; conditions are recorded and, like an engine without the
// rows' indexes, answered with every row.
class MemoryRowSource final : public RowSource {
public:
    // The transparent comparison lets rows() look up a string_view without building a string.
    std::map<std::string, std::vector<KitRow>, std::less<>> tables;
    // One entry per read, in call order; mutable because rows() is const.
    mutable std::vector<std::vector<core::QueryCondition>> asked;

    KitResult<std::vector<KitRow>> rows(std::string_view table,
                                        const std::vector<core::QueryCondition>& conditions) const override {
        // Recorded before the lookup, so a read of an unknown table leaves an entry too.
        asked.push_back(conditions);
        const auto found = tables.find(table);
        if (found == tables.end()) {
            return kit_fail(KitError::with_message(KitErrorKind::Integrity, "table " + std::string(table) + " not found"));
        }
        return found->second;
    }
};

}  // namespace rerazuder::kit::testing
