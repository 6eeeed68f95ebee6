/*
 * Builds the shared services of a database at open and passes the first failure up as an error.
 * The memory governor comes first because both page caches are created against it; the remaining
 * services are then gathered into one struct. The job registry and the idempotency ledger have
 * their own loaders, since they also need the metadata key, and the ledger needs the log records
 * too.
 */
#include "core/src/database/open_services.h"

#include <fmt/format.h>

#include "core/src/jobs/job_registry.h"
#include "core/src/jobs/job_threads.h"

namespace rerazuder::core {

Result<OpenPageCaches> open_page_caches(std::uint64_t memory_budget) {
    auto governor = MemoryGovernor::create(MemoryGovernorConfig::for_budget(memory_budget));
    if (!governor) return fail(Error::invalid_argument(fmt::format("memory governor: {}", governor.error().reason())));
    OpenPageCaches caches;
    caches.memory_governor = std::move(*governor);
    caches.raw_pages = RawPageCache::create(caches.memory_governor);
    caches.decoded_pages = DecodedPageCache::create(caches.memory_governor);
    return caches;
}

Result<OpenServices> open_services(const DurableDir& root, std::uint64_t memory_budget, std::uint64_t spill_budget,
                                   std::optional<OpenPageCaches> caches) {
    // Caches passed in bring their own governor, and memory_budget is then not looked at.
    if (!caches) {
        auto made = open_page_caches(memory_budget);
        if (!made) return fail(std::move(made.error()));
        caches = std::move(*made);
    }
    // The jobs and security_cell members are still null when this struct is returned; the caller
    // has to fill them before anything uses them.
    OpenServices services;
    services.memory_governor = std::move(caches->memory_governor);
    auto spill = open_spill_area(root, spill_budget);
    if (!spill) return fail(std::move(spill.error()));
    services.spill_area = std::move(*spill);
    services.raw_pages = std::move(caches->raw_pages);
    services.decoded_pages = std::move(caches->decoded_pages);
    services.job_threads = std::make_shared<JobThreads>();
    services.work_permits = std::make_shared<WorkPermits>(WorkPermits::machine_permits());
    services.secondary_events = std::make_shared<ChangeEventBroadcast>(kChangeEventCapacity);
    return services;
}

Result<std::shared_ptr<JobRegistry>> load_job_registry(const DurableDir& root, std::optional<KeyView> metadata_key) {
    auto registry = JobRegistry::load(root, metadata_key);
    // The registry reports failures in its own error type, converted here so that callers handle
    // one kind of error.
    if (!registry) return fail(Error::from_job_error(std::move(registry.error())));
    return std::move(*registry);
}

Result<std::shared_ptr<IdempotencyLedger>> open_idempotency_ledger(const DurableDir& root,
                                                                   std::optional<KeyView> metadata_key,
                                                                   std::span<const WalRecord> records) {
    auto ledger = load_idempotency_ledger(root, metadata_key);
    if (!ledger) return fail(std::move(ledger.error()));
    // Recovery runs before the ledger is handed out, so no caller sees one that has not been
    // matched with the log. If it fails, the loaded ledger is dropped.
    if (auto recovered = (*ledger)->recover_from_log(records); !recovered) return fail(std::move(recovered.error()));
    return std::shared_ptr<IdempotencyLedger>(std::move(*ledger));
}

}  // namespace rerazuder::core
