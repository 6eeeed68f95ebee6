#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/src/execution/clock.h"

namespace rerazuder::core {

// The operations running on a table, for diagnostics and for history
// cleanup, which keeps every row version the oldest one's epoch still needs.
// Kinds in use: 2 a backup at its backup epoch, 4 a row read, 5 an index
// build or rebuild, each at the table's epoch when it started.
struct OperationRegistry {
    struct Entry {
        Instant started;
        std::uint32_t kind;
        std::uint64_t epoch;
        // Called only under `mu` while the entry is listed: it may read
        // state its registration outlives by no more than that.
        std::function<std::string()> describe;
    };

    std::atomic<std::uint64_t> next_id{0};
    std::mutex mu;
    std::map<std::uint64_t, Entry> operations;
};

// Removes its operation from the registry when dropped.
class OperationRegistration {
public:
    OperationRegistration(std::shared_ptr<OperationRegistry> registry, std::uint64_t id, std::uint32_t kind);
    OperationRegistration(OperationRegistration&&) noexcept = default;
    OperationRegistration& operator=(OperationRegistration&& other) noexcept;
    OperationRegistration(const OperationRegistration&) = delete;
    OperationRegistration& operator=(const OperationRegistration&) = delete;
    ~OperationRegistration() { release(); }

    std::uint64_t id() const { return id_; }
    std::uint32_t kind() const { return kind_; }

private:
    void release();

    std::shared_ptr<OperationRegistry> registry_;
    std::uint64_t id_;
    std::uint32_t kind_;
};

// Lists an operation reading at `epoch` under the next id, started now.
OperationRegistration register_operation(const std::shared_ptr<OperationRegistry>& registry, std::uint32_t kind,
                                         std::uint64_t epoch, std::function<std::string()> describe);

// The oldest epoch any listed operation reads at; none when the registry is
// empty.
std::optional<std::uint64_t> oldest_registered_epoch(OperationRegistry& registry);

}  // namespace rerazuder::core
