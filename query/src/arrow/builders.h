#pragma once

// Typed array builders: append a value or a null, reserve, finish. They are
// the hot path of every query (the step loop fills one per result column),
// so appends are inline, non-virtual and allocate only when a buffer grows;
// the validity bitmap is written only once a null has arrived. finish()
// hands the buffers to an immutable Array and leaves the builder empty and
// reusable for the next batch.
//
// ColumnBuilder wraps one builder of any type for code that picks the type
// at run time (make_builder); switch on it once per column, not per value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/include/codec.h"
#include "platform/include/expected.h"
#include "query/src/arrow/array.h"
#include "query/src/arrow/arrow_type.h"
#include "query/src/arrow/buffer.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::arrow {

// The validity half of a builder; its length is the owner's entry count.
class ValidityBuilder {
public:
    void append_valid(std::size_t index) {
        if (null_count_ != 0) set(index, true);
    }
    void append_null(std::size_t index) {
        if (null_count_ == 0) materialise(index);
        set(index, false);
        ++null_count_;
    }
    void reserve(std::size_t entries) {
        if (null_count_ != 0) bits_.reserve((entries + 7) / 8);
    }
    std::size_t null_count() const { return null_count_; }
    // The bitmap over `length` entries (empty when none is null); resets.
    Buffer finish(std::size_t length);

private:
    void set(std::size_t index, bool valid) {
        const std::size_t byte = index >> 3;
        if (byte >= bits_.size()) bits_.resize(byte + 1);
        const auto mask = static_cast<std::uint8_t>(1u << (index & 7));
        if (valid) {
            bits_.data()[byte] |= mask;
        } else {
            bits_.data()[byte] &= static_cast<std::uint8_t>(~mask);
        }
    }
    // The first null: every earlier entry was valid.
    void materialise(std::size_t index);

    MutableBuffer bits_;
    std::size_t null_count_ = 0;
};

// Fixed-width values of C type T: integers, floats, Date32 (int32 days),
// Date64 (int64 ms), Time64 and Timestamp (int64 ns), Decimal128 (int128),
// Interval (MonthDayNano). The type defaults to T's natural one.
template <class T>
class PrimitiveBuilder {
public:
    explicit PrimitiveBuilder(ArrowType type, std::size_t capacity = 0) : type_(type) {
        if (type.layout() != Layout::FixedWidth || type.byte_width() != static_cast<std::int32_t>(sizeof(T))) {
            platform::invariant_failed("builder value size does not match its Arrow type");
        }
        reserve(capacity);
    }

    const ArrowType& type() const { return type_; }
    std::size_t length() const { return length_; }
    std::size_t null_count() const { return validity_.null_count(); }

    // Room for `additional` more entries without growing.
    void reserve(std::size_t additional) {
        if (length_ + additional > capacity_) grow(length_ + additional);
        validity_.reserve(length_ + additional);
    }
    void append(T value) {
        if (length_ == capacity_) grow(length_ + 1);
        data_[length_] = value;
        validity_.append_valid(length_);
        ++length_;
    }
    void append_null() {
        if (length_ == capacity_) grow(length_ + 1);
        data_[length_] = T{};
        validity_.append_null(length_);
        ++length_;
    }
    // Many valid values at once.
    void append_values(std::span<const T> values) {
        if (values.empty()) return;
        reserve(values.size());
        std::memcpy(data_ + length_, values.data(), values.size_bytes());
        if (validity_.null_count() != 0) {
            for (std::size_t i = 0; i < values.size(); ++i) validity_.append_valid(length_ + i);
        }
        length_ += values.size();
    }

    ArrayRef finish() {
        const std::size_t length = length_;
        const std::size_t nulls = validity_.null_count();
        Buffer validity = validity_.finish(length);
        values_.resize(length * sizeof(T));
        Buffer values = values_.finish();
        length_ = 0;
        capacity_ = 0;
        data_ = nullptr;
        return Array::make(type_, length, nulls, {std::move(validity), std::move(values)});
    }

private:
    // Appends write through a typed pointer and one counter; the buffer's
    // own size is set only when finishing.
    void grow(std::size_t entries) {
        values_.resize(length_ * sizeof(T));  // what was written moves along
        values_.reserve(std::max(entries, capacity_ * 2) * sizeof(T));
        data_ = reinterpret_cast<T*>(values_.data());
        capacity_ = values_.capacity() / sizeof(T);
    }

