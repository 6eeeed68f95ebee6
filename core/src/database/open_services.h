#pragma once

// The durable and shared services the full open builds for a database
// besides its log: the memory governor with the two page caches charged to
// it, the spill area, and the idempotency ledger brought in line with the
// recovered log; the job registry, the work permits, a second change-event
// broadcast and the root's shared security cell.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/src/cache/page_cache/decoded_page_cache.h"
#include "core/src/cache/page_cache/raw_page_cache.h"
#include "core/src/database/change_events.h"
#include "core/src/database/security_cell.h"
#include "core/src/database/work_permits.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/idempotency/idempotency_ledger.h"
#include "core/src/memory_governor/memory_governor.h"
#include "core/src/memory_governor/spill_area.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

// Declared only: what uses them includes core/src/jobs/, so a change there
// does not rebuild every user of the core.
class JobRegistry;
class JobThreads;

struct OpenServices {
    std::shared_ptr<MemoryGovernor> memory_governor;
    std::shared_ptr<RawPageCache> raw_pages;
    std::shared_ptr<DecodedPageCache> decoded_pages;
    std::shared_ptr<const SpillArea> spill_area;
    // Loaded from JOBS before the log opens (load_job_registry); the threads
    // of background builds beside it, cancelled and joined by the close.
    std::shared_ptr<JobRegistry> jobs;
    std::shared_ptr<JobThreads> job_threads;
    std::shared_ptr<WorkPermits> work_permits;
    // A broadcast besides the core's change events, for the facade's own
    // listeners; it has none at open.
    std::shared_ptr<ChangeEventBroadcast> secondary_events;
    // Shared with every live open of the same root in this process.
    std::shared_ptr<SecurityCell> security_cell;
};

// The memory governor for a budget with both page caches charged to it.
struct OpenPageCaches {
    std::shared_ptr<MemoryGovernor> memory_governor;
    std::shared_ptr<RawPageCache> raw_pages;
    std::shared_ptr<DecodedPageCache> decoded_pages;
};

// InvalidArgument "memory governor: {reason}" for a budget the governor
// refuses.
Result<OpenPageCaches> open_page_caches(std::uint64_t memory_budget);

// The governor with both page caches registered (`caches` when given, made
// first otherwise), the spill area, the job threads, a full pool of work
// permits and the second broadcast (the job registry and the security cell
// are the caller's: the registry needs the metadata key, the cell the
// catalog).
Result<OpenServices> open_services(const DurableDir& root, std::uint64_t memory_budget, std::uint64_t spill_budget,
                                   std::optional<OpenPageCaches> caches = std::nullopt);

// The ledger as `TXN_IDEMPOTENCY` holds it, then reconciled with the
// recovered `records` (no commit is in flight while the database opens).
// The job registry as JOBS holds it, the jobs the previous process left
// mid-work repaired (and written back); sealed under `metadata_key` when
// the database is encrypted. Its refusal as the engine error.
Result<std::shared_ptr<JobRegistry>> load_job_registry(const DurableDir& root, std::optional<KeyView> metadata_key);

Result<std::shared_ptr<IdempotencyLedger>> open_idempotency_ledger(const DurableDir& root,
                                                                   std::optional<KeyView> metadata_key,
                                                                   std::span<const WalRecord> records);

}  // namespace rerazuder::core
