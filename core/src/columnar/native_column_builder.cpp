#include "core/src/columnar/native_column_builder.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

// A fixed-width column with room for `rows` values and their validity bits,
// none written yet: the rows are zeroed as they come, so an expected count
// that is only a hint (a scan's live-row count) makes no memory resident
// for rows that never come.
template <class Fixed>
NativeColumn::Storage reserved_fixed(std::size_t rows, std::size_t bits) {
    Fixed c;
    c.data.reserve(rows);
    c.validity.reserve(bits);
    return c;
}

// The most text bytes a column reserves on the guess of its first values;
// past it the values grow as they come. The guess only takes address space
// (room never written is never resident), so it may cover a scan of a
// million rows of short texts in one piece rather than a copy per doubling;
// the limit bounds what a wrong guess (one long first text) asks for.
constexpr std::size_t kGuessedTextBytesLimit = std::size_t{1} << 26;

// Zeroed elements in `array` up to at least `n`, grown by doubling: a
// column filled a cell at a time zeroes once per doubling, never more than
// twice what came (finish trims the rest). Within the room kept, the
// doubling stops at its end rather than moving the elements.
template <class T>
void cover(NativeArray<T>& array, std::size_t n) {
    if (array.size() >= n) return;
    const std::size_t doubled = 2 * array.size();
    array.resize(std::max(n, n <= array.capacity() ? std::min(doubled, array.capacity()) : doubled));
}

}  // namespace

NativeColumnBuilder::NativeColumnBuilder(const TypeId& type, std::size_t rows) : expected_rows_(rows) {
    const std::size_t bits = (rows + 7) / 8;
    switch (native_kind_of(type)) {
        case NativeKind::Int64: storage_ = reserved_fixed<NativeInt64>(rows, bits); return;
        case NativeKind::Float64: storage_ = reserved_fixed<NativeFloat64>(rows, bits); return;
        case NativeKind::Bool: storage_ = reserved_fixed<NativeBool>(rows, bits); return;
        case NativeKind::Bytes: break;
    }
    NativeBytes c;
    c.offsets.reserve(rows + 1);
    c.offsets.push_back(0);
    c.validity.reserve(bits);
    storage_ = std::move(c);
}

namespace {

// Room for `bytes` more text bytes, those of the next `rows` cells, with
// `rows_left` cells (these among them) still to come. Texts of one column
// mostly run to like lengths: the first ones' length per row, times the rows
// to come, is room enough for most columns at once instead of a regrowth
// per doubling; past that the room doubles as a vector's would.
void reserve_texts(NativeArray<uint8_t>& values, std::size_t bytes, std::size_t rows, std::size_t rows_left) {
    const std::size_t needed = values.size() + bytes;
    if (needed <= values.capacity()) return;
    // Past the room a column holds in place, the values have had their guess.
    if (values.capacity() > NativeArray<uint8_t>::kInline) {
        values.reserve(std::max(needed, 2 * values.capacity()));
        return;
    }
    const std::size_t left = std::max({rows_left, rows, std::size_t{1}});
    const std::size_t per_row = (bytes + rows - 1) / std::max<std::size_t>(rows, 1);
    values.reserve(std::max(needed, per_row <= kGuessedTextBytesLimit / left ? per_row * left : kGuessedTextBytesLimit));
}

}  // namespace

void NativeColumnBuilder::append(const Value* cell) { append_all(std::span<const Value* const>(&cell, 1)); }

void NativeColumnBuilder::append_all(std::span<const Value* const> cells) {
    const std::size_t first_row = rows_;
    rows_ += cells.size();
    // The column's kind is settled once for all the cells.
    std::visit(
        [&](auto& c) {
            using Storage = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Storage, NativeBytes>) {
                // The cells' texts are counted first, room made for them at
                // once and each copied into its place: no growth per cell.
                std::size_t bytes = 0;
                for (const Value* cell : cells) {
                    if (cell != nullptr && cell->kind() == ValueKind::Bytes) bytes += cell->as_bytes().size();
                }
                const std::size_t base = c.values.size();
                if (base + bytes > kNativeBytesLimit) {
                    platform::invariant_failed("native bytes column built from values past 4 GiB");
                }
                reserve_texts(c.values, bytes, cells.size(),
                              expected_rows_ > first_row ? expected_rows_ - first_row : cells.size());
                c.values.resize(base + bytes);
                const std::size_t first_offset = c.offsets.size();
                c.offsets.resize(first_offset + cells.size());
                cover(c.validity, (rows_ + 7) / 8);
                uint8_t* values = c.values.data();
                uint32_t* offsets = c.offsets.data() + first_offset;
                uint8_t* bits = c.validity.data();
                std::size_t at = base;
                for (std::size_t i = 0; i < cells.size(); ++i) {
                    const Value* cell = cells[i];
                    const bool valid = cell != nullptr && cell->kind() == ValueKind::Bytes;
                    if (valid) {
                        const auto& text = cell->as_bytes();
                        if (!text.empty()) std::memcpy(values + at, text.data(), text.size());
                        at += text.size();
                    }
                    offsets[i] = static_cast<uint32_t>(at);
                    if (valid) set_validity_bit(bits, first_row + i);
                }
                return;
            } else {
                // The values and bits grow to the rows first (zeroed: a null
                // row is left as it is), then every row is written where it
                // lies.
                cover(c.data, rows_);
                cover(c.validity, (rows_ + 7) / 8);
                auto* data = c.data.data();
                uint8_t* bits = c.validity.data();
                for (std::size_t i = 0; i < cells.size(); ++i) {
                    const Value* cell = cells[i];
                    const std::size_t row = first_row + i;
                    if constexpr (std::is_same_v<Storage, NativeInt64>) {
                        if (cell == nullptr || cell->kind() != ValueKind::Int64) continue;
                        data[row] = cell->as_int64();
                    } else if constexpr (std::is_same_v<Storage, NativeFloat64>) {
                        if (cell == nullptr || cell->kind() != ValueKind::Float64) continue;
                        data[row] = cell->as_float64();
                    } else {
                        if (cell == nullptr || cell->kind() != ValueKind::Bool) continue;
                        data[row] = static_cast<uint8_t>(cell->as_bool() ? 1 : 0);
                    }
                    set_validity_bit(bits, row);
                }
            }
        },
        storage_);
}

NativeColumn NativeColumnBuilder::finish() && {
    // Only the rows that came keep their values and bits: those zeroed
    // ahead of them are trimmed.
    std::visit(
        [&](auto& c) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(c)>, NativeBytes>) c.data.resize(rows_);
            c.validity.resize((rows_ + 7) / 8);
        },
        storage_);
    return NativeColumn(std::move(storage_));
}

}  // namespace rerazuder::core
