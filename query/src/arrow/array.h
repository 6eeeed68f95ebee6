#pragma once

// An immutable column of values in the Arrow columnar layout: the type, a
// length, an offset into shared buffers (slices share memory), the null
// count, the buffers in the format's order and the child arrays. The IPC
// writer writes buffers() as they are.
//
// Buffers by layout (ArrowType::layout()):
// - NullOnly (Null): none; every entry is null.
// - Bitmap (Boolean): [validity, values bitmap].
// - FixedWidth (integers, floats, temporal, Decimal128, Interval,
//   FixedSizeBinary): [validity, values].
// - VarBinary (Utf8, Binary): [validity, int32 offsets, data].
// - FixedList (FixedSizeList): [validity], one Float32 child array holding
//   list_size() entries per entry.
// The validity buffer is empty when no entry is null; bit i (least
// significant first) of byte i/8 is set for a value.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/include/codec.h"
#include "query/src/arrow/arrow_type.h"
#include "query/src/arrow/buffer.h"

namespace rerazuder::query::arrow {

class Array;
using ArrayRef = std::shared_ptr<const Array>;

inline bool bitmap_bit(const std::uint8_t* bits, std::size_t i) { return ((bits[i >> 3] >> (i & 7)) & 1) != 0; }

class Array {
public:
    // The parts must fit the type's layout for offset + length entries and
    // `null_count` must be the count of clear validity bits in that range
    // (length for Null); violations are an internal invariant failure.
    static ArrayRef make(ArrowType type, std::size_t length, std::size_t null_count, std::vector<Buffer> buffers,
                         std::vector<ArrayRef> children = {}, std::size_t offset = 0);
    // `length` entries, all null, of any type (zeroed values).
    static ArrayRef make_null(const ArrowType& type, std::size_t length);

    const ArrowType& type() const { return type_; }
    std::size_t length() const { return length_; }
    std::size_t offset() const { return offset_; }
    std::size_t null_count() const { return null_count_; }

    bool is_valid(std::size_t i) const {
        if (validity_ == nullptr) return type_.code() != TypeCode::Null;
        return bitmap_bit(validity_, offset_ + i);
    }
    bool is_null(std::size_t i) const { return !is_valid(i); }

    const std::vector<Buffer>& buffers() const { return buffers_; }
    const std::vector<ArrayRef>& children() const { return children_; }

    // FixedWidth: the entries' values (nulls hold unspecified bits).
    template <class T>
    std::span<const T> values() const {
        return {buffers_[1].data_as<T>() + offset_, length_};
    }
    // Bitmap.
    bool bool_value(std::size_t i) const { return bitmap_bit(buffers_[1].data(), offset_ + i); }
    // VarBinary: length + 1 offsets into data().
    std::span<const std::int32_t> value_offsets() const {
        return {buffers_[1].data_as<std::int32_t>() + offset_, length_ + 1};
    }
    std::span<const std::uint8_t> binary(std::size_t i) const {
        const std::int32_t* o = buffers_[1].data_as<std::int32_t>() + offset_ + i;
        return {buffers_[2].data() + o[0], static_cast<std::size_t>(o[1] - o[0])};
    }
    std::string_view text(std::size_t i) const {
        const auto b = binary(i);
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }
    // FixedSizeBinary, Decimal128, Interval: the entry's bytes.
    std::span<const std::uint8_t> fixed_bytes(std::size_t i) const {
        const auto w = static_cast<std::size_t>(type_.byte_width());
        return {buffers_[1].data() + (offset_ + i) * w, w};
    }
    platform::int128 decimal(std::size_t i) const {
        platform::int128 v;
        std::memcpy(&v, fixed_bytes(i).data(), sizeof v);
        return v;
    }
    // FixedList: the entry's list_size() items (read validity from list_child()).
    const Array& list_child() const { return *children_[0]; }
    std::span<const float> list_values(std::size_t i) const {
        const auto n = static_cast<std::size_t>(type_.list_size());
        return list_child().values<float>().subspan((offset_ + i) * n, n);
    }

    // Entries [offset, offset + length) sharing this array's buffers;
    // bounds outside the array are an internal invariant failure.
    ArrayRef slice(std::size_t offset, std::size_t length) const;

private:
    Array() = default;
    // An array and its shared count in one allocation.
    static std::shared_ptr<Array> allocate();

    ArrowType type_;
    std::size_t length_ = 0;
    std::size_t offset_ = 0;
    std::size_t null_count_ = 0;
    std::vector<Buffer> buffers_;
    std::vector<ArrayRef> children_;
    const std::uint8_t* validity_ = nullptr;  // buffers_[0] when it holds bits
};

// Clear bits among [offset, offset + length) of a bitmap.
std::size_t count_clear_bits(const std::uint8_t* bits, std::size_t offset, std::size_t length);

// Same type, length and entries (values of null entries ignored); buffers
// and offsets may differ. For tests and assertions.
bool arrays_equal(const Array& a, const Array& b);

}  // namespace rerazuder::query::arrow
