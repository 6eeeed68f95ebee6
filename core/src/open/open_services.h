#pragma once

// The durable and shared services the full open builds for a database
// besides its log: the memory governor with the two page caches charged to
// it, the spill area, and the idempotency ledger brought in line with the
// recovered log.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/src/cache/page_cache/decoded_page_cache.h"
#include "core/src/cache/page_cache/raw_page_cache.h"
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
};

// The governor for a total budget of `memory_budget` bytes; a budget its
// configuration check refuses fails with InvalidArgument "memory governor:
// {}" (the check's text).
Result<std::shared_ptr<MemoryGovernor>> open_memory_governor(std::uint64_t memory_budget);

// The governor with both page caches registered, then the spill area.
Result<OpenServices> open_services(const DurableDir& root, std::uint64_t memory_budget, std::uint64_t spill_budget);

// The ledger as `TXN_IDEMPOTENCY` holds it, then reconciled with the
// recovered `records` (no commit is in flight while the database opens).
Result<std::shared_ptr<IdempotencyLedger>> open_idempotency_ledger(const DurableDir& root,
                                                                   std::optional<KeyView> metadata_key,
                                                                   std::span<const WalRecord> records);

}  // namespace rerazuder::core
