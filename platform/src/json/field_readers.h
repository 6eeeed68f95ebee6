#pragma once

// Readers of single fields. A reader is any callable taking a Node and giving
// ReadResult<T>; the combinators build readers of lists, optionals, pairs and
// byte arrays from element readers. read_as<T> picks the plain reader of T.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/src/json/read_error.h"

namespace rerazuder::platform::json {

// Integers take integer nodes within range: out of range is an invalid value,
// a floating-point node (even 1.0) or any other node an invalid type. The
// expectations are the type names "u8", "i8", "u16", "i16", "u32", "i32",
// "u64", "i64" and "i128".
ReadResult<std::uint8_t> read_u8(Node node);
ReadResult<std::int8_t> read_i8(Node node);
ReadResult<std::uint16_t> read_u16(Node node);
ReadResult<std::int16_t> read_i16(Node node);
ReadResult<std::uint32_t> read_u32(Node node);
ReadResult<std::int32_t> read_i32(Node node);
ReadResult<std::uint64_t> read_u64(Node node);
ReadResult<std::int64_t> read_i64(Node node);
// A count or size: the range of u64 under a word of its own, "usize".
ReadResult<std::size_t> read_usize(Node node);
// The tree holds integers from -2^63 to 2^64-1 only; wider literals are
// floating point and fail as an invalid type.
ReadResult<__int128> read_i128(Node node);

// Any number, rounded to the nearest value of the width; beyond the 32-bit
// range a number becomes an infinity of its sign. Expectations "f32", "f64".
ReadResult<float> read_f32(Node node);
ReadResult<double> read_f64(Node node);

ReadResult<bool> read_bool(Node node);          // "a boolean"
ReadResult<std::string> read_string(Node node);  // "a string"

// Room reserved up front for a list of `announced` elements: never more than
// fills 1 MiB, so a hostile length costs nothing until elements arrive.
template <class T>
std::size_t list_reserve_count(std::size_t announced) {
    constexpr std::size_t cap = (std::size_t{1} << 20) / std::max<std::size_t>(sizeof(T), 1);
    return std::min(announced, cap);
}

template <class R>
using reader_value_t = typename std::invoke_result_t<const R&, Node>::value_type;

// An array of elements read in order ("a sequence"). Named types rather
// than lambdas so that record descriptions can hold them as constants.
template <class R>
struct ListReader {
    R element;
    ReadResult<std::vector<reader_value_t<R>>> operator()(Node node) const {
        if (!node.is_array()) return invalid_type(node, "a sequence");
        auto items = node.elements();
        std::vector<reader_value_t<R>> out;
        out.reserve(list_reserve_count<reader_value_t<R>>(items.size()));
        for (const JsonValue& item : items) {
            auto read = element(node.child(item));
            if (!read) return Failure(std::move(read.error()));
            out.push_back(std::move(*read));
        }
        return out;
    }
};
template <class R>
constexpr ListReader<R> list_of(R element) {
    return {element};
}

// null gives none; any other node is read by the inner reader.
template <class R>
struct OptionalReader {
    R inner;
    ReadResult<std::optional<reader_value_t<R>>> operator()(Node node) const {
        if (node.value().is_null()) return std::optional<reader_value_t<R>>();
        auto read = inner(node);
        if (!read) return Failure(std::move(read.error()));
        return std::optional<reader_value_t<R>>(std::move(*read));
    }
};
template <class R>
constexpr OptionalReader<R> optional_of(R inner) {
    return {inner};
}

// Checks the element count of a fixed-length array: fewer elements are an
// invalid length (count present) expecting `expected`, more are surplus.
ReadStatus check_fixed_length(const Node& array, std::size_t length, std::string_view expected);

// An array of exactly two elements ("a tuple of size 2").
template <class A, class B>
constexpr auto pair_of(A first, B second) {
    using Pair = std::pair<reader_value_t<A>, reader_value_t<B>>;
    return [first, second](Node node) -> ReadResult<Pair> {
        constexpr std::string_view expected = "a tuple of size 2";
        if (!node.is_array()) return invalid_type(node, expected);
        if (auto fits = check_fixed_length(node, 2, expected); !fits) {
            return Failure(std::move(fits.error()));
        }
        auto items = node.elements();
        auto a = first(node.child(items[0]));
        if (!a) return Failure(std::move(a.error()));
        auto b = second(node.child(items[1]));
        if (!b) return Failure(std::move(b.error()));
        return Pair(std::move(*a), std::move(*b));
    };
}

// An array of exactly N integers 0..255 ("an array of length N").
template <std::size_t N>
ReadResult<std::array<std::uint8_t, N>> read_byte_array(Node node) {
    const std::string expected = "an array of length " + std::to_string(N);
    if (!node.is_array()) return invalid_type(node, expected);
    if (auto fits = check_fixed_length(node, N, expected); !fits) {
        return Failure(std::move(fits.error()));
    }
    std::array<std::uint8_t, N> out{};
    auto items = node.elements();
    for (std::size_t i = 0; i < N; ++i) {
        auto byte = read_u8(node.child(items[i]));
        if (!byte) return Failure(std::move(byte.error()));
        out[i] = *byte;
    }
    return out;
}

// The plain reader of a type: read_as<std::uint16_t>, read_as<std::string>,
// read_as<std::vector<float>>, read_as<std::optional<bool>>, ...
template <class T>
struct PlainReader;

template <class T>
ReadResult<T> read_as(Node node) {
    return PlainReader<T>::read(node);
}

template <> struct PlainReader<std::uint8_t> { static auto read(Node n) { return read_u8(n); } };
template <> struct PlainReader<std::int8_t> { static auto read(Node n) { return read_i8(n); } };
template <> struct PlainReader<std::uint16_t> { static auto read(Node n) { return read_u16(n); } };
template <> struct PlainReader<std::int16_t> { static auto read(Node n) { return read_i16(n); } };
template <> struct PlainReader<std::uint32_t> { static auto read(Node n) { return read_u32(n); } };
template <> struct PlainReader<std::int32_t> { static auto read(Node n) { return read_i32(n); } };
template <> struct PlainReader<std::uint64_t> { static auto read(Node n) { return read_u64(n); } };
template <> struct PlainReader<std::int64_t> { static auto read(Node n) { return read_i64(n); } };
template <> struct PlainReader<__int128> { static auto read(Node n) { return read_i128(n); } };
template <> struct PlainReader<float> { static auto read(Node n) { return read_f32(n); } };
template <> struct PlainReader<double> { static auto read(Node n) { return read_f64(n); } };
template <> struct PlainReader<bool> { static auto read(Node n) { return read_bool(n); } };
template <> struct PlainReader<std::string> { static auto read(Node n) { return read_string(n); } };

template <class T>
struct PlainReader<std::vector<T>> {
    static auto read(Node n) { return list_of(&read_as<T>)(n); }
};
template <class T>
struct PlainReader<std::optional<T>> {
    static auto read(Node n) { return optional_of(&read_as<T>)(n); }
};
template <class A, class B>
struct PlainReader<std::pair<A, B>> {
    static auto read(Node n) { return pair_of(&read_as<A>, &read_as<B>)(n); }
};
template <std::size_t N>
struct PlainReader<std::array<std::uint8_t, N>> {
    static auto read(Node n) { return read_byte_array<N>(n); }
};

}  // namespace rerazuder::platform::json
