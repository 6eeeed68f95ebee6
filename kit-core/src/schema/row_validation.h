#pragma once

// The first rule a row breaks: which table and column, and the rule's text.

#include <string>

#include "kit-core/src/schema/column.h"
#include "kit-core/src/schema/storage_type.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// Whether a column of `type` takes the non-null `value`: the storage type
// rule of the row check, which is also whether the value becomes a cell its
// engine column keeps.
[[nodiscard]] bool storage_type_takes(StorageType type, const platform::json::JsonValue& value);

// Whether the number is an integer written without fraction or exponent.
inline bool is_plain_integer(const platform::json::JsonValue& value) {
    const platform::json::JsonNumber* number = value.as_number();
    return number != nullptr && number->is_integer();
}

// Whether the row check finds nothing to say of the column's member without
// being asked: a present, non-null scalar of its column's own kind with no
// bound to measure, as most values of a bulk load are. Inline, so that such
// a value costs no call and no empty message result.
inline bool plainly_valid(const Column& column, const platform::json::JsonValue* value) {
    namespace json = platform::json;
    if (value == nullptr) return false;
    switch (value->kind()) {
        case json::JsonKind::boolean: return column.storage_type == StorageType::Bool;
        case json::JsonKind::number:
            if (column.min || column.max) return false;
            if (column.storage_type == StorageType::Float64) return true;
            return column.storage_type == StorageType::Int64 && is_plain_integer(*value) &&
                   value->as_number()->as_i64().has_value();
        case json::JsonKind::string:
            return column.storage_type == StorageType::Text && !column.min_length && !column.max_length;
        default: return false;
    }
}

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
