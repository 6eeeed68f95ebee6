#include "core/src/guards/operation_registry.h"

#include <chrono>

namespace rerazuder::core {

namespace {

// Set once this thread's spare entry is gone; plain, so it is readable for
// as long as the thread runs (a registration let go of at exit, after the
// thread's own objects went, then frees its entry as before).
thread_local bool spare_gone = false;

// The entry this thread last removed from a registry, kept for the next one
// it lists: readers come and go one after another, and none then makes or
// frees an entry of its own. Entries of every registry are alike.
struct SpareEntry {
    std::map<std::uint64_t, OperationRegistry::Entry>::node_type node;
    SpareEntry() = default;
    SpareEntry(const SpareEntry&) = delete;
    SpareEntry& operator=(const SpareEntry&) = delete;
    ~SpareEntry() { spare_gone = true; }
};
thread_local SpareEntry spare_entry;

}  // namespace

OperationRegistration::OperationRegistration(std::shared_ptr<OperationRegistry> registry, std::uint64_t id,
                                             std::uint32_t kind)
    : registry_(std::move(registry)), id_(id), kind_(kind) {}

OperationRegistration& OperationRegistration::operator=(OperationRegistration&& other) noexcept {
    if (this != &other) {
        release();
        registry_ = std::move(other.registry_);
        id_ = other.id_;
        kind_ = other.kind_;
    }
    return *this;
}

void OperationRegistration::release() {
    if (!registry_) {
        return;
    }
    {
        std::lock_guard lock(registry_->mu);
        auto node = registry_->operations.extract(id_);
        if (!node.empty() && !spare_gone && spare_entry.node.empty()) {
            // What the description holds goes now, as an erase would free it.
            node.mapped().describe = nullptr;
            spare_entry.node = std::move(node);
        }
    }
    registry_.reset();
}

OperationRegistration register_operation(const std::shared_ptr<OperationRegistry>& registry, std::uint32_t kind,
                                         std::uint64_t epoch, std::function<std::string()> describe) {
    const std::uint64_t id = registry->next_id.fetch_add(1, std::memory_order_relaxed);
    OperationRegistry::Entry entry{std::chrono::steady_clock::now(), kind, epoch, std::move(describe)};
    {
        std::lock_guard lock(registry->mu);
        if (spare_gone || spare_entry.node.empty() || registry->operations.contains(id)) {
            registry->operations.insert_or_assign(id, std::move(entry));
        } else {
            spare_entry.node.key() = id;
            spare_entry.node.mapped() = std::move(entry);
            registry->operations.insert(std::move(spare_entry.node));
        }
    }
    return OperationRegistration(registry, id, kind);
}

std::optional<std::uint64_t> oldest_registered_epoch(OperationRegistry& registry) {
    std::lock_guard lock(registry.mu);
    // The smallest epoch, not the first registered's: an operation registered
    // later may read at an older epoch (a backup at its backup epoch), and
    // cleanup must keep its rows too.
    std::optional<std::uint64_t> oldest;
    for (const auto& [id, entry] : registry.operations) {
        if (!oldest || entry.epoch < *oldest) oldest = entry.epoch;
    }
    return oldest;
}

}  // namespace rerazuder::core
