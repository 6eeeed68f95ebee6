#pragma once

// How many stored rows the kit's reads looked at and how many of them it
// turned into kit rows, kept per database for diagnostics: a write check or
// a key range that costs in proportion to the table shows up here as a
// count that grows with it. Updated without a lock by concurrent readers.

#include <atomic>
#include <cstdint>

namespace rerazuder::kit {

class RowReadCounters {
public:
    // Stored rows (or versions) an engine read looked at to answer.
    void add_examined(uint64_t rows) { examined_.fetch_add(rows, std::memory_order_relaxed); }
    // Stored rows made into kit rows.
    void add_decoded(uint64_t rows) { decoded_.fetch_add(rows, std::memory_order_relaxed); }

    uint64_t examined() const { return examined_.load(std::memory_order_relaxed); }
    uint64_t decoded() const { return decoded_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> examined_{0};
    std::atomic<uint64_t> decoded_{0};
};

}  // namespace rerazuder::kit
