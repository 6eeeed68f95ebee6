#pragma once

// What an opened run decodes once and keeps while it is open: whole columns
// as values and single pages in their native form (kept_page.h). Readers on several
// threads share one run: each entry is filled under its own lock, so two
// entries decode at once, a reader of a filled entry takes no lock at all,
// and two readers of one missing entry decode it once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/sorted_run/kept_page.h"
#include "core/src/sorted_run/run_records.h"
#include "core/src/value.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// One kept entry: readers of a filled slot load its pointer and take no
// lock; a missing entry is made under the slot's lock, once however many
// readers ask. A failure keeps nothing, so a later call tries again. The
// entry never moves.
template <class T>
class MemoSlot {
public:
    template <class Make>
    Result<const T*> get(Make&& make) {
        if (const T* ready = ready_.load(std::memory_order_acquire)) return ready;
        std::lock_guard lock(mutex_);
        if (!value_) {
            Result<T> made = make();
            if (!made) return fail(std::move(made.error()));
            value_ = std::make_unique<T>(std::move(*made));
            ready_.store(value_.get(), std::memory_order_release);
        }
        return value_.get();
    }

    // The filled entry, or none while it is missing.
    const T* ready() const { return ready_.load(std::memory_order_acquire); }

    // Only while no reader holds the run.
    void reset() {
        std::lock_guard lock(mutex_);
        ready_.store(nullptr, std::memory_order_release);
        value_.reset();
    }

private:
    std::atomic<const T*> ready_{nullptr};
    std::mutex mutex_;
    std::unique_ptr<T> value_;
};

// A page kept only in part, one row of it (SortedRun::kept_page_for_row),
// and its number.
struct RowPartPage {
    uint64_t page_seq = 0;
    KeptPage kept;
};

// The memo of one opened run, its slots made when the run opens: per
// directory entry (in directory order) its whole column and each of its
// pages, whether each page's integers ascend, and the epoch column a run
// with an assigned epoch stands for, and the run's newest commit timestamp.
class RunMemo {
public:
    RunMemo() = default;
    explicit RunMemo(const ColumnDirectory& directory) : columns_(directory.size()), row_parts_(directory.size()) {
        pages_.reserve(directory.size());
        ascending_.reserve(directory.size());
        for (const ColumnPageHeader& entry : directory) {
            pages_.push_back(entry.pages.empty() ? nullptr
                                                 : std::make_unique<MemoSlot<KeptPage>[]>(entry.pages.size()));
            ascending_.push_back(entry.pages.empty() ? nullptr
                                                     : std::make_unique<MemoSlot<bool>[]>(entry.pages.size()));
        }
    }

    // Indexes are the caller's, checked against the directory.
    MemoSlot<std::vector<Value>>& column(std::size_t entry) { return columns_[entry]; }
    MemoSlot<KeptPage>& page(std::size_t entry, uint64_t page) { return pages_[entry][page]; }
    // Per directory entry, its page kept in part, if any: for the page number
    // the first page kept was claimed for, beside that page's slot.
    MemoSlot<RowPartPage>& row_part(std::size_t entry) { return row_parts_[entry]; }
    MemoSlot<std::vector<Value>>& assigned_epochs() { return assigned_epochs_; }
    MemoSlot<bool>& page_ascending(std::size_t entry, uint64_t page) { return ascending_[entry][page]; }
    MemoSlot<std::optional<types::HlcTimestamp>>& newest_commit_ts() { return newest_commit_ts_; }
    // True for the first caller only: the run's first large page kept is
    // kept beside the same page of its other columns (SortedRun::keep_page).
    bool claim_first_page() { return !page_claimed_.exchange(true, std::memory_order_relaxed); }

private:
    std::vector<MemoSlot<std::vector<Value>>> columns_;
    std::vector<MemoSlot<RowPartPage>> row_parts_;
    std::vector<std::unique_ptr<MemoSlot<KeptPage>[]>> pages_;
    std::vector<std::unique_ptr<MemoSlot<bool>[]>> ascending_;
    MemoSlot<std::vector<Value>> assigned_epochs_;
    MemoSlot<std::optional<types::HlcTimestamp>> newest_commit_ts_;
    std::atomic<bool> page_claimed_{false};
};

}  // namespace rerazuder::core