    ArrowType type_;
    MutableBuffer values_;
    T* data_ = nullptr;
    std::size_t capacity_ = 0;
    ValidityBuilder validity_;
    std::size_t length_ = 0;
};

class Int8Builder : public PrimitiveBuilder<std::int8_t> {
public:
    explicit Int8Builder(std::size_t capacity = 0) : PrimitiveBuilder(ArrowType::int8(), capacity) {}
};
class Int16Builder : public PrimitiveBuilder<std::int16_t> {
public:
    explicit Int16Builder(std::size_t capacity = 0) : PrimitiveBuilder(ArrowType::int16(), capacity) {}
};
// Int32, or Date32 when given that type.
class Int32Builder : public PrimitiveBuilder<std::int32_t> {
public:
    explicit Int32Builder(std::size_t capacity = 0) : PrimitiveBuilder(ArrowType::int32(), capacity) {}
    Int32Builder(ArrowType type, std::size_t capacity) : PrimitiveBuilder(type, capacity) {}
};
// Int64, or Date64, Time64, Timestamp when given that type.
class Int64Builder : public PrimitiveBuilder<std::int64_t> {
public:
    explicit Int64Builder(std::size_t capacity = 0) : PrimitiveBuilder(ArrowType::int64(), capacity) {}
    Int64Builder(ArrowType type, std::size_t capacity) : PrimitiveBuilder(type, capacity) {}
};
class UInt8Builder : public PrimitiveBuilder<std::uint8_t> {
public:
    explicit UInt8Builder(std::size_t capacity = 0) : PrimitiveBuilder(ArrowType::uint8(), capacity) {}
};
class UInt16Builder : public PrimitiveBuilder<std::uint16_t> {
public:
    explicit UInt16Builder(std::size_t capacity = 0) : PrimitiveBuilder(ArrowType::uint16(), capacity) {}
};
class UInt32Builder : public PrimitiveBuilder<std::uint32_t> {
public:
    explicit UInt32Builder(std::size_t capacity = 0) : PrimitiveBuilder(ArrowType::uint32(), capacity) {}
};
class UInt64Builder : public PrimitiveBuilder<std::uint64_t> {
public:
    explicit UInt64Builder(std::size_t capacity = 0) : PrimitiveBuilder(ArrowType::uint64(), capacity) {}
};
class Float32Builder : public PrimitiveBuilder<float> {
public:
    explicit Float32Builder(std::size_t capacity = 0) : PrimitiveBuilder(ArrowType::float32(), capacity) {}
};
class Float64Builder : public PrimitiveBuilder<double> {
public:
    explicit Float64Builder(std::size_t capacity = 0) : PrimitiveBuilder(ArrowType::float64(), capacity) {}
};
// The unscaled 128-bit integer; the type carries precision and scale.
class Decimal128Builder : public PrimitiveBuilder<platform::int128> {
public:
    Decimal128Builder(ArrowType type, std::size_t capacity = 0) : PrimitiveBuilder(type, capacity) {}
};
class IntervalBuilder : public PrimitiveBuilder<MonthDayNano> {
public:
    explicit IntervalBuilder(std::size_t capacity = 0)
        : PrimitiveBuilder(ArrowType::interval_month_day_nano(), capacity) {}
};

class BooleanBuilder {
public:
    explicit BooleanBuilder(std::size_t capacity = 0) { reserve(capacity); }

    const ArrowType& type() const { return type_; }
    std::size_t length() const { return length_; }
    std::size_t null_count() const { return validity_.null_count(); }

