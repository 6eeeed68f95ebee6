#include "core/src/database/open_services.h"

#include <fmt/format.h>

#include "core/src/jobs/job_registry.h"
#include "core/src/jobs/job_threads.h"

namespace rerazuder::core {

namespace {

// The governor for a total budget of `memory_budget` bytes; a budget its
// configuration check refuses fails with InvalidArgument "memory governor:
// {}" (the check's text).
Result<std::shared_ptr<MemoryGovernor>> open_memory_governor(std::uint64_t memory_budget) {
    auto governor = MemoryGovernor::create(MemoryGovernorConfig::for_budget(memory_budget));
    if (!governor) return fail(Error::invalid_argument(fmt::format("memory governor: {}", governor.error().reason())));
    return std::move(*governor);
}

}  // namespace

Result<OpenServices> open_services(const DurableDir& root, std::uint64_t memory_budget, std::uint64_t spill_budget) {
    OpenServices services;
    auto governor = open_memory_governor(memory_budget);
    if (!governor) return fail(std::move(governor.error()));
    services.memory_governor = std::move(*governor);
    auto spill = open_spill_area(root, spill_budget);
    if (!spill) return fail(std::move(spill.error()));
    services.spill_area = std::move(*spill);
    services.raw_pages = RawPageCache::create(services.memory_governor);
    services.decoded_pages = DecodedPageCache::create(services.memory_governor);
    services.job_threads = std::make_shared<JobThreads>();
    services.work_permits = std::make_shared<WorkPermits>(WorkPermits::machine_permits());
    services.secondary_events = std::make_shared<ChangeEventBroadcast>(kChangeEventCapacity);
    return services;
}

Result<std::shared_ptr<JobRegistry>> load_job_registry(const DurableDir& root, std::optional<KeyView> metadata_key) {
    auto registry = JobRegistry::load(root, metadata_key);
    if (!registry) return fail(Error::from_job_error(std::move(registry.error())));
    return std::move(*registry);
}

Result<std::shared_ptr<IdempotencyLedger>> open_idempotency_ledger(const DurableDir& root,
                                                                   std::optional<KeyView> metadata_key,
                                                                   std::span<const WalRecord> records) {
    auto ledger = load_idempotency_ledger(root, metadata_key);
    if (!ledger) return fail(std::move(ledger.error()));
    if (auto recovered = (*ledger)->recover_from_log(records); !recovered) return fail(std::move(recovered.error()));
    return std::shared_ptr<IdempotencyLedger>(std::move(*ledger));
}

}  // namespace rerazuder::core
