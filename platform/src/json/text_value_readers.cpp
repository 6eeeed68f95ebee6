/*
 * Reads single values from text by parsing each into a small tree and handing that to the matching
 * tree reader, which keeps conversion rules in one place. The next byte is peeked at first, so an
 * array or object where a scalar belongs is refused without being parsed. Errors from the tree
 * readers carry no position of their own and gain one from the text reader on the way out.
 */
#include "platform/src/json/text_value_readers.h"

namespace rerazuder::platform::json {

namespace {

// A scalar read whole and handed to its tree reader; a refusal is placed
// behind the value, a container is refused in front of it unread.
template <class T>
ReadResult<T> read_scalar(JsonTextReader& in, ReadResult<T> (*tree_reader)(Node),
                          std::string_view expected) {
    // At the end of the text the peeked optional is empty and equals neither bracket, so control
    // falls through to read_value, which reports the error.
    const auto next = in.peek();
    if (next == '[' || next == '{') return refuse_value(in, expected);
    auto value = in.read_value();
    if (!value) return Failure(std::move(value.error()));
    auto read = tree_reader(Node(*value));
    if (!read) return in.fail(read.error());
    return read;
}

}  // namespace

ReadResult<FoundValue> read_found(JsonTextReader& in) {
    const auto next = in.peek();
    if (next == '[') return FoundValue{"sequence", true};
    if (next == '{') return FoundValue{"map", true};
    auto value = in.read_value();
    if (!value) return Failure(std::move(value.error()));
    return FoundValue{Node(*value).describe(), false};
}

Failure refuse_value(JsonTextReader& in, std::string_view expected) {
    auto found = read_found(in);
    if (!found) return Failure(std::move(found.error()));
    // A container is still unread, so its error goes in front of the next value; a scalar has been
    // consumed, so its error goes at the current place behind it.
    if (found->container) return in.fail_before_next(invalid_type(found->text, expected).value());
    return in.fail(invalid_type(found->text, expected).value());
}

ReadResult<bool> json_read_bool(JsonTextReader& in) { return read_scalar(in, &read_bool, "a boolean"); }
ReadResult<std::uint8_t> json_read_u8(JsonTextReader& in) { return read_scalar(in, &read_u8, "u8"); }
ReadResult<std::uint16_t> json_read_u16(JsonTextReader& in) { return read_scalar(in, &read_u16, "u16"); }
ReadResult<std::uint32_t> json_read_u32(JsonTextReader& in) { return read_scalar(in, &read_u32, "u32"); }
ReadResult<std::uint64_t> json_read_u64(JsonTextReader& in) { return read_scalar(in, &read_u64, "u64"); }
ReadResult<std::size_t> json_read_usize(JsonTextReader& in) {
    return read_scalar<std::size_t>(in, &read_usize, "usize");
}
ReadResult<std::int64_t> json_read_integer(JsonTextReader& in) { return read_scalar(in, &read_i64, "i64"); }
ReadResult<double> json_read_f64(JsonTextReader& in) { return read_scalar(in, &read_f64, "f64"); }
ReadResult<std::string> json_read_string(JsonTextReader& in) {
    return read_scalar(in, &read_string, "a string");
}

ReadResult<JsonValue> json_read_value(JsonTextReader& in) { return in.read_value(); }

ReadResult<JsonObject> json_read_object(JsonTextReader& in) {
    // An empty peek also differs from the brace, so the end of the text goes through refuse_value,
    // where the failed read is returned in place of a type error.
    if (in.peek() != '{') return refuse_value(in, "a map");
    auto value = in.read_value();
    if (!value) return Failure(std::move(value.error()));
    // The value began with a brace, so a successful read holds an object; it is moved out of the
    // local tree rather than copied.
    return std::move(*value->as_object());
}

}  // namespace rerazuder::platform::json