    void reserve(std::size_t additional) {
        bits_.reserve((length_ + additional + 7) / 8);
        validity_.reserve(length_ + additional);
    }
    void append(bool value) {
        put(value);
        validity_.append_valid(length_++);
    }
    void append_null() {
        put(false);
        validity_.append_null(length_++);
    }
    ArrayRef finish();

private:
    void put(bool value) {
        const std::size_t byte = length_ >> 3;
        if (byte >= bits_.size()) bits_.resize(byte + 1);
        if (value) bits_.data()[byte] |= static_cast<std::uint8_t>(1u << (length_ & 7));
    }

    ArrowType type_ = ArrowType::boolean();
    MutableBuffer bits_;
    ValidityBuilder validity_;
    std::size_t length_ = 0;
};

// The most data bytes one Utf8 or Binary array holds (its offsets are int32).
inline constexpr std::size_t kMaxVarBinaryBytes = 0x7FFFFFFF;

// Utf8 or Binary. Appends do not check UTF-8: callers hand over valid text
// (append_lossy_utf8 repairs it).
class BinaryBuilder {
public:
    explicit BinaryBuilder(ArrowType type, std::size_t capacity = 0, std::size_t data_capacity = 0);

    const ArrowType& type() const { return type_; }
    std::size_t length() const { return length_; }
    std::size_t null_count() const { return validity_.null_count(); }
    std::size_t data_length() const { return data_.size(); }

    void reserve(std::size_t additional, std::size_t additional_bytes = 0) {
        offsets_.reserve((length_ + additional + 1) * sizeof(std::int32_t));
        data_.reserve(data_.size() + additional_bytes);
        validity_.reserve(length_ + additional);
    }
    // False, with nothing appended, when the array would pass
    // kMaxVarBinaryBytes; the caller fails with var_binary_overflow_error().
    [[nodiscard]] bool append(std::span<const std::uint8_t> bytes) {
        if (bytes.size() > kMaxVarBinaryBytes - data_.size()) return false;
        data_.append(bytes.data(), bytes.size());
        end_entry();
        validity_.append_valid(length_++);
        return true;
    }
    [[nodiscard]] bool append(std::string_view text) {
        return append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // The bytes as text, each invalid UTF-8 sequence replaced by U+FFFD.
    [[nodiscard]] bool append_lossy_utf8(std::span<const std::uint8_t> bytes);
    void append_null() {
        end_entry();
        validity_.append_null(length_++);
    }
    ArrayRef finish();

private:
    void end_entry() { offsets_.append_value(static_cast<std::int32_t>(data_.size())); }

    ArrowType type_;
    MutableBuffer offsets_;  // holds the leading 0 from construction on
    MutableBuffer data_;
    ValidityBuilder validity_;
    std::size_t length_ = 0;
};

class StringBuilder : public BinaryBuilder {
public:
    explicit StringBuilder(std::size_t capacity = 0, std::size_t data_capacity = 0)
        : BinaryBuilder(ArrowType::utf8(), capacity, data_capacity) {}
};

// The Arrow error of an overfull Utf8 or Binary array.
QueryError var_binary_overflow_error();

// FixedSizeBinary(width): each value exactly width bytes.
class FixedSizeBinaryBuilder {
public:
    explicit FixedSizeBinaryBuilder(std::int32_t width, std::size_t capacity = 0);

    const ArrowType& type() const { return type_; }
    std::size_t length() const { return length_; }
    std::size_t null_count() const { return validity_.null_count(); }

    void reserve(std::size_t additional) {
        values_.reserve((length_ + additional) * width_);
        validity_.reserve(length_ + additional);
    }
    // A value of another size than the width is an internal invariant failure.
    void append(std::span<const std::uint8_t> value) {
        if (value.size() != width_) platform::invariant_failed("fixed-size binary value of the wrong width");
        values_.append(value.data(), width_);
        validity_.append_valid(length_++);
    }
    void append_null() {
        values_.resize(values_.size() + width_);
        validity_.append_null(length_++);
    }
    ArrayRef finish();

private:
    ArrowType type_;
    std::size_t width_;
    MutableBuffer values_;
    ValidityBuilder validity_;
    std::size_t length_ = 0;
};

// FixedSizeList<Float32>[dim]: an embedding per entry. A null entry holds
// dim null items; a valid entry's items are all valid.
class FixedSizeListBuilder {
public:
    explicit FixedSizeListBuilder(std::int32_t dim, std::size_t capacity = 0);

