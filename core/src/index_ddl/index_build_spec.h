#pragma once

// The bytes an index-build job keeps as its definition, and the catalog
// command a spec turns into at publication.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/src/catalog/commands/catalog_command.h"
#include "core/src/error.h"
#include "core/src/schema/index_build_spec.h"

namespace rerazuder::core {

// One compact JSON object: version, table, expected_schema_sequence, kind.
// Other "serialize index-build spec: {}" when the writer refuses.
Result<std::vector<std::uint8_t>> encode_index_build_spec(const IndexBuildSpec& spec);

// The object form (keys in any order) or a four-element array. Other
// "decode index-build spec: {}" for text that does not read; Other
// "unsupported index-build spec version {}" for any version but 1.
Result<IndexBuildSpec> decode_index_build_spec(std::span<const std::uint8_t> bytes);

// The command publication applies: AddIndex for a create, ReplaceIndex
// (carrying `expected_schema_sequence`) for a replace.
CatalogCommand index_build_command(const IndexBuildSpec& spec, std::uint64_t expected_schema_sequence);

// The definition the build makes: the created one or the replacement.
const IndexDef& built_definition(const IndexBuildSpec& spec);

}  // namespace rerazuder::core
