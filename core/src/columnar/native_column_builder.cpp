#include "core/src/columnar/native_column_builder.h"

#include <utility>

#include "platform/src/invariant.h"

namespace rerazuder::core {

namespace {

// A fixed-width column with room for `rows` values and their validity bits.
template <class Fixed>
NativeColumn::Storage reserved_fixed(std::size_t rows, std::size_t bits) {
    Fixed c;
    c.data.reserve(rows);
    c.validity.reserve(bits);
    return c;
}

}  // namespace

NativeColumnBuilder::NativeColumnBuilder(const TypeId& type, std::size_t rows) {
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

// Grows the bits by a zero byte at every eighth row, then sets the row's bit
// when it holds a value.
void push_validity(std::vector<uint8_t>& validity, std::size_t row, bool valid) {
    if (row % 8 == 0) validity.push_back(0);
    if (valid) set_validity_bit(validity, row);
}

}  // namespace

void NativeColumnBuilder::append(const Value* cell) {
    const std::size_t row = rows_++;
    std::visit(
        [&](auto& c) {
            using Storage = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Storage, NativeInt64>) {
                const bool valid = cell != nullptr && cell->kind() == ValueKind::Int64;
                c.data.push_back(valid ? cell->as_int64() : 0);
                push_validity(c.validity, row, valid);
            } else if constexpr (std::is_same_v<Storage, NativeFloat64>) {
                const bool valid = cell != nullptr && cell->kind() == ValueKind::Float64;
                c.data.push_back(valid ? cell->as_float64() : 0.0);
                push_validity(c.validity, row, valid);
            } else if constexpr (std::is_same_v<Storage, NativeBool>) {
                const bool valid = cell != nullptr && cell->kind() == ValueKind::Bool;
                c.data.push_back(valid && cell->as_bool() ? 1 : 0);
                push_validity(c.validity, row, valid);
            } else {
                const bool valid = cell != nullptr && cell->kind() == ValueKind::Bytes;
                if (valid) {
                    const auto& bytes = cell->as_bytes();
                    if (c.values.size() + bytes.size() > kNativeBytesLimit) {
                        platform::invariant_failed("native bytes column built from values past 4 GiB");
                    }
                    c.values.insert(c.values.end(), bytes.begin(), bytes.end());
                }
                c.offsets.push_back(static_cast<uint32_t>(c.values.size()));
                push_validity(c.validity, row, valid);
            }
        },
        storage_);
}

NativeColumn NativeColumnBuilder::finish() && { return NativeColumn(std::move(storage_)); }

}  // namespace rerazuder::core
