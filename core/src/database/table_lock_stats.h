#pragma once

// Lock and copy-on-write counters of one mounted table, shared by every clone
// of its handle. Each counter grows by atomic, saturating additions.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace rerazuder::core {

enum class TableLockCounter : std::uint8_t {
    // The first two are left to the operations that choose to keep them.
    Reserved0 = 0,
    Reserved1 = 1,
    CopySlowPaths = 2,
    CopySlowPathNanos = 3,
    CopyEstimatedBytes = 4,
    LockWaitNanos = 5,
};

inline constexpr std::size_t kTableLockCounterCount = 6;

class TableLockStats {
public:
    void add(TableLockCounter counter, std::uint64_t amount);
    std::uint64_t get(TableLockCounter counter) const;

private:
    std::atomic<std::uint64_t> counters_[kTableLockCounterCount]{};
};

// Whole seconds and the nanoseconds beyond them as nanoseconds, at most
// 2^64 - 1.
std::uint64_t saturating_nanos(std::uint64_t seconds, std::uint32_t subsecond_nanos);

// The time from `start` to `end` in nanoseconds (0 if the clock reads
// earlier at `end`), saturating as above.
std::uint64_t elapsed_nanos(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end);

}  // namespace rerazuder::core
