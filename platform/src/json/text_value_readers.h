#pragma once

// Value readers straight from JSON text. Each skips whitespace, reads exactly
// one value and leaves the reader just behind it; every error carries
// " at line L column C". A value of the wrong kind is refused with the
// invalid-type error naming what was found: in front of an array or object,
// which is not read, and behind any other value, which is.
//
// The number readers name their type in messages by one word each: "u8",
// "u16", "u32", "u64", "usize" (counts and sizes), "i64" and "f64".

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/src/json/field_readers.h"
#include "platform/src/json/json_text_reader.h"
#include "platform/src/json/json_value.h"
#include "platform/src/json/read_error.h"

namespace rerazuder::platform::json {

ReadResult<bool> json_read_bool(JsonTextReader& in);                // "a boolean"
ReadResult<std::uint8_t> json_read_u8(JsonTextReader& in);          // "u8"
ReadResult<std::uint16_t> json_read_u16(JsonTextReader& in);        // "u16"
ReadResult<std::uint32_t> json_read_u32(JsonTextReader& in);        // "u32"
ReadResult<std::uint64_t> json_read_u64(JsonTextReader& in);        // "u64"
ReadResult<std::size_t> json_read_usize(JsonTextReader& in);        // "usize"
ReadResult<std::int64_t> json_read_integer(JsonTextReader& in);     // "i64"
// Any number; an integer becomes the nearest double.
ReadResult<double> json_read_f64(JsonTextReader& in);               // "f64"
ReadResult<std::string> json_read_string(JsonTextReader& in);       // "a string"
// Any value, built whole; each array and object takes a nesting level. An
// object keeps the first place and the last value of a repeated key.
ReadResult<JsonValue> json_read_value(JsonTextReader& in);
// An object of any values, as json_read_value builds it ("a map").
ReadResult<JsonObject> json_read_object(JsonTextReader& in);

// What stands next, named as the invalid-type and invalid-value errors name
// it: "sequence" or "map" (nothing is read), else the value read and
// described ("null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\""), the reader behind it.
struct FoundValue {
    std::string text;
    bool container = false;
};
ReadResult<FoundValue> read_found(JsonTextReader& in);

// The invalid-type error expecting `expected` for the next value, placed as
// the file comment says; a syntax error in the value comes first.
Failure refuse_value(JsonTextReader& in, std::string_view expected);

template <class R>
using text_reader_value_t = typename std::invoke_result_t<const R&, JsonTextReader&>::value_type;

// An array of elements read in order ("a sequence").
template <class R>
struct TextListReader {
    R element;
    ReadResult<std::vector<text_reader_value_t<R>>> operator()(JsonTextReader& in) const {
        if (in.peek() != '[') return refuse_value(in, "a sequence");
        if (auto opened = in.begin_array(); !opened) return Failure(std::move(opened.error()));
        std::vector<text_reader_value_t<R>> out;
        if constexpr (std::is_same_v<text_reader_value_t<R>, JsonObject>) {
            // Every object opens with a brace: their count bounds the
            // elements without parsing, so the list is made once, not regrown
            // (each regrowth copies it into freshly faulted pages). At most
            // one per 8 bytes, so braces inside strings cannot reserve
            // more than a few times the text's size.
            const std::string_view rest = in.text().substr(in.read_end());
            const auto braces = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '{'));
            out.reserve(std::min(braces, rest.size() / 8 + 1));
        }
        for (;;) {
            auto more = in.next_element();
            if (!more) return Failure(std::move(more.error()));
            if (!*more) return out;
            auto item = element(in);
            if (!item) return Failure(std::move(item.error()));
            out.push_back(std::move(*item));
        }
    }
};
template <class R>
constexpr TextListReader<R> text_list_of(R element) {
    return {element};
}

// null gives none; any other value is read by the inner reader.
template <class R>
struct TextOptionalReader {
    R inner;
    ReadResult<std::optional<text_reader_value_t<R>>> operator()(JsonTextReader& in) const {
        using Value = text_reader_value_t<R>;
        if (in.peek() == 'n') {
            auto null = in.read_value();
            if (!null) return Failure(std::move(null.error()));
            return std::optional<Value>();
        }
        auto read = inner(in);
        if (!read) return Failure(std::move(read.error()));
        return std::optional<Value>(std::move(*read));
    }
};
template <class R>
constexpr TextOptionalReader<R> text_optional_of(R inner) {
    return {inner};
}

// A value read from a buffered copy: read whole into a tree (taking its
// levels), then by the tree reader `reader` as buffered content, whose rules
// differ a little (enumerations must be a string or a map with a single key,
// surplus array elements are an invalid length). Every error met inside is
// placed behind the value.
template <class R>
ReadResult<reader_value_t<R>> read_buffered_copy(JsonTextReader& in, const R& reader) {
    auto copy = in.read_value();
    if (!copy) return Failure(std::move(copy.error()));
    auto value = reader(Node(*copy, NodeForm::buffered));
    if (!value) return in.fail(value.error());
    return value;
}

}  // namespace rerazuder::platform::json
