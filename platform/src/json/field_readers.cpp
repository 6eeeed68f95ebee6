#include "platform/src/json/field_readers.h"

#include <cmath>
#include <limits>

namespace rerazuder::platform::json {

namespace {

template <class T>
ReadResult<T> read_integer(Node node, std::string_view type_name) {
    const JsonNumber* number = node.value().as_number();
    if (number == nullptr || !number->is_integer()) return invalid_type(node, type_name);
    if (number->kind() == JsonNumber::Kind::unsigned_int) {
        const std::uint64_t value = number->unsigned_value();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return invalid_value(node, type_name);
        }
        return static_cast<T>(value);
    }
    const std::int64_t value = number->negative_value();
    if constexpr (std::is_unsigned_v<T>) {
        return invalid_value(node, type_name);
    } else {
        if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
            return invalid_value(node, type_name);
        }
        return static_cast<T>(value);
    }
}

// The nearest float, an infinity beyond the float range. Values from the
// midpoint between the largest float and 2^128 upward round away to infinity.
float nearest_float(double value) {
    constexpr double overflow_threshold = 0x1.ffffffp+127;
    if (value >= overflow_threshold) return std::numeric_limits<float>::infinity();
    if (value <= -overflow_threshold) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace

ReadResult<std::uint8_t> read_u8(Node node) { return read_integer<std::uint8_t>(node, "u8"); }
ReadResult<std::int8_t> read_i8(Node node) { return read_integer<std::int8_t>(node, "i8"); }
ReadResult<std::uint16_t> read_u16(Node node) { return read_integer<std::uint16_t>(node, "u16"); }
ReadResult<std::int16_t> read_i16(Node node) { return read_integer<std::int16_t>(node, "i16"); }
ReadResult<std::uint32_t> read_u32(Node node) { return read_integer<std::uint32_t>(node, "u32"); }
ReadResult<std::int32_t> read_i32(Node node) { return read_integer<std::int32_t>(node, "i32"); }
ReadResult<std::uint64_t> read_u64(Node node) { return read_integer<std::uint64_t>(node, "u64"); }
ReadResult<std::int64_t> read_i64(Node node) { return read_integer<std::int64_t>(node, "i64"); }
ReadResult<std::size_t> read_usize(Node node) { return read_integer<std::size_t>(node, "usize"); }

ReadResult<__int128> read_i128(Node node) {
    const JsonNumber* number = node.value().as_number();
    if (number == nullptr || !number->is_integer()) return invalid_type(node, "i128");
    if (number->kind() == JsonNumber::Kind::unsigned_int) {
        return static_cast<__int128>(number->unsigned_value());
    }
    return static_cast<__int128>(number->negative_value());
}

ReadResult<float> read_f32(Node node) {
    const JsonNumber* number = node.value().as_number();
    if (number == nullptr) return invalid_type(node, "f32");
    switch (number->kind()) {
        // Integers convert directly: going through double could round twice.
        case JsonNumber::Kind::unsigned_int:
            return static_cast<float>(number->unsigned_value());
        case JsonNumber::Kind::negative_int:
            return static_cast<float>(number->negative_value());
        case JsonNumber::Kind::floating:
            break;
    }
    return nearest_float(number->float_value());
}

ReadResult<double> read_f64(Node node) {
    const JsonNumber* number = node.value().as_number();
    if (number == nullptr) return invalid_type(node, "f64");
    return number->as_f64();
}

ReadResult<bool> read_bool(Node node) {
    if (const bool* value = node.value().as_bool()) return *value;
    return invalid_type(node, "a boolean");
}

ReadResult<std::string> read_string(Node node) {
    if (const std::string* value = node.value().as_string()) return *value;
    return invalid_type(node, "a string");
}

ReadStatus check_fixed_length(const Node& array, std::size_t length, std::string_view expected) {
    const std::size_t count = array.elements().size();
    if (count < length) return invalid_length(count, expected);
    if (count > length) return surplus_elements(array, length);
    return {};
}

}  // namespace rerazuder::platform::json
