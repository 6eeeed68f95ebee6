#include "core/src/index_ddl/index_build_spec.h"

#include <fmt/format.h>

#include <string_view>

namespace rerazuder::core {

Result<std::vector<std::uint8_t>> encode_index_build_spec(const IndexBuildSpec& spec) {
    const std::string text = index_build_spec_to_json(spec);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

Result<IndexBuildSpec> decode_index_build_spec(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto spec = read_index_build_spec_text(text);
    if (!spec) return fail(Error::other("decode index-build spec: " + spec.error().message));
    if (spec->version != kIndexBuildSpecVersion) {
        return fail(Error::other(fmt::format("unsupported index-build spec version {}", spec->version)));
    }
    return std::move(*spec);
}

CatalogCommand index_build_command(const IndexBuildSpec& spec, std::uint64_t expected_schema_sequence) {
    if (spec.kind.kind == IndexBuildKind::Kind::Create) {
        return catalog_cmd::AddIndex{spec.table, spec.kind.definition};
    }
    return catalog_cmd::ReplaceIndex{spec.table, expected_schema_sequence, spec.kind.expected_old_name,
                                     spec.kind.definition};
}

const IndexDef& built_definition(const IndexBuildSpec& spec) { return spec.kind.definition; }

}  // namespace rerazuder::core
