#pragma once

// The database's pool of work permits: a fixed number of slots that parallel
// work takes one at a time and gives back when it ends, so the threads one
// database runs are bounded by the machine.

#include <cstddef>
#include <mutex>
#include <optional>

namespace rerazuder::core {

// Permits for a machine of `parallelism` processors: at most 32, and 1 when
// the parallelism cannot be read (0).
std::size_t work_permit_count(unsigned parallelism);

class WorkPermits;

// One taken permit; given back when dropped.
class WorkPermit {
public:
    WorkPermit(WorkPermit&& other) noexcept : pool_(other.pool_) { other.pool_ = nullptr; }
    WorkPermit& operator=(WorkPermit&&) = delete;
    WorkPermit(const WorkPermit&) = delete;
    WorkPermit& operator=(const WorkPermit&) = delete;
    ~WorkPermit();

private:
    friend class WorkPermits;
    explicit WorkPermit(WorkPermits* pool) : pool_(pool) {}
    WorkPermits* pool_;
};

class WorkPermits {
public:
    explicit WorkPermits(std::size_t permits) : total_(permits), available_(permits) {}
    WorkPermits(const WorkPermits&) = delete;
    WorkPermits& operator=(const WorkPermits&) = delete;

    // The pool sized for this machine (`work_permit_count`).
    static std::size_t machine_permits();

    std::size_t total() const { return total_; }
    std::size_t available() const;
    // A permit, or none when every permit is taken. Never waits. The pool
    // must outlive the permit.
    std::optional<WorkPermit> try_acquire();

private:
    friend class WorkPermit;
    void give_back();

    const std::size_t total_;
    mutable std::mutex mu_;
    std::size_t available_;
};

}  // namespace rerazuder::core
