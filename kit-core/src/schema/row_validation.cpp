#include "kit-core/src/schema/row_validation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include <fmt/format.h>

#include "core/include/values.h"
#include "kit-core/src/schema/table.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// Shortest digits that read back, never an exponent: 0, 2.5, 1000000.
std::string bound_text(double value) {
    char buf[400];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, result.ptr);
}

// An integer written without fraction or exponent, within [lo, hi].
bool integer_within(const json::JsonValue& value, int64_t lo, int64_t hi) {
    if (!is_plain_integer(value)) return false;
    auto v = value.as_number()->as_i64();
    return v && *v >= lo && *v <= hi;
}

bool all_numbers(const json::JsonArray& array) {
    for (const json::JsonValue& element : array) {
        if (!element.is_number()) return false;
    }
    return true;
}

bool all_sparse_pairs(const json::JsonArray& array) {
    for (const json::JsonValue& element : array) {
        const json::JsonArray* pair = element.as_array();
        if (pair == nullptr || pair->size() != 2) return false;
        const json::JsonNumber* token = (*pair)[0].as_number();
        if (token == nullptr || token->kind() != json::JsonNumber::Kind::unsigned_int) return false;
        if (!(*pair)[1].is_number()) return false;
    }
    return true;
}

bool uuid_text(const json::JsonValue& value) {
    const std::string* text = value.as_string();
    return text != nullptr && core::uuid_from_text(*text).has_value();
}

}  // namespace

// The integer widths are held to their own range, and float32 to the
// finite single-precision range: a wider value would be stored wrapped or
// read back as infinity. A column whose engine type is not bytes takes only
// what becomes a cell of that type: what the commit took and the flush
// refused made the whole table unflushable.
bool storage_type_takes(StorageType type, const json::JsonValue& value) {
    constexpr int64_t i64_min = std::numeric_limits<int64_t>::min();
    constexpr int64_t i64_max = std::numeric_limits<int64_t>::max();
    switch (type) {
        case StorageType::Bool: return value.is_bool();
        case StorageType::Int8: return integer_within(value, INT8_MIN, INT8_MAX);
        case StorageType::Int16: return integer_within(value, INT16_MIN, INT16_MAX);
        case StorageType::Int32: return integer_within(value, INT32_MIN, INT32_MAX);
        case StorageType::Int64: return integer_within(value, i64_min, i64_max);
        case StorageType::Float32:
            return value.is_number() &&
                   std::fabs(value.as_number()->as_f64()) <= std::numeric_limits<float>::max();
        case StorageType::Float64: return value.is_number();
        case StorageType::Text: return value.is_string();
        case StorageType::Bytes: return value.is_string() || value.is_array();
        // Numbers and booleans are kept as their JSON text (stored_as_text).
        case StorageType::Json: return true;
        case StorageType::JsonNative:
        case StorageType::Date:
        case StorageType::DateTime: return value.is_number() || value.is_string() || value.is_array();
        case StorageType::TimestampNanos:
        case StorageType::Date64:
        case StorageType::Time64: return integer_within(value, i64_min, i64_max);
        // No JSON value becomes an interval, a decimal or an array cell.
        case StorageType::Interval:
        case StorageType::Decimal128:
        case StorageType::Array: return false;
        case StorageType::Uuid: return uuid_text(value);
        case StorageType::Embedding: return value.is_array() && all_numbers(*value.as_array());
        case StorageType::Sparse: return value.is_array() && all_sparse_pairs(*value.as_array());
    }
    return false;
}

