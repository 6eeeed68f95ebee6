#pragma once

// A row of a checked list that the check found plain, read without being
// checked again.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/src/json/json_value.h"
#include "platform/src/json/object_list_reader.h"

namespace rerazuder::platform::json {

// The object at `start` of `text`, one level down in a list, read into
// `row` as the list's checking reader reads it (the same members, values
// and CompactSource). The check found it whole and found nothing in it
// irregular: its keys and strings hold only plain bytes up to their closing
// quotes, its numbers are unsigned integers of at most 19 digits, its other
// values booleans, and its closing brace stands before `bound`. So nothing
// is checked again and no scan looks for the end of the text. Its compact
// text is written to the start of `written` as its tokens are passed;
// `written_size` takes its length, 0 when it has no CompactSource.
CompactSource read_plain_row(std::string_view text, std::size_t start, std::size_t bound, JsonObject& row,
                             std::string& written, std::size_t& written_size);

}  // namespace rerazuder::platform::json
