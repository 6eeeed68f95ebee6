#pragma once

// JSON values to engine cells, by the kit column's storage type.

#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/include/values.h"
#include "kit-core/src/kit_error.h"
#include "kit-core/src/schema/storage_type.h"
#include "kit-core/src/schema/table.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// An array or object value as a cell: json_to_cell_value's out-of-line part.
[[nodiscard]] KitResult<core::Value> composite_to_cell_value(const platform::json::JsonValue& value,
                                                             StorageType type);

// A number as a cell of a column of `type`. A float column stores doubles
// only: an integer given for one is its nearest double, or the engine would
// refuse the row at commit, after the row checks accepted it.
[[nodiscard]] inline core::Value number_cell_value(const platform::json::JsonNumber& number, StorageType type) {
    const bool float_column = type == StorageType::Float64 || type == StorageType::Float32;
    if (auto i = number.as_i64(); i && !float_column) return core::Value::int64(*i);
    return core::Value::float64(number.as_f64());
}

// A number or a boolean for a column kept as text: its JSON text.
[[nodiscard]] core::Value scalar_text_cell_value(const platform::json::JsonValue& value);

// A value that is neither an array nor an object as a cell; such a value
// always converts. A uuid column's text is its 16 bytes when it spells a
// uuid (any other text stays bytes, which the row check refuses for such a
// column, and which a lookup never matches); a number or a boolean for a
// column kept as text is that text. Returned as it is made, so that a
// caller building a cell in place builds the value there too.
[[nodiscard]] inline core::Value scalar_to_cell_value(const platform::json::JsonValue& value, StorageType type) {
    namespace json = platform::json;
    switch (value.kind()) {
        case json::JsonKind::boolean:
            if (stored_as_text(type)) [[unlikely]] return scalar_text_cell_value(value);
            return core::Value::boolean(*value.as_bool());
        case json::JsonKind::number:
            if (stored_as_text(type)) [[unlikely]] return scalar_text_cell_value(value);
            return number_cell_value(*value.as_number(), type);
        case json::JsonKind::string: {
            const std::string& text = *value.as_string();
            if (type == StorageType::Uuid) {
                if (auto uuid = core::uuid_from_text(text)) return core::Value::uuid(*uuid);
            }
            return core::Value::bytes(std::vector<uint8_t>(text.begin(), text.end()));
        }
        default: return core::Value::null();
    }
}

// The same value assigned to `out`, whose text buffer a string reuses: a
// caller filling one row's cells again for each row allocates for none.
// Each kind is assigned as made, its kind known where it lands, rather than
// made apart and moved in by a look at which kind it holds.
[[gnu::always_inline]] inline void assign_scalar_cell_value(core::Value& out, const platform::json::JsonValue& value,
                                                            StorageType type) {
    namespace json = platform::json;
    switch (value.kind()) {
        case json::JsonKind::string: {
            const std::string& text = *value.as_string();
            if (type == StorageType::Uuid) [[unlikely]] {
                out = scalar_to_cell_value(value, type);
                return;
            }
            const auto* first = reinterpret_cast<const uint8_t*>(text.data());
            out.assign_bytes(first, first + text.size());
            return;
        }
        case json::JsonKind::number: {
            if (stored_as_text(type)) [[unlikely]] {
                out = scalar_text_cell_value(value);
                return;
            }
            // Made where it lands: the old value is ended and the new one
            // built in its place, instead of a value made apart and moved
            // in by the generic move, which looks up both kinds. Nothing
            // between the two can throw.
            const json::JsonNumber& number = *value.as_number();
            std::destroy_at(&out);
            ::new (static_cast<void*>(&out)) core::Value(number_cell_value(number, type));
            return;
        }
        case json::JsonKind::boolean: out = scalar_to_cell_value(value, type); return;
        default: out = core::Value::null(); return;
    }
}

// Only bytes, embedding and sparse columns store an array differently from
// its compact JSON text. Failures are Validation errors. Inline: scalars are
// most of every row, and the caller's copy drops the moves of the result.
[[nodiscard]] inline KitResult<core::Value> json_to_cell_value(const platform::json::JsonValue& value,
                                                               StorageType type) {
    if (value.is_array() || value.is_object()) return composite_to_cell_value(value, type);
    return scalar_to_cell_value(value, type);
}

// A stored cell as the caller sees it: narrow integer and float32 columns
// shown at their width, bytes and sparse columns decoded, other bytes as text
// when they are UTF-8 (a uuid column's text from before uuid cells as its
// uuid, when it spells one). Fails (Validation) only on a malformed sparse cell.
// cell_value_to_json of an Int64 cell and of a Float64 cell, for readers
// that hold the cells unboxed.
platform::json::JsonValue int64_cell_to_json(int64_t value, StorageType type);
platform::json::JsonValue float64_cell_to_json(double value, StorageType type);
// An embedding cell's components (of a stored or a generated embedding),
// which cell_value_to_json shows as embedding_to_json does; none for any
// other cell.
const std::vector<float>* embedding_components(const core::Value& value);
// Each component a number, a non-finite one null.
platform::json::JsonValue embedding_to_json(std::span<const float> components);
[[nodiscard]] KitResult<platform::json::JsonValue> cell_value_to_json(const core::Value& value,
                                                                      StorageType type);

// The primary-key columns in key order with the caller's values, not yet
// converted: an object gives its members by name, any other value is the
// whole key of a one-column key.
using PrimaryKeyMap = std::vector<std::pair<std::string, platform::json::JsonValue>>;
[[nodiscard]] KitResult<PrimaryKeyMap> pk_from_json(const platform::json::JsonValue& key, const Table& table);

}  // namespace rerazuder::kit
