#include "core/src/schema/schema_json_text.h"

#include <algorithm>

namespace rerazuder::core {

std::string read_bounded(std::istream& in, std::size_t limit) {
    std::string text;
    char chunk[65536];
    while (text.size() < limit && in) {
        const std::size_t want = std::min(sizeof(chunk), limit - text.size());
        in.read(chunk, static_cast<std::streamsize>(want));
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

json::ReadResult<Schema> read_schema_text(std::string_view text) {
    return read_record_text(text, &read_schema);
}

json::ReadResult<Schema> read_schema_stream(std::istream& in, std::size_t limit) {
    return read_record_stream(in, limit, &read_schema);
}

}  // namespace rerazuder::core
