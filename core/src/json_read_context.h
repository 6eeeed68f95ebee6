#pragma once

// What schema record readers need to know when the document came from text:
// text readers refuse repeated fields, read a few forms differently and say
// where they stopped. Tree readers run with no context.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/include/json.h"

namespace rerazuder::core::schema_json {

namespace json = platform::json;

class TextReading {
public:
    TextReading(std::string_view text, const json::JsonValue& root);
    ~TextReading();
    TextReading(const TextReading&) = delete;
    TextReading& operator=(const TextReading&) = delete;

    // The error's message with the place where reading stopped.
    std::string positioned(const json::ReadError& error) const;

    const json::TextPositions& positions() const { return positions_; }
    std::string_view text() const { return text_; }
    // The innermost failure wins: later (outer) notes are ignored.
    void note(std::size_t offset) {
        if (!stopped_at_) stopped_at_ = offset;
    }

private:
    std::string_view text_;
    json::TextPositions positions_;
    std::optional<std::size_t> stopped_at_;
    TextReading* outer_;
};

// The reading in progress on this thread, or nullptr for a tree.
TextReading* text_reading();

// Notes the last byte of the node as the place where reading stopped.
void note_end(const json::Node& node);

// The node's own text when reading text (a number exactly as written, for
// readers that need more than the tree keeps), else nullopt.
std::optional<std::string_view> source_text(const json::Node& node);

// Where the node's text starts, or 0 outside text reading.
std::size_t text_begin(const json::Node& node);

// Text rule for arrays read by position: an element beyond the `expected`
// ones is "trailing characters", noted where it starts. Passes outside text
// reading and for arrays that hold no more than `expected`.
json::ReadStatus refuse_surplus_in_text(const json::Node& array, std::size_t expected);

// A field reader that notes where its value ends when it fails.
template <class R>
struct Noted {
    R reader;
    auto operator()(json::Node node) const {
        auto value = reader(node);
        if (!value) note_end(node);
        return value;
    }
};
template <class R>
constexpr Noted<R> noted(R reader) {
    return {reader};
}

// read_record with the text rules: a repeated known field is refused and
// surplus array elements are "trailing characters".
json::ReadStatus read_fields(json::Node node, const json::RecordShape& shape,
                             std::initializer_list<json::FieldSlot> fields);

// An externally tagged variant: "Name" or {"Name": content}. From text, an
// object without exactly one key and any value that is neither string nor
// object are syntax errors. Buffered content may also name the variant by
// its number alone (an unsigned integer), which carries no content.
json::ReadResult<json::ExternalVariant> read_external(json::Node node, json::NameList names);
// The same for enumerations whose variants carry nothing: the content must be
// absent, null or (buffered) an empty object.
json::ReadResult<std::size_t> read_unit(json::Node node, json::NameList names);

// An internally tagged variant: {"kind": "<tag>", fields...} or
// ["<tag>", fields...]. From text, a repeated "kind" key is refused as a
// duplicate field, which the tree (keeping one value) cannot show.
json::ReadResult<json::InternalVariant> read_internal(json::Node node, std::string_view expected,
                                                      json::NameList tags);

// A syntax-level refusal noted at `offset`.
json::Failure syntax_error(std::string_view message, std::size_t offset);

}  // namespace rerazuder::core::schema_json

// The nesting cap of the JSON text reader, kept by the tree readers too. A
// tree need not come from text: one built in memory, or one read elsewhere,
// may nest deeper than any text the reader accepts, and a recursive record
// reader would follow it as far as the stack allows.

namespace rerazuder::core {

// Fails with "recursion limit exceeded" when the arrays and objects of
// `value` open more levels than platform::json::max_json_nesting; the value
// itself counts as one when it is an array or object. Walks without
// recursion and stops at the first level too deep.
// Passes at once while a MeasuredNesting lives on this thread.
platform::json::ReadStatus check_tree_nesting(const platform::json::JsonValue& value);

// While one lives on this thread, what is read lies within a value already
// found no deeper than the cap (every part of it is shallower still), or in
// a tree parse_json made, whose parser refuses any deeper text: the checks
// above would walk each part again only to pass. Only for trees read in
// place; a tree built in memory while one lives is not covered.
class MeasuredNesting {
public:
    MeasuredNesting();
    ~MeasuredNesting();
    MeasuredNesting(const MeasuredNesting&) = delete;
    MeasuredNesting& operator=(const MeasuredNesting&) = delete;
};

}  // namespace rerazuder::core
