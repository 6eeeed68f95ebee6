#pragma once

// What an index build does: create an index, or replace one by name.

#include <string>
#include <string_view>

#include "core/src/schema/index_def.h"
#include "core/src/schema/schema_json_read.h"

namespace rerazuder::core {

struct IndexBuildKind {
    enum class Kind : uint8_t { Create, Replace };

    Kind kind = Kind::Create;
    // Replace only: the name of the index being replaced.
    std::string expected_old_name;
    // The definition to create, or the new one of a replacement.
    IndexDef definition;

    friend bool operator==(const IndexBuildKind&, const IndexBuildKind&) = default;
};

// {"Create":{"definition":D}} or
// {"Replace":{"expected_old_name":S,"new_definition":D}}, compact.
std::string index_build_kind_to_json(const IndexBuildKind& kind);

// From text, as an index-build job keeps it; messages carry the position.
json::ReadResult<IndexBuildKind> read_index_build_kind_text(std::string_view text);

// The same from a node of a larger record (an index-build spec).
json::ReadResult<IndexBuildKind> read_index_build_kind(json::Node node);
// The compact form written into a larger record.
void write_index_build_kind(json::JsonWriter& out, const IndexBuildKind& kind);

}  // namespace rerazuder::core
