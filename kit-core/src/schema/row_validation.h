#pragma once

// The first rule a row breaks: which table and column, and the rule's text.

#include <string>

#include "kit-core/src/schema/storage_type.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// Whether a column of `type` takes the non-null `value`: the storage type
// rule of the row check, which is also whether the value becomes a cell its
// engine column keeps.
[[nodiscard]] bool storage_type_takes(StorageType type, const platform::json::JsonValue& value);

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
