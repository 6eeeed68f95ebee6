#pragma once

// A list of objects (the rows of a bulk write) read in one pass of the
// tree parser, for the common case of a well-formed list.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/src/json/json_value.h"

namespace rerazuder::platform::json {

// The objects of `text` when it is whole a list of objects, read as
// json_read_object reads each element inside the list; nullopt at the
// first fault of any kind, so that the caller's own reader names it.
std::optional<std::vector<JsonObject>> parse_well_formed_object_list(std::string_view text);

}  // namespace rerazuder::platform::json
