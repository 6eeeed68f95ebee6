#pragma once

// The per-table steps of an open (the sweep for temporaries, the storage
// check, planning, mount) over many tables: each table's step reads only
// that table's directory and files, and most of a small table's step is
// waiting on the system, so they run on a few threads. So do the opens of
// a table's runs that read each file in full for its digests.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace rerazuder::core {

// From this many tables up the steps run on kTableFanOutThreads threads,
// the calling one among them; below it on the calling thread alone.
inline constexpr std::size_t kTableFanOutTables = 16;
inline constexpr std::size_t kTableFanOutThreads = 4;

// A table's runs are opened on the threads when two or more of them, this
// many bytes together, are read in full for their digests.
inline constexpr std::uint64_t kRunFanOutBytes = 256U << 10;
// The logged batches an open decodes ahead of its replay are all processor
// work, no waiting: they take more threads than a table's files.
inline constexpr std::size_t kDecodeFanOutThreads = 8;

// The result of `step(i)` (a Result) for every i in [0, count): with one
// thread in ascending order on the calling thread, stopping after the first
// refusal (the later results stay empty); else spread over `threads`
// threads, the calling one among them, every step run. Returns once every
// step started has ended. A caller walks the results in order and stops at
// the first refusal, so the one it reports is the first in that order
// either way.
template <class Step>
auto fan_out_steps(std::size_t count, std::size_t threads, Step&& step) {
    std::vector<std::optional<std::invoke_result_t<Step&, std::size_t>>> results(count);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) {
            results[i].emplace(step(i));
            if (!*results[i]) break;
        }
        return results;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) results[i].emplace(step(i));
    };
    std::vector<std::future<void>> workers;
    for (std::size_t t = 1; t < std::min(threads, count); ++t) {
        try {
            workers.push_back(std::async(std::launch::async, work));
        } catch (const std::system_error&) {
            break;  // no thread to be had: the ones started and this one share the rest
        }
    }
    work();
    for (std::future<void>& worker : workers) worker.get();
    return results;
}

// fan_out_steps over tables: spread from kTableFanOutTables tables up.
template <class Step>
auto fan_out_tables(std::size_t count, Step&& step) {
    return fan_out_steps(count, count >= kTableFanOutTables ? kTableFanOutThreads : 1, std::forward<Step>(step));
}

}  // namespace rerazuder::core
