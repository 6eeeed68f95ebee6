#include "core/src/database/table_handle.h"

#include "core/src/database/table_read_lock.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/src/saturating.h"

namespace rerazuder::core {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::nanoseconds kLockSlice = std::chrono::milliseconds(5);
constexpr std::uint64_t kRowCopyBytes = 64;

void count_wait(const TableHandle& handle, SteadyClock::time_point started) {
    handle.stats->add(TableLockCounter::LockWaitNanos, elapsed_nanos(started, SteadyClock::now()));
}

}  // namespace

TableLockGuard guard_granted(const TableHandle& handle, std::unique_lock<TableMutex> held) {
    return TableLockGuard(handle.stats, handle.cell, std::move(held));
}

TableHandle share_table_engine(TableEngine table) {
    TableHandle handle;
    handle.cell = std::make_shared<TableLockCell>(std::make_shared<TableEngine>(std::move(table)));
    handle.stats = std::make_shared<TableLockStats>();
    return handle;
}

namespace {

std::unique_lock<TableMutex> take_table_lock(const TableHandle& handle) {
    // A free lock is taken without reading the clock (two readings cost more
    // than the lock itself on a one-row write); only a wait is timed. A
    // thread holding no ranked lock can break no lock order, so skipping the
    // blocking take's order check loses nothing; otherwise it is made.
    std::unique_lock held(handle.cell->lock, std::defer_lock);
    if (lock_order::held_count() != 0 || !held.try_lock()) {
        const SteadyClock::time_point started = SteadyClock::now();
        held.lock();
        count_wait(handle, started);
    }
    return held;
}

}  // namespace

TableLockGuard lock_table(const TableHandle& handle) { return guard_granted(handle, take_table_lock(handle)); }

TableReadLock::TableReadLock(const TableHandle& handle) : cell_(*handle.cell), lock_(take_table_lock(handle)) {}

Result<TableLockGuard> lock_table_cancellable(const TableHandle& handle, const CancellationScope* scope) {
    if (scope == nullptr) return lock_table(handle);
    if (auto live = check_cancellation(*scope); !live) return fail(std::move(live.error()));
    std::unique_lock held(handle.cell->lock, std::defer_lock);
    // A free lock is taken at once, without reading the clock, as
    // take_table_lock takes it; only a wait goes in slices and is timed.
    if (lock_order::held_count() == 0 && held.try_lock()) return guard_granted(handle, std::move(held));
    const SteadyClock::time_point started = SteadyClock::now();
    while (true) {
        std::chrono::nanoseconds slice = kLockSlice;
        if (const auto left = scope->remaining()) slice = std::min(slice, *left);
        const bool taken = slice.count() > 0 ? held.try_lock_for(slice) : held.try_lock();
        if (taken) break;
        if (auto live = check_cancellation(*scope); !live) return fail(std::move(live.error()));
    }
    count_wait(handle, started);
    return guard_granted(handle, std::move(held));
}

Result<TableLockGuard> lock_table_cancellable(const TableHandle& handle,
                                              const std::optional<CancellationScope>& scope) {
    return lock_table_cancellable(handle, scope ? &*scope : nullptr);
}

std::uint64_t table_copy_estimate(const TableEngine& table) {
    std::uint64_t bytes = sizeof(TableEngine);
    bytes = saturating_add_u64(bytes, table.memory().memtable.bytes_total);
    bytes = saturating_add_u64(bytes, table.memory().mutable_run.total_bytes);
    const std::uint64_t row_bytes = table.counters().row_count > UINT64_MAX / kRowCopyBytes ? UINT64_MAX
                                                                                 : table.counters().row_count * kRowCopyBytes;
    return saturating_add_u64(bytes, row_bytes);
}

TableEngine& table_engine_make_mut(TableLockGuard& guard) {
    TableLockCell& cell = *guard.cell_;
    // Under the lock no one can take a new reference, so a count of one
    // stays one.
    if (cell.state.use_count() == 1) return *cell.state;
    const std::uint64_t estimate = table_copy_estimate(*cell.state);
    const SteadyClock::time_point started = SteadyClock::now();
    if (cell.state.use_count() != 1) cell.state = std::make_shared<TableEngine>(*cell.state);
    TableLockStats& stats = *guard.stats_;
    stats.add(TableLockCounter::CopySlowPaths, 1);
    stats.add(TableLockCounter::CopySlowPathNanos, elapsed_nanos(started, SteadyClock::now()));
    stats.add(TableLockCounter::CopyEstimatedBytes, estimate);
    return *cell.state;
}

std::vector<std::pair<std::uint64_t, TableLockGuard>> lock_tables(std::vector<MountedTable> tables) {
    std::sort(tables.begin(), tables.end(),
              [](const MountedTable& a, const MountedTable& b) { return a.table_id < b.table_id; });
    std::vector<std::pair<std::uint64_t, TableLockGuard>> guards;
    guards.reserve(tables.size());
    for (const MountedTable& table : tables) {
        if (!guards.empty() && guards.back().first == table.table_id) continue;
        guards.emplace_back(table.table_id, lock_table(table.handle));
    }
    return guards;
}

void TableLockStats::add(TableLockCounter counter, std::uint64_t amount) {
    saturating_add_atomic(counters_[static_cast<std::size_t>(counter)], amount);
}

std::uint64_t TableLockStats::get(TableLockCounter counter) const {
    return counters_[static_cast<std::size_t>(counter)].load(std::memory_order_relaxed);
}

std::uint64_t saturating_nanos(std::uint64_t seconds, std::uint32_t subsecond_nanos) {
    constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    if (seconds > kMax / kNanosPerSecond) return kMax;
    return saturating_add_u64(seconds * kNanosPerSecond, subsecond_nanos);
}

std::uint64_t elapsed_nanos(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
    if (end <= start) return 0;
    const auto elapsed = end - start;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    return saturating_nanos(static_cast<std::uint64_t>(seconds.count()), static_cast<std::uint32_t>(rest.count()));
}

}  // namespace rerazuder::core
