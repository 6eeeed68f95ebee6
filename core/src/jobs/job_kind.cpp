#include "core/src/jobs/job_kind.h"

#include <array>

#include "core/src/json_read_context.h"
#include "core/src/schema/schema_json_text.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

constexpr std::array<std::string_view, kJobKindCount> kNames = {
    "IndexBuild",  "ColumnBackfill", "SchemaValidation",   "MaterializedViewRebuild",
    "KeyRotation", "LargeImport",    "EmbeddingGeneration",
};

}  // namespace

std::string_view job_kind_name(JobKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

json::JsonValue job_kind_to_json_value(JobKind kind) { return json::JsonValue(job_kind_name(kind)); }

void write_job_kind_json(JobKind kind, json::JsonWriter& out) { out.string(job_kind_name(kind)); }

json::ReadResult<JobKind> job_kind_from_variant_name(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return static_cast<JobKind>(i);
    }
    return json::unknown_variant(name, kNames);
}

json::ReadResult<JobKind> deserialize_job_kind(json::Node node) {
    return schema_json::read_unit(node, kNames).map([](std::size_t index) {
        return static_cast<JobKind>(index);
    });
}

json::ReadResult<JobKind> job_kind_from_json_text(std::string_view text) {
    return read_record_text(text, &deserialize_job_kind);
}

}  // namespace rerazuder::core
