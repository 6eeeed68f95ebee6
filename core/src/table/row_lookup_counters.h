#pragma once

// How row-version lookups found their runs, counted per table and shared by
// every copy of the table state: whether the run-lookup directory answered
// or the runs had to be probed, and how many runs each way read.

#include <atomic>
#include <cstdint>

#include "core/src/saturating.h"

namespace rerazuder::core {

// Saturating, updated without a lock by concurrent readers.
class RowLookupCounters {
public:
    void add_run_read() { saturating_add_atomic(runs_read_, 1); }
    void add_run_skipped_by_range() { saturating_add_atomic(runs_skipped_by_range_, 1); }
    void add_directory_lookup() { saturating_add_atomic(directory_lookups_, 1); }
    void add_directory_fallback() { saturating_add_atomic(directory_fallbacks_, 1); }
    void add_directory_run_read() { saturating_add_atomic(directory_runs_read_, 1); }
    void add_locations_outranked(uint64_t n) { saturating_add_atomic(locations_outranked_, n); }
    void add_directory_miss() { saturating_add_atomic(directory_misses_, 1); }

    // Runs opened and read for a row, whichever way they were found.
    uint64_t runs_read() const { return load(runs_read_); }
    // Runs the probe passed over because the row id lies outside their range.
    uint64_t runs_skipped_by_range() const { return load(runs_skipped_by_range_); }
    // Lookups the directory answered, with or without an entry for the row.
    uint64_t directory_lookups() const { return load(directory_lookups_); }
    // Lookups that probed every run: the directory was invalid or stale.
    uint64_t directory_fallbacks() const { return load(directory_fallbacks_); }
    // Runs read because the directory listed them for the row.
    uint64_t directory_runs_read() const { return load(directory_runs_read_); }
    // Listed runs left unread: they hold nothing newer than the version found.
    uint64_t locations_outranked() const { return load(locations_outranked_); }
    // Directory lookups that found no run for the row.
    uint64_t directory_misses() const { return load(directory_misses_); }

private:
    static uint64_t load(const std::atomic<uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

    std::atomic<uint64_t> runs_read_{0};
    std::atomic<uint64_t> runs_skipped_by_range_{0};
    std::atomic<uint64_t> directory_lookups_{0};
    std::atomic<uint64_t> directory_fallbacks_{0};
    std::atomic<uint64_t> directory_runs_read_{0};
    std::atomic<uint64_t> locations_outranked_{0};
    std::atomic<uint64_t> directory_misses_{0};
};

}  // namespace rerazuder::core
