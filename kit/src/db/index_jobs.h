#pragma once

// Online index builds as kit operations: the kit resolves the table and the
// old index through its schema, turns the kit index into exactly one engine
// definition and hands the request to the engine's index-build jobs, behind
// OnlineIndexBuilds: in production the database's job registry and build
// threads; tests may pass doubles. Neither the kit schema nor
// kit_schema.json changes.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/include/jobs.h"
#include "core/include/schema.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/index.h"
#include "kit-core/include/schema/job_record_json.h"
#include "kit-core/include/schema/table.h"

namespace rerazuder::kit {

class KitDatabase;

inline constexpr std::string_view kOnlineIndexBuildsUnavailableText = "online index builds are not available";

// The engine's side; errors arrive already converted (registry errors
// through kit_error_from_job_error).
class OnlineIndexBuilds {
public:
    virtual ~OnlineIndexBuilds() = default;
    [[nodiscard]] virtual KitResult<std::uint64_t> start_create(const KitDatabase& db, const std::string& table,
                                                                core::IndexDef definition) const = 0;
    [[nodiscard]] virtual KitResult<std::uint64_t> start_replace(const KitDatabase& db, const std::string& table,
                                                                 const std::string& expected_old_name,
                                                                 core::IndexDef definition) const = 0;
    // None when no job has that id.
    [[nodiscard]] virtual KitResult<std::optional<core::JobRecord>> get_job(const KitDatabase& db,
                                                                           std::uint64_t job_id) const = 0;
    // The record once the job succeeded or failed; the registry's deadline
    // error when `timeout` passes first.
    [[nodiscard]] virtual KitResult<core::JobRecord> wait_for_job(const KitDatabase& db, std::uint64_t job_id,
                                                                  std::chrono::nanoseconds timeout) const = 0;
    [[nodiscard]] virtual KitResult<void> cancel_job(const KitDatabase& db, std::uint64_t job_id) const = 0;
    [[nodiscard]] virtual KitResult<void> resume_build(const KitDatabase& db, std::uint64_t job_id) const = 0;
};

const OnlineIndexBuilds& unavailable_online_index_builds();

// A job registry's refusal as the kit reports it.
KitError kit_error_from_job_error(core::JobError error);

// The one engine definition of `index` on `table`; Validation "online index
// jobs require exactly one column; index {} has {}" otherwise.
[[nodiscard]] KitResult<core::IndexDef> index_definition_for_job(const Table& table, const Index& index);

// The kit database's operations over a given set of builds.
[[nodiscard]] KitResult<std::uint64_t> start_create_index_with(const KitDatabase& db, const std::string& table,
                                                               const Index& index, const OnlineIndexBuilds& builds);
[[nodiscard]] KitResult<std::uint64_t> start_replace_index_with(const KitDatabase& db, const std::string& table,
                                                                const std::string& expected_old_name,
                                                                const Index& index, const OnlineIndexBuilds& builds);
// The time-out, whole seconds plus nanoseconds, runs from now.
[[nodiscard]] KitResult<core::JobRecord> wait_index_build_with(const KitDatabase& db, std::uint64_t job_id,
                                                               std::uint64_t timeout_seconds,
                                                               std::uint32_t timeout_nanos,
                                                               const OnlineIndexBuilds& builds);
[[nodiscard]] KitResult<core::JobRecord> index_build_with(const KitDatabase& db, std::uint64_t job_id,
                                                          const OnlineIndexBuilds& builds);

}  // namespace rerazuder::kit
