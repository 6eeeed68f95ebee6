#include "core/src/schema/index_build_spec.h"

#include "core/src/json_read_context.h"
#include "core/src/schema/schema_json_text.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace {

constexpr auto kSpecForm = json::record_form<IndexBuildSpec>(
    {"struct IndexBuildSpec", json::UnknownKeys::refuse}, &schema_json::read_fields,
    json::field("version", &IndexBuildSpec::version, schema_json::noted(&json::read_u16)),
    json::field("table", &IndexBuildSpec::table, schema_json::noted(&json::read_string)),
    json::field("expected_schema_sequence", &IndexBuildSpec::expected_schema_sequence,
                schema_json::noted(&json::read_u64)),
    json::field("kind", &IndexBuildSpec::kind, &read_index_build_kind, &write_index_build_kind));

json::ReadResult<IndexBuildSpec> read_index_build_spec(json::Node node) { return kSpecForm.read(node); }

}  // namespace

std::string index_build_spec_to_json(const IndexBuildSpec& spec) {
    return json::written_text([&](json::JsonWriter& out) { kSpecForm.write(out, spec); });
}

json::ReadResult<IndexBuildSpec> read_index_build_spec_text(std::string_view text) {
    return read_record_text(text, &read_index_build_spec);
}

}  // namespace rerazuder::core
