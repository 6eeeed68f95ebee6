#pragma once

// The first rule a row breaks: which table and column, and the rule's text.

#include <string>

namespace rerazuder::kit {

struct ColumnValidationError {
    std::string table;
    std::string column;
    std::string message;

    static ColumnValidationError make(std::string table, std::string column, std::string message) {
        return {std::move(table), std::move(column), std::move(message)};
    }

    // validation error in table "users", column "name": cannot be null
    std::string text() const;

    friend bool operator==(const ColumnValidationError&, const ColumnValidationError&) = default;
};

}  // namespace rerazuder::kit
