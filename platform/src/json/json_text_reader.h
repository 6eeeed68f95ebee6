#pragma once

// Direct text reading: records read straight from JSON text, without a
// document tree, so that a key repeated in one object still reaches the
// reader. Every error, syntax or record, carries " at line L column C", and
// syntax errors are those the tree reader gives for the same text. The same
// reader also locates the values of a tree parsed from a text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // The byte after the last one read.
    std::size_t read_end() const { return pos_; }
    // The byte after the closing quote of the key next_key gave last.
    std::size_t key_end() const { return key_end_; }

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
    // The next value checked for syntax only: nothing is built, its arrays
    // and objects take no nesting levels and may nest to any depth, and its
    // u escapes may stand for unpaired surrogates. For undeclared keys.
    ReadStatus skip_value();
    // Nothing but whitespace may follow ("trailing characters").
    ReadStatus finish();

    // Inside an enumeration's object just opened by begin_object: its one
    // key, the name, without the colon. A closing brace here is "expected
    // value".
    ReadResult<std::string> variant_key();
    // The colon after a key read by variant_key.
    ReadStatus colon();
    // Closes an enumeration's object after its one value; anything but the
    // closing brace (a second member too) is "expected value".
    ReadStatus end_variant();
    // Closes an array whose last wanted element was read: a comma before the
    // bracket is "trailing comma", anything else "trailing characters".
    ReadStatus end_fixed_array();

    // The record error placed behind the last byte read.
    Failure fail(const ReadError& error) const;
    Failure fail(const Failure& failure) const { return fail(failure.value()); }
    // The record error placed at a point of the text, given as the offset of
    // the byte after it: the line counts the line feeds before the point, the
    // column the bytes between the line's start and the point.
    Failure fail_at(std::size_t point, const ReadError& error) const;
    // The record error placed in front of the next value (after whitespace),
    // as for an array or object refused whole without being read.
    Failure fail_before_next(const ReadError& error);
    // A syntax error naming the next byte, or the end of the text.
    Failure fail_next(std::string_view message);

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
    std::size_t key_end_ = 0;
    // Per open container: whether a member or element has been read yet.
    std::vector<bool> open_;
};

// Where a value stands in its text: its first byte and one past its last.
struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A key an object repeats, placed at the closing quote of the repeat.
struct RepeatedKey {
    std::string key;
    std::size_t at = 0;
};

// Where each value of a document tree stands in the text it was parsed from,
// and which keys each object repeats. The tree keeps only the last value of a
// repeated key and no positions; readers of text use these to refuse
// repeated fields and to say where they stopped.
struct TextPositions {
    std::unordered_map<const JsonValue*, TextSpan> spans;
    // Per object, its repeated keys in the order they repeat.
    std::unordered_map<const JsonValue*, std::vector<RepeatedKey>> repeated;
};

// `text` must be the exact text `root` was parsed from.
TextPositions locate_values(std::string_view text, const JsonValue& root);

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