namespace {

// Unicode scalar values of valid UTF-8 text: every byte that does not
// continue a sequence starts one.
uint64_t char_count(const std::string& text) {
    uint64_t count = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::optional<std::string> lower_first(uint64_t length, const Column& column) {
    if (column.min_length && length < *column.min_length) {
        return fmt::format("must have length at least {}", *column.min_length);
    }
    if (column.max_length && length > *column.max_length) {
        return fmt::format("must have length at most {}", *column.max_length);
    }
    return std::nullopt;
}

std::optional<std::string> upper_first(uint64_t length, const Column& column) {
    if (column.max_length && length > *column.max_length) {
        return fmt::format("must have length at most {}", *column.max_length);
    }
    if (column.min_length && length < *column.min_length) {
        return fmt::format("must have length at least {}", *column.min_length);
    }
    return std::nullopt;
}

std::optional<std::string> broken_rule(const Column& column, const json::JsonValue* value) {
    if (value == nullptr || value->is_null()) {
        const bool filled_later = column.embedding_source &&
                                  column.embedding_source->kind ==
                                      EmbeddingSourceKind::GeneratedColumnSpec;
        if (column.nullable || filled_later) return std::nullopt;
        return std::string("cannot be null");
    }
    if (!storage_type_takes(column.storage_type, *value)) {
        return "must be " + std::string(storage_type_name(column.storage_type));
    }
    // Most columns carry no bound: their values are not measured.
    switch (value->kind()) {
        case json::JsonKind::number: {
            if (!column.min && !column.max) return std::nullopt;
            const double v = value->as_number()->as_f64();
            if (column.min && v < *column.min) return "must be at least " + bound_text(*column.min);
            if (column.max && v > *column.max) return "must be at most " + bound_text(*column.max);
            return std::nullopt;
        }
        case json::JsonKind::string:
            if (!column.min_length && !column.max_length) return std::nullopt;
            return lower_first(char_count(*value->as_string()), column);
        case json::JsonKind::array: return upper_first(value->as_array()->size(), column);
        case json::JsonKind::object: return upper_first(value->as_object()->size(), column);
        default: return std::nullopt;
    }
}

}  // namespace

std::string ColumnValidationError::text() const {
    return fmt::format("validation error in table \"{}\", column \"{}\": {}", table, column,
                       message);
}

std::optional<ColumnValidationError> Table::validate_row(const json::JsonObject& row) const {
    const std::span<const Column> all = columns;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Column& col = all[i];
        const json::JsonValue* value = column_member(row, i, col.name);
        if (plainly_valid(col, value)) continue;
        if (auto message = broken_rule(col, value)) {
            return ColumnValidationError::make(name, col.name, std::move(*message));
        }
    }
    return std::nullopt;
}

std::optional<ColumnValidationError> Table::fill_and_validate_row(json::JsonObject& row) const {
    bool in_column_order = false;
    return fill_and_validate_row(row, in_column_order);
}

std::optional<ColumnValidationError> Table::fill_and_validate_row(json::JsonObject& row, bool& in_column_order) const {
    const std::span<const Column> all = columns;
    in_column_order = true;
    // The usual row first: the members at their columns' places, each
    // plainly valid, walked with their count read once. The first column
    // that is not so is judged again below, from the start.
    std::size_t i = 0;
    {
        const std::span<const json::JsonMember> members = row.members();
        const std::size_t placed = std::min(all.size(), members.size());
        while (i < placed && same_name(members[i].key, all[i].name) && plainly_valid(all[i], &members[i].value)) ++i;
    }
    for (; i < all.size(); ++i) {
        const Column& col = all[i];
        // column_member's look at the column's place, its answer kept.
        const std::vector<json::JsonMember>& members = row.members();
        const json::JsonValue* value = nullptr;
        if (i < members.size() && same_name(members[i].key, col.name)) {
            value = &members[i].value;
        } else {
            // A missing member is filled last: at the column's place only
            // when every member before it stands at its own.
            in_column_order = in_column_order && members.size() == i;
            value = row.find(col.name);
            if (value != nullptr) in_column_order = false;
        }
        if (plainly_valid(col, value)) continue;
        // A filled null breaks the rules a missing member breaks.
        if (value == nullptr) row.insert(col.name, json::JsonValue(nullptr));
        if (auto message = broken_rule(col, value)) {
            return ColumnValidationError::make(name, col.name, std::move(*message));
        }
    }
    return std::nullopt;
}

}  // namespace rerazuder::kit
