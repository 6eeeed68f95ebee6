#pragma once

// The work of an index build as its job driver (index_build_job.h) calls
// it, phase by phase. The driver owns the order, the fault points, the
// checkpoints, pause, cancellation and the outcome; an implementation owns
// the table, the snapshot pin, the memory reservation, the collected rows
// and the hidden index, and keeps the scalar progress in IndexBuildCheckpointState,
// which the checkpoint persists. A drive that starts from a checkpoint hands
// the restored state to a fresh implementation, which holds no pin, rows or
// hidden index: the next build step (or the publication) reads the table
// again. The index DDL's own IndexBuildSteps and IndexBuildState
// (core/src/index_ddl/) are what an implementation wraps.
//
// The driver tests the cancel flag before every step; a step that meets it
// (or hands it to a builder that does) fails with Cancelled. Steps fail with
// the job's own errors, which the driver records as they are: an engine
// error met on the way becomes one by the index DDL's job_error_of (a
// Conflict keeps its text, anything else fails the phase with its display).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/src/jobs/build_progress.h"
#include "core/src/jobs/job_error.h"
#include "platform/src/expected.h"

namespace rerazuder::core {

// The build's progress the checkpoint keeps.
struct IndexBuildCheckpointState {
    // The table epoch at which the build registered its snapshot reader.
    std::optional<uint64_t> pinned_epoch;
    // Rows fed to the hidden index by the latest build step.
    uint64_t indexed_rows = 0;
    // The epoch whose visible rows the hidden index was built from.
    std::optional<uint64_t> built_at_epoch;
    // The table's write counter when the hidden index was last built;
    // publication catches up until the table's counter equals it.
    std::optional<uint64_t> content_watermark;
    // The index is in the catalog: publishing again does nothing.
    bool published = false;
    friend bool operator==(const IndexBuildCheckpointState&, const IndexBuildCheckpointState&) = default;
};

// The seven phases in the order a drive runs them; a phase's number is the
// count of phases completed before it.
enum class IndexBuildPhase : uint8_t {
    RecordPending,
    PinSnapshot,
    BuildHidden,
    CatchUp,
    Validate,
    Publish,
    ReleaseOld,
};

inline constexpr std::size_t kIndexBuildPhaseCount = 7;

class IndexBuildPhaseSteps {
public:
    virtual ~IndexBuildPhaseSteps() = default;

    // The live table has the expected schema sequence ("schema sequence
    // changed before index build started on {}") and the index's catalog
    // command applies to the current catalog as a trial.
    [[nodiscard]] virtual tl::expected<void, JobError> record_pending(IndexBuildCheckpointState& state, const RunningJob& job) = 0;
    // Registers the build as a snapshot reader of the table at its current
    // epoch and sets `pinned_epoch`; nothing when a pin is held.
    [[nodiscard]] virtual tl::expected<void, JobError> pin_snapshot(IndexBuildCheckpointState& state, const RunningJob& job) = 0;
    // The build step: reads the table's visible rows (pinning first when no
    // pin is held), reserves memory for them, and builds the hidden index
    // from all collected rows, reporting progress through `job`. Sets
    // `indexed_rows`, `built_at_epoch` and `content_watermark`. Run twice:
    // as build_hidden and as catch_up.
    [[nodiscard]] virtual tl::expected<void, JobError> build_step(IndexBuildCheckpointState& state, const RunningJob& job) = 0;
    // As record_pending, but a moved schema sequence is "schema sequence
    // conflict during index build on {}: expected {}, found {}".
    [[nodiscard]] virtual tl::expected<void, JobError> validate(IndexBuildCheckpointState& state, const RunningJob& job) = 0;
    // Makes the hidden index visible through the catalog and sets
    // `published`; nothing when `published` is already set. A DurableCommit
    // whose catalog already shows this publication counts as published.
    [[nodiscard]] virtual tl::expected<void, JobError> publish(IndexBuildCheckpointState& state, const RunningJob& job) = 0;
    // Gives back the snapshot pin, the hidden index, the memory reservation
    // and the collected rows; idempotent. The release_old phase, the
    // rollback of a wind-down, and the end of every drive call it.
    virtual void release(IndexBuildCheckpointState& state) = 0;
};

}  // namespace rerazuder::core
