#pragma once

// Reading schema records from JSON text: exactly one document followed only
// by whitespace, at most 127 levels of nesting, repeated fields refused, and
// every message ending with " at line L column C".

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>

#include "core/src/json_read_context.h"
#include "core/src/schema/schema_json_read.h"

namespace rerazuder::core {

template <class R>
json::ReadResult<json::reader_value_t<R>> read_record_text(std::string_view text, R reader) {
    auto document = json::parse_json(text);
    if (!document) return json::Failure(json::ReadError{document.error().text()});
    schema_json::TextReading reading(text, *document);
    auto record = reader(json::Node(*document));
    if (!record) return json::Failure(json::ReadError{reading.positioned(record.error())});
    return record;
}

// At most `limit` bytes of the stream: reading never goes past the limit,
// which acts as the end of the input.
std::string read_bounded(std::istream& in, std::size_t limit);

// read_record_text over at most `limit` bytes of the stream; a document that
// is not complete within them fails as truncated.
template <class R>
json::ReadResult<json::reader_value_t<R>> read_record_stream(std::istream& in, std::size_t limit,
                                                             R reader) {
    const std::string text = read_bounded(in, limit);
    return read_record_text(text, reader);
}

json::ReadResult<Schema> read_schema_text(std::string_view text);

// Reads at most `limit` bytes of the stream as the text; a document that is
// not complete within them fails as truncated.
json::ReadResult<Schema> read_schema_stream(std::istream& in, std::size_t limit);

}  // namespace rerazuder::core
