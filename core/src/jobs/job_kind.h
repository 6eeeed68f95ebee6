#pragma once

// What a background job does. Recorded by name in the job registry, in the
// catalog's job definitions and in the job commands of its command log.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/include/json.h"

namespace rerazuder::core {

enum class JobKind : uint8_t {
    IndexBuild,
    ColumnBackfill,
    SchemaValidation,
    MaterializedViewRebuild,
    KeyRotation,
    LargeImport,
    EmbeddingGeneration,
};

inline constexpr std::size_t kJobKindCount = 7;

// "IndexBuild", "ColumnBackfill", ...
std::string_view job_kind_name(JobKind kind);

// JSON form: always the name as a string, "IndexBuild".
platform::json::JsonValue job_kind_to_json_value(JobKind kind);
void write_job_kind_json(JobKind kind, platform::json::JsonWriter& out);

// Exact, case-sensitive; an unknown name fails listing the seven.
platform::json::ReadResult<JobKind> job_kind_from_variant_name(std::string_view name);

// Reads "Name" or {"Name": null}. From a tree an object without exactly one
// key is an invalid value, anything but a string or object an invalid type;
// under text reading those are syntax errors, as for every enumeration.
platform::json::ReadResult<JobKind> deserialize_job_kind(platform::json::Node node);

// A whole JSON text holding one kind; messages end with the place where
// reading stopped.
platform::json::ReadResult<JobKind> job_kind_from_json_text(std::string_view text);

}  // namespace rerazuder::core
