#pragma once

// The cells of a column read (KitDatabase::scan_columns) as the JSON values
// a row read shows, one column at a time: what lets a reader look at some
// columns of every row and build the rest only for the rows it keeps.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/include/reads/run_range_indexes.h"
#include "core/include/values.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/storage_type.h"
#include "kit-core/include/values.h"
#include "platform/include/codec.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// Columns whose engine cells a column read hands back as the very values a
// row read does: the engine types held in their own native kind.
inline bool reads_as_column(const Column& column) {
    if (column.encrypted || column.encrypted_indexable) return false;
    switch (engine_type_of(column.storage_type, column.embedding_dim.value_or(0)).kind()) {
        case core::TypeKind::Bool:
        case core::TypeKind::Int64:
        case core::TypeKind::Float64:
        case core::TypeKind::Bytes: return true;
        default: return false;
    }
}

// One column of a column read as the rows' JSON cells: the engine's
// decoded column, read unboxed where its kind allows; none for a column the
// engine lacks (all null).
class NarrowCells {
public:
    NarrowCells() = default;
    explicit NarrowCells(const core::NativeColumn& column) : native_(&column) {
        const auto& storage = column.storage();
        ints_ = std::get_if<core::NativeInt64>(&storage);
        floats_ = std::get_if<core::NativeFloat64>(&storage);
        bytes_ = std::get_if<core::NativeBytes>(&storage);
    }

    // Row i's cell as cell_value_to_json shows it, into `out`, when the
    // column is read unboxed; false leaves it to set.
    bool set_unboxed(platform::json::JsonValue& out, std::size_t i, StorageType type) const {
        if (ints_ != nullptr) {
            out = present(ints_->validity, i, ints_->data.size()) ? int64_cell_to_json(ints_->data[i], type)
                                                                   : platform::json::JsonValue(nullptr);
            return true;
        }
        if (floats_ != nullptr) {
            out = present(floats_->validity, i, floats_->data.size()) ? float64_cell_to_json(floats_->data[i], type)
                                                                       : platform::json::JsonValue(nullptr);
            return true;
        }
        return false;
    }

    // Row i's cell as the number set_unboxed makes of it, or none where it
    // makes null: true for a column read unboxed, else false.
    bool number_in_place(std::size_t i, StorageType type, std::optional<platform::json::JsonNumber>& number) const {
        if (ints_ != nullptr) {
            number.reset();
            if (present(ints_->validity, i, ints_->data.size())) {
                number = *int64_cell_to_json(ints_->data[i], type).as_number();
            }
            return true;
        }
        if (floats_ != nullptr) {
            number.reset();
            if (present(floats_->validity, i, floats_->data.size())) {
                const platform::json::JsonValue shown = float64_cell_to_json(floats_->data[i], type);
                if (const platform::json::JsonNumber* n = shown.as_number()) number = *n;
            }
            return true;
        }
        return false;
    }

    // Row i's cell where it lies when cell_value_to_json shows it as a
    // string (valid UTF-8 of a column kept as text) or as null: true, with
    // `text` set to the string or to none for null; false leaves it to set.
    bool text_in_place(std::size_t i, StorageType type, std::optional<std::string_view>& text) const {
        if (bytes_ == nullptr || type == StorageType::Bytes || type == StorageType::Sparse || type == StorageType::Uuid) {
            return false;
        }
        const std::size_t rows = bytes_->offsets.empty() ? 0 : bytes_->offsets.size() - 1;
        if (!present(bytes_->validity, i, rows)) {
            text.reset();
            return true;
        }
        const uint32_t begin = bytes_->offsets[i];
        const uint32_t end = bytes_->offsets[i + 1];
        if (begin > end || end > bytes_->values.size()) return false;
        const std::span<const uint8_t> bytes(bytes_->values.data() + begin, end - begin);
        // ASCII, as most text is, is valid UTF-8 without the full check.
        const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte < 0x80; });
        if (!ascii && platform::describe_invalid_utf8(bytes)) return false;
        text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }

    // Row i's cell as cell_value_to_json shows it, into `out`.
    KitResult<void> set(platform::json::JsonValue& out, std::size_t i, StorageType type) const {
        if (set_unboxed(out, i, type)) return kit_ok();
        if (std::optional<std::string_view> text; text_in_place(i, type, text)) {
            out = text ? platform::json::JsonValue(std::string(*text)) : platform::json::JsonValue(nullptr);
            return kit_ok();
        }
        const std::optional<core::Value> cell = native_ != nullptr ? native_->get(i) : std::nullopt;
        if (!cell) {
            out = platform::json::JsonValue(nullptr);
            return kit_ok();
        }
        auto value = cell_value_to_json(*cell, type);
        if (!value) return kit_fail(std::move(value.error()));
        out = std::move(*value);
        return kit_ok();
    }

    // The column's 64-bit integers, when it holds them so; else null.
    const core::NativeInt64* ints() const { return ints_; }

private:
    // NativeColumn::get's test: a valid row within the data.
    static bool present(std::span<const uint8_t> validity, std::size_t i, std::size_t size) {
        return i < size && core::validity_bit(validity, i);
    }

    const core::NativeColumn* native_ = nullptr;
    const core::NativeInt64* ints_ = nullptr;
    const core::NativeFloat64* floats_ = nullptr;
    const core::NativeBytes* bytes_ = nullptr;
};

}  // namespace rerazuder::kit
