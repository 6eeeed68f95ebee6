#pragma once

// A list of objects (the rows of a bulk write) read in one pass of the
// tree parser, for the common case of a well-formed list.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/src/json/json_value.h"

namespace rerazuder::platform::json {

// A row's own text, when the writer's compact text of the row is that text
// with the whitespace between its tokens left out: no key twice, no key or
// string with an escape or a byte above 0x7F, every value a string, an
// integer or a boolean. `members` counts the row's members.
struct CompactSource {
    std::string_view text;
    std::size_t members = 0;
};

// The objects of `text` when it is whole a list of objects, read as
// json_read_object reads each element inside the list; nullopt at the
// first fault of any kind, so that the caller's own reader names it.
// `sources`, when given, takes one entry a row: its CompactSource, or an
// empty text for a row that has none.
std::optional<std::vector<JsonObject>> parse_well_formed_object_list(std::string_view text,
                                                                    std::vector<CompactSource>* sources = nullptr);

}  // namespace rerazuder::platform::json
