#pragma once

// Externally tagged enumerations as every reading manner takes them. Beside
// the bare name and the single-key object, buffered content may name a
// variant by its number (an unsigned integer), as it was when the content
// was set aside. The tree and the text never do.

#include "platform/src/json/enum_readers.h"
#include "platform/src/json/read_error.h"

namespace rerazuder::core {

// "Name", {"Name": content}, or (buffered) a variant number alone, which
// carries no content; text reading refuses what the text reader would not
// take as a variant (see schema_json::read_external).
platform::json::ReadResult<platform::json::ExternalVariant> read_external_variant_any(
    platform::json::Node node, platform::json::NameList names);

// An enumeration without content: the above, then the content must be
// absent, null or (buffered) an empty object.
platform::json::ReadResult<std::size_t> read_unit_enum(platform::json::Node node,
                                                       platform::json::NameList names);

}  // namespace rerazuder::core
