#pragma once

// Reading the internally tagged records of row security ({"kind": "<tag>",
// fields...} or ["<tag>", fields...]) from a tree or, for the texts of log
// records, from JSON text, where a repeated "kind" is refused as well.

#include <string_view>

#include "platform/src/json/enum_readers.h"

namespace rerazuder::core {

platform::json::ReadResult<platform::json::InternalVariant> read_tagged_record(
    platform::json::Node node, std::string_view expected, platform::json::NameList tags);

}  // namespace rerazuder::core
