#pragma once

// The handle of a mounted table and its lock. Every table operation goes the
// same way: find the handle, take the lock (always exclusive), read through
// the guard or change the state copy-on-write, drop the guard. A reader that
// must outlive the lock keeps a shared reference to the state it saw; the
// next writer copies, so that reader's state never changes under it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/guards/lock_order.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Lock and copy-on-write counters of one mounted table, shared by every clone
// of its handle. Each counter grows by atomic, saturating additions.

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

// The table lock and the table's current state, replaced only under the lock.
struct TableLockCell {
    explicit TableLockCell(std::shared_ptr<TableEngine> current)
        : lock(current ? current->table_id() : 0), state(std::move(current)) {}

    TableMutex lock;
    std::shared_ptr<TableEngine> state;
};

// Clones share the lock cell and the counters.
struct TableHandle {
    std::shared_ptr<TableLockCell> cell;
    std::shared_ptr<TableLockStats> stats;
};

// The table lock, held until the guard is dropped; dropping releases the
// lock first, then the counters' reference.
class TableLockGuard {
public:
    TableLockGuard(TableLockGuard&&) noexcept = default;
    // Assigning over a held guard would drop its cell before its lock.
    TableLockGuard& operator=(TableLockGuard&&) = delete;

    const TableEngine& table() const { return *cell_->state; }
    // A reference to the current state that stays unchanged whatever later
    // holders of the lock do.
    std::shared_ptr<const TableEngine> share() const { return cell_->state; }
    TableLockStats& stats() const { return *stats_; }

private:
    friend TableLockGuard guard_granted(const TableHandle& handle, std::unique_lock<TableMutex> held);
    friend TableEngine& table_engine_make_mut(TableLockGuard& guard);

    TableLockGuard(std::shared_ptr<TableLockStats> stats, std::shared_ptr<TableLockCell> cell,
                   std::unique_lock<TableMutex> held)
        : stats_(std::move(stats)), cell_(std::move(cell)), lock_(std::move(held)) {}

    // Released in reverse: the lock, then the cell, then the counters.
    std::shared_ptr<TableLockStats> stats_;
    std::shared_ptr<TableLockCell> cell_;
    std::unique_lock<TableMutex> lock_;
};

// A freshly built table state wrapped for mounting: an unlocked cell around
// it and counters at zero.
TableHandle share_table_engine(TableEngine table);

// Takes the table lock, blocking until it is free; the wait is added to the
// table's lock-wait counter.
TableLockGuard lock_table(const TableHandle& handle);

// Without a scope, lock_table. With one: the scope's error when it is
// already triggered, else tries in slices of at most 5 ms (cut to the time
// left before the scope's deadline) and checks the scope between slices, so a
// cancelled or expired scope ends the wait within one slice.
Result<TableLockGuard> lock_table_cancellable(const TableHandle& handle, const CancellationScope* scope);
Result<TableLockGuard> lock_table_cancellable(const TableHandle& handle, const std::optional<CancellationScope>& scope);

// The guarded state for changing. When another holder still references the
// state, it is copied first (the holders keep the old one) and the copy is
// counted: one slow path, its nanoseconds and its estimated bytes.
TableEngine& table_engine_make_mut(TableLockGuard& guard);

// What copying `table` is estimated to cost in bytes: the record, its
// memtable and mutable run, and 64 bytes per live row (saturating).
std::uint64_t table_copy_estimate(const TableEngine& table);

struct MountedTable {
    std::uint64_t table_id = 0;
    TableHandle handle;
};

// Locks the tables in ascending table id, each id once, so that any two
// callers locking overlapping sets take the shared locks in one order.
std::vector<std::pair<std::uint64_t, TableLockGuard>> lock_tables(std::vector<MountedTable> tables);

}  // namespace rerazuder::core
