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
#include "core/src/database/job_registry.h"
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

struct OpenServices {
    std::shared_ptr<MemoryGovernor> memory_governor;
    std::shared_ptr<RawPageCache> raw_pages;
    std::shared_ptr<DecodedPageCache> decoded_pages;
    std::shared_ptr<const SpillArea> spill_area;
    std::shared_ptr<const JobRegistry> jobs;
    std::shared_ptr<WorkPermits> work_permits;
    // A broadcast besides the core's change events, for the facade's own
    // listeners; it has none at open.
    std::shared_ptr<ChangeEventBroadcast> secondary_events;
    // Shared with every live open of the same root in this process.
    std::shared_ptr<SecurityCell> security_cell;
};

// The governor with both page caches registered, the spill area, then the
// job registry, a full pool of work permits and the second broadcast (the
// security cell is the caller's: it needs the catalog).
Result<OpenServices> open_services(const DurableDir& root, std::uint64_t memory_budget, std::uint64_t spill_budget);

// The ledger as `TXN_IDEMPOTENCY` holds it, then reconciled with the
// recovered `records` (no commit is in flight while the database opens).
Result<std::shared_ptr<IdempotencyLedger>> open_idempotency_ledger(const DurableDir& root,
                                                                   std::optional<KeyView> metadata_key,
                                                                   std::span<const WalRecord> records);

}  // namespace rerazuder::core
