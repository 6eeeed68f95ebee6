#pragma once

// The work of an index build as its job driver (index_build_job.h) calls
// it, phase by phase. The driver owns the order, the fault points, the
// checkpoints, pause, cancellation and the outcome; an implementation owns
// the table, the snapshot pin, the memory reservation and the hidden
// index, and keeps the scalar progress in IndexBuildState,
// which the checkpoint persists. A drive that starts from a checkpoint hands
// the restored state to a fresh implementation, which holds no pin, rows or
// hidden index: the next build step (or the publication) reads the table
// again.
//
// The driver tests the cancel flag before every step; a step that meets it
// (or hands it to a builder that does) fails with Cancelled. A step's
// Conflict becomes the phase's failure with the conflict's own text, any
// other error the phase's failure with the error's display text, and
// ResourceLimitExceeded a resource-limit failure.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/src/error.h"
#include "core/src/jobs/build_progress.h"

namespace rerazuder::core {

// The build's progress the checkpoint keeps.
struct IndexBuildState {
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
    friend bool operator==(const IndexBuildState&, const IndexBuildState&) = default;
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

class IndexBuildSteps {
public:
    virtual ~IndexBuildSteps() = default;

    // The live table has the expected schema sequence ("schema sequence
    // changed before index build started on {}") and the index's catalog
    // command applies to the current catalog as a trial.
    [[nodiscard]] virtual Result<void> record_pending(IndexBuildState& state, const RunningJob& job) = 0;
    // Registers the build as a snapshot reader of the table at its current
    // epoch and sets `pinned_epoch`; nothing when a pin is held.
    [[nodiscard]] virtual Result<void> pin_snapshot(IndexBuildState& state, const RunningJob& job) = 0;
    // The build step: reads the table's visible rows (pinning first when no
    // pin is held), reserves memory for them, and builds the hidden index
    // from all collected rows, reporting progress through `job`. Sets
    // `indexed_rows`, `built_at_epoch` and `content_watermark`. Run twice:
    // as build_hidden and as catch_up, which keeps the index built when the
    // table's content has not moved since.
    [[nodiscard]] virtual Result<void> build_step(IndexBuildState& state, const RunningJob& job) = 0;
    // As record_pending, but a moved schema sequence is "schema sequence
    // conflict during index build on {}: expected {}, found {}".
    [[nodiscard]] virtual Result<void> validate(IndexBuildState& state, const RunningJob& job) = 0;
    // Makes the hidden index visible through the catalog and sets
    // `published`; nothing when `published` is already set. A DurableCommit
    // whose catalog already shows this publication counts as published.
    [[nodiscard]] virtual Result<void> publish(IndexBuildState& state, const RunningJob& job) = 0;
    // Gives back the snapshot pin, the hidden index and the memory
    // reservation; idempotent. The release_old phase, the rollback of a
    // wind-down, and the end of every drive call it.
    virtual void release(IndexBuildState& state) = 0;
};

}  // namespace rerazuder::core
