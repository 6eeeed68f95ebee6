#pragma once

// Direct text reading: records read straight from JSON text, without a
// document tree, so that a key repeated in one object still reaches the
// reader. Every error, syntax or record, carries " at line L column C".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/json/json_value.h"
#include "platform/src/json/read_error.h"

namespace rerazuder::platform::json {

class JsonTextReader {
public:
    // Reading starts at byte `start`, inside `depth` already open arrays and
    // objects of the same text.
    explicit JsonTextReader(std::string_view text, std::size_t start = 0, std::size_t depth = 0);

    std::string_view text() const { return text_; }
    // The byte where the next token starts (after whitespace is skipped).
    std::size_t offset();
    std::size_t depth() const { return depth_ + open_.size(); }

    // The next byte after whitespace, or nullopt at the end of the text.
    std::optional<char> peek();

    // Opens the object or array whose opening byte is next; each counts
    // against the nesting limit.
    ReadStatus begin_object();
    ReadStatus begin_array();
    // Inside an object: the next key, having consumed it and its colon; or
    // nullopt once the closing brace is consumed.
    ReadResult<std::optional<std::string>> next_key();
    // Inside an array: true when another element follows; false once the
    // closing bracket is consumed.
    ReadResult<bool> next_element();
    // Any value, read whole into a tree.
    ReadResult<JsonValue> read_value();
    // Nothing but whitespace may follow ("trailing characters").
    ReadStatus finish();

    // The record error placed at the last byte read.
    Failure fail(const ReadError& error) const;
    Failure fail(const Failure& failure) const { return fail(failure.value()); }

private:
    void skip_whitespace();
    Failure syntax_error(std::string_view message) const;
    // Consumes the separator before the next member or element, or the
    // closing byte; gives false at the closing byte.
    ReadResult<bool> next_in_container(char close, std::string_view eof_message,
                                       std::string_view separator_message);
    ReadStatus open(char opening);

    std::string_view text_;
    std::size_t pos_;
    std::size_t depth_;
    // Per open container: whether a member or element has been read yet.
    std::vector<bool> open_;
};

// Reads a whole document with `reader`, which takes the JsonTextReader;
// only whitespace may follow the value.
template <class R>
auto read_json_text_directly(std::string_view text, R reader) -> decltype(reader(
    std::declval<JsonTextReader&>())) {
    JsonTextReader in(text);
    auto value = reader(in);
    if (!value) return value;
    if (auto end = in.finish(); !end) return Failure(std::move(end.error()));
    return value;
}

}  // namespace rerazuder::platform::json
