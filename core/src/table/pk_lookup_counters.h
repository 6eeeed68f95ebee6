#pragma once

// Why primary-key lookups left the index for a scan, counted per table and
// shared by every copy of the table state, so that a slow key read can be
// explained afterwards.

#include <array>
#include <atomic>
#include <cstdint>

#include "core/src/saturating.h"

namespace rerazuder::core {

// The number selects the counter.
enum class PkFallbackReason : uint8_t {
    MissingMapping = 0,
    StaleRowId = 1,  // kept for its counter; no lookup reports it
    InvisibleAtSnapshot = 2,
    HistoricalSnapshot = 3,
    Tombstone = 4,
    TtlExpired = 5,
    PrimaryKeyMismatch = 6,
    IndexIncomplete = 7,
    CheckpointRejected = 8,  // kept for its counter; no lookup reports it
};

inline constexpr std::size_t kPkFallbackReasonCount = 9;

// "missing_mapping", "stale_row_id", ... as the reason is shown.
const char* pk_fallback_label(PkFallbackReason reason);

// Saturating, updated without a lock by concurrent readers.
class PkLookupCounters {
public:
    void add_index_hit() { saturating_add_atomic(index_hits_, 1); }
    void add_fallback(PkFallbackReason reason) {
        saturating_add_atomic(fallbacks_, 1);
        saturating_add_atomic(reasons_[static_cast<std::size_t>(reason)], 1);
    }
    // One fallback scan: the unflushed versions it examined, the runs it
    // read and how many of them were read successfully.
    void add_scan(uint64_t unflushed_versions, uint64_t runs, uint64_t reads) {
        saturating_add_atomic(scan_unflushed_versions_, unflushed_versions);
        saturating_add_atomic(scan_runs_, runs);
        saturating_add_atomic(scan_reads_, reads);
    }

    uint64_t index_hits() const { return index_hits_.load(std::memory_order_relaxed); }
    uint64_t fallbacks() const { return fallbacks_.load(std::memory_order_relaxed); }
    uint64_t fallbacks_for(PkFallbackReason reason) const {
        return reasons_[static_cast<std::size_t>(reason)].load(std::memory_order_relaxed);
    }
    uint64_t scan_unflushed_versions() const { return scan_unflushed_versions_.load(std::memory_order_relaxed); }
    uint64_t scan_runs() const { return scan_runs_.load(std::memory_order_relaxed); }
    uint64_t scan_reads() const { return scan_reads_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> index_hits_{0};
    std::atomic<uint64_t> fallbacks_{0};
    std::atomic<uint64_t> scan_unflushed_versions_{0};
    std::atomic<uint64_t> scan_runs_{0};
    std::atomic<uint64_t> scan_reads_{0};
    std::array<std::atomic<uint64_t>, kPkFallbackReasonCount> reasons_{};
};

}  // namespace rerazuder::core
