#include "query/src/arrow/builders.h"

#include <cstring>

#include "core/include/values.h"

namespace rerazuder::query::arrow {

void ValidityBuilder::materialise(std::size_t index) {
    // Entries [0, index) were valid: whole bytes of ones, then the low bits.
    bits_.resize(index / 8 + 1);
    std::memset(bits_.data(), 0xFF, index / 8);
    bits_.data()[index / 8] = static_cast<std::uint8_t>((1u << (index % 8)) - 1);
}

Buffer ValidityBuilder::finish(std::size_t length) {
    if (null_count_ == 0) {
        bits_ = MutableBuffer();
        return Buffer();
    }
    bits_.resize((length + 7) / 8);
    null_count_ = 0;
    return bits_.finish();
}

ArrayRef BooleanBuilder::finish() {
    const std::size_t length = length_;
    const std::size_t nulls = validity_.null_count();
    Buffer validity = validity_.finish(length);
    bits_.resize((length + 7) / 8);
    Buffer values = bits_.finish();
    length_ = 0;
    return Array::make(type_, length, nulls, {std::move(validity), std::move(values)});
}

BinaryBuilder::BinaryBuilder(ArrowType type, std::size_t capacity, std::size_t data_capacity) : type_(type) {
    if (type.layout() != Layout::VarBinary) platform::invariant_failed("BinaryBuilder needs Utf8 or Binary");
    offsets_.append_value(std::int32_t{0});
    reserve(capacity, data_capacity);
}

bool BinaryBuilder::append_lossy_utf8(std::span<const std::uint8_t> bytes) {
    if (!platform::describe_invalid_utf8(bytes)) return append(bytes);
    const std::string text =
        core::utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return append(std::string_view(text));
}

ArrayRef BinaryBuilder::finish() {
    const std::size_t length = length_;
    const std::size_t nulls = validity_.null_count();
    Buffer validity = validity_.finish(length);
    Buffer offsets = offsets_.finish();
    Buffer data = data_.finish();
    length_ = 0;
    offsets_.append_value(std::int32_t{0});
    return Array::make(type_, length, nulls, {std::move(validity), std::move(offsets), std::move(data)});
}

QueryError var_binary_overflow_error() {
    return QueryError::arrow("a Utf8 or Binary array cannot hold more than 2147483647 bytes");
}

FixedSizeBinaryBuilder::FixedSizeBinaryBuilder(std::int32_t width, std::size_t capacity)
    : type_(ArrowType::fixed_size_binary(width)), width_(static_cast<std::size_t>(width)) {
    if (width < 0) platform::invariant_failed("negative fixed-size binary width");
    reserve(capacity);
}

ArrayRef FixedSizeBinaryBuilder::finish() {
    const std::size_t length = length_;
    const std::size_t nulls = validity_.null_count();
    Buffer validity = validity_.finish(length);
    Buffer values = values_.finish();
    length_ = 0;
    return Array::make(type_, length, nulls, {std::move(validity), std::move(values)});
}

FixedSizeListBuilder::FixedSizeListBuilder(std::int32_t dim, std::size_t capacity)
    : type_(ArrowType::fixed_size_list_float32(dim)), dim_(static_cast<std::size_t>(dim)) {
    if (dim < 0) platform::invariant_failed("negative fixed-size list size");
    reserve(capacity);
}

ArrayRef FixedSizeListBuilder::finish() {
    const std::size_t length = length_;
    const std::size_t items = length * dim_;
    const std::size_t item_nulls = item_validity_.null_count();
    Buffer item_validity = item_validity_.finish(items);
    ArrayRef child = Array::make(ArrowType::float32(), items, item_nulls, {std::move(item_validity), items_.finish()});
    const std::size_t nulls = validity_.null_count();
    Buffer validity = validity_.finish(length);
    length_ = 0;
    return Array::make(type_, length, nulls, {std::move(validity)}, {std::move(child)});
}

ArrayRef NullBuilder::finish() {
    const std::size_t length = length_;
    length_ = 0;
    return Array::make(type_, length, length, {});
}

ColumnBuilder make_builder(const ArrowType& type, std::size_t capacity) {
    switch (type.code()) {
        case TypeCode::Null: return NullBuilder(capacity);
        case TypeCode::Boolean: return BooleanBuilder(capacity);
        case TypeCode::Int8: return Int8Builder(capacity);
        case TypeCode::Int16: return Int16Builder(capacity);
        case TypeCode::Int32:
        case TypeCode::Date32: return Int32Builder(type, capacity);
        case TypeCode::Int64:
        case TypeCode::Date64:
        case TypeCode::Time64:
        case TypeCode::Timestamp: return Int64Builder(type, capacity);
        case TypeCode::UInt8: return UInt8Builder(capacity);
        case TypeCode::UInt16: return UInt16Builder(capacity);
        case TypeCode::UInt32: return UInt32Builder(capacity);
        case TypeCode::UInt64: return UInt64Builder(capacity);
        case TypeCode::Float32: return Float32Builder(capacity);
        case TypeCode::Float64: return Float64Builder(capacity);
        case TypeCode::Utf8:
        case TypeCode::Binary: return BinaryBuilder(type, capacity);
        case TypeCode::FixedSizeBinary: return FixedSizeBinaryBuilder(type.binary_width(), capacity);
        case TypeCode::Decimal128: return Decimal128Builder(type, capacity);
        case TypeCode::FixedSizeList: return FixedSizeListBuilder(type.list_size(), capacity);
        case TypeCode::Interval: return IntervalBuilder(capacity);
        // Codes no ArrowType carries (the function type constant's only).
        case TypeCode::Float16:
        case TypeCode::Duration:
        case TypeCode::List:
        case TypeCode::Struct:
        case TypeCode::Other: break;
    }
    platform::invariant_failed("unknown Arrow type code");
}

}  // namespace rerazuder::query::arrow