    const ArrowType& type() const { return type_; }
    std::size_t length() const { return length_; }
    std::size_t null_count() const { return validity_.null_count(); }
    std::size_t dim() const { return dim_; }

    void reserve(std::size_t additional) {
        items_.reserve((length_ + additional) * dim_ * sizeof(float));
        validity_.reserve(length_ + additional);
        item_validity_.reserve((length_ + additional) * dim_);
    }
    // A vector of another length than dim is an internal invariant failure.
    void append(std::span<const float> vector) {
        if (vector.size() != dim_) platform::invariant_failed("embedding of the wrong dimension");
        items_.append(vector.data(), vector.size_bytes());
        if (item_validity_.null_count() != 0) {
            for (std::size_t k = 0; k < dim_; ++k) item_validity_.append_valid(length_ * dim_ + k);
        }
        validity_.append_valid(length_++);
    }
    // The same from the items' raw little-endian bytes (4 per item), as an
    // embedding travels through SQLite; no float vector is made. A size
    // other than 4 * dim is an internal invariant failure.
    void append_item_bytes(std::span<const std::uint8_t> bytes) {
        if (bytes.size() != dim_ * sizeof(float)) platform::invariant_failed("embedding bytes of the wrong size");
        items_.append(bytes.data(), bytes.size());
        if (item_validity_.null_count() != 0) {
            for (std::size_t k = 0; k < dim_; ++k) item_validity_.append_valid(length_ * dim_ + k);
        }
        validity_.append_valid(length_++);
    }
    void append_null() {
        items_.resize(items_.size() + dim_ * sizeof(float));
        for (std::size_t k = 0; k < dim_; ++k) item_validity_.append_null(length_ * dim_ + k);
        validity_.append_null(length_++);
    }
    ArrayRef finish();

private:
    ArrowType type_;
    std::size_t dim_;
    MutableBuffer items_;
    ValidityBuilder item_validity_;
    ValidityBuilder validity_;
    std::size_t length_ = 0;
};

// Null: only nulls.
class NullBuilder {
public:
    explicit NullBuilder(std::size_t = 0) {}

    const ArrowType& type() const { return type_; }
    std::size_t length() const { return length_; }
    std::size_t null_count() const { return length_; }
    void reserve(std::size_t) {}
    void append_null() { ++length_; }
    ArrayRef finish();

private:
    ArrowType type_ = ArrowType::null();
    std::size_t length_ = 0;
};

// One builder of the type chosen at run time.
using ColumnBuilder =
    std::variant<NullBuilder, BooleanBuilder, Int8Builder, Int16Builder, Int32Builder, Int64Builder, UInt8Builder,
                 UInt16Builder, UInt32Builder, UInt64Builder, Float32Builder, Float64Builder, BinaryBuilder,
                 FixedSizeBinaryBuilder, Decimal128Builder, FixedSizeListBuilder, IntervalBuilder>;

// The builder for `type` with room for `capacity` entries: Int32Builder for
// Int32 and Date32, Int64Builder for Int64, Date64, Time64 and Timestamp,
// BinaryBuilder for Utf8 and Binary.
ColumnBuilder make_builder(const ArrowType& type, std::size_t capacity = 0);

inline const ArrowType& builder_type(const ColumnBuilder& b) {
    return std::visit([](const auto& x) -> const ArrowType& { return x.type(); }, b);
}
inline std::size_t builder_length(const ColumnBuilder& b) {
    return std::visit([](const auto& x) { return x.length(); }, b);
}
inline void builder_append_null(ColumnBuilder& b) {
    std::visit([](auto& x) { x.append_null(); }, b);
}
inline void builder_reserve(ColumnBuilder& b, std::size_t additional) {
    std::visit([&](auto& x) { x.reserve(additional); }, b);
}
inline ArrayRef builder_finish(ColumnBuilder& b) {
    return std::visit([](auto& x) { return x.finish(); }, b);
}

}  // namespace rerazuder::query::arrow
