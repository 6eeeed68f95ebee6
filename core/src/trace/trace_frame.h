#pragma once

#include <array>
#include <cstdint>

#include "core/src/trace/search_trace.h"

namespace rerazuder::core {

// Counts and timings of one traced operation on one thread. Every counter
// saturates at 2^64 - 1.
struct TraceFrame {
    std::uint64_t elapsed_nanos = 0;
    std::uint64_t retrieval_time_nanos = 0;
    std::uint64_t retrieval_inputs = 0;
    std::uint64_t retrieval_matches = 0;
    // Row scans pass: two row counts, sources merged, a further count, and
    // the elapsed microseconds.
    std::array<std::uint64_t, 5> scan_stats{};
    std::array<std::uint64_t, 2> merge_counts{};
    // How a table read found its rows: 2 a count through indexes, 4 a
    // single-run cursor, 5 a multi-run cursor, 6 a direct read of the single
    // run, 7 an in-memory fetch; with its candidate rows and conditions.
    std::uint8_t access_path = 0;
    std::uint64_t candidate_rows = 0;
    std::uint64_t condition_count = 0;
    std::uint8_t detail_flag = 0;
    std::uint8_t stage = 0;
    std::uint8_t stage_marker = 0;
    // Ranked searches (search_trace.h).
    SearchTrace search;
};

}  // namespace rerazuder::core
