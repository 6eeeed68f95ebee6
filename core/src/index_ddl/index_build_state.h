#pragma once

// The working state of one index build, kept by its job between phases: the
// spec, the pinned cursor the build reads (its epoch pinned, its runs held,
// so reclamation never removes what the build reads), the rows collected so
// far, the hidden index built from them and the table's content version it
// was built at, and the checkpointed counters a resumed job restores.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/src/database/snapshot_reads.h"
#include "core/src/guards/operation_registry.h"
#include "core/src/index_ddl/index_build_spec.h"
#include "core/src/jobs/build_progress.h"
#include "core/src/jobs/job_error.h"
#include "core/src/memory_governor/memory_reservation.h"
#include "core/src/row.h"
#include "core/src/table/hidden_index_build.h"
#include "platform/src/expected.h"

namespace rerazuder::core {

class Database;

// The checkpoint state's current layout: pinned epoch, build counter,
// caught-up epoch, content watermark (8 bytes each, little-endian; 0 means
// none) and the published flag.
inline constexpr std::size_t kIndexBuildCheckpointBytes = 33;

// The kind a build is listed under in its table's operation registry.
inline constexpr std::uint32_t kIndexBuildOperationKind = 5;

struct IndexBuildState {
    IndexBuildSpec spec;
    std::uint64_t expected_schema_sequence = 0;

    // Checkpointed.
    std::optional<std::uint64_t> pinned_epoch;
    std::uint64_t build_counter = 0;
    std::optional<std::uint64_t> caught_up_epoch;
    std::optional<std::uint64_t> content_watermark;
    bool published = false;

    // Never checkpointed.
    std::optional<BuiltIndex> hidden_index;
    std::uint64_t entry_count = 0;
    std::map<std::uint64_t, Row> rows;
    std::optional<MemoryReservation> memory_reservation;
    std::shared_ptr<const SnapshotCursor> cursor;
    std::shared_ptr<const OperationRegistration> registration;
    std::optional<std::uint64_t> last_reported;

    explicit IndexBuildState(IndexBuildSpec build_spec)
        : spec(std::move(build_spec)), expected_schema_sequence(spec.expected_schema_sequence) {}
};

// The 33-byte checkpoint state of the build.
std::vector<std::uint8_t> encode_build_checkpoint(const IndexBuildState& state);

// Restores the counters from a stored state of the current or an older
// (17- or 25-byte) layout; "index-build checkpoint is truncated" for 16
// bytes or fewer.
tl::expected<void, JobError> restore_build_checkpoint(IndexBuildState& state, std::span<const std::uint8_t> bytes);

// The schema-sequence checks of the job's record_pending and validate
// phases: the live table of the spec found, its schema_id still the
// expected one, the command accepted by a dry run on the current catalog.
tl::expected<void, JobError> check_schema_before_build(const Database& database, const IndexBuildState& state,
                                                       const std::atomic<bool>* cancel_requested);
tl::expected<void, JobError> check_schema_during_build(const Database& database, const IndexBuildState& state,
                                                       const std::atomic<bool>* cancel_requested);

// An engine error as a job error: Cancelled stays cancelled, a Conflict
// keeps its own message, anything else fails the phase with its display.
JobError job_error_of(const Error& error);

}  // namespace rerazuder::core
