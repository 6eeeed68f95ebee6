#pragma once

// What one index build holds between its phases, beside the scalar progress
// its job checkpoints (IndexBuildState): the spec, the pinned cursor the
// build reads (its epoch pinned and its runs held, so reclamation never
// removes what the build reads), the table registration, the memory
// reserved and the hidden index built (the rows it was built from go with
// the build). A drive resumed from a checkpoint starts with none of it and reads
// the table again.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/database/snapshot_reads.h"
#include "core/src/error.h"
#include "core/src/guards/operation_registry.h"
#include "core/src/index_ddl/index_build_spec.h"
#include "core/src/jobs/index_build_steps.h"
#include "core/src/memory_governor/memory_reservation.h"
#include "core/src/row.h"
#include "core/src/schema/schema.h"
#include "core/src/table/hidden_index_build.h"

namespace rerazuder::core {

class Database;

// The kind a build is listed under in its table's operation registry.
inline constexpr std::uint32_t kIndexBuildOperationKind = 5;

// What a caller makes in the same change as a built index.
struct PublishedWithIndex {
    // Live tables the index's own log commit creates (the checks of
    // create_live_tables), laid out in its frame before the append; a name
    // taken by then is left out.
    std::vector<std::pair<std::string, Schema>> new_tables;
    // Run while the publication's round is open, past the commit point and
    // after CATALOG is staged: files it publishes there are renamed after
    // every file of the index, so none is in place before the index is
    // durable.
    std::function<void()> files;
};

struct IndexBuildWork {
    IndexBuildSpec spec;
    std::uint64_t expected_schema_sequence = 0;

    std::optional<BuiltIndex> hidden_index;
    // The table the hidden index was built from, beside the job's content
    // watermark: a catch-up keeps the index only for the same table.
    std::uint64_t built_table_id = 0;
    std::optional<MemoryReservation> memory_reservation;
    std::shared_ptr<const SnapshotCursor> cursor;
    std::shared_ptr<const OperationRegistration> registration;
    std::optional<std::uint64_t> last_reported;
    PublishedWithIndex beside;

    explicit IndexBuildWork(IndexBuildSpec build_spec)
        : spec(std::move(build_spec)), expected_schema_sequence(spec.expected_schema_sequence) {}

    // Gives back the cursor, the registration, the reservation and the
    // hidden index.
    void release();
};

// The schema-sequence checks of the record_pending and validate phases:
// the spec's live table found ("table {} not found"), its schema_id still
// the expected one, the command accepted by a dry run on the current
// catalog (a Conflict keeps its own text). Cancelled when `cancel` is set.
Result<void> check_schema_before_build(const Database& database, const IndexBuildWork& work,
                                       const std::atomic<bool>* cancel);
Result<void> check_schema_during_build(const Database& database, const IndexBuildWork& work,
                                       const std::atomic<bool>* cancel);

}  // namespace rerazuder::core
