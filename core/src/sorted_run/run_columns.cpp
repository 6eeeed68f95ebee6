#include "core/src/sorted_run/sorted_run.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/commit_hlc_cell.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/run_memo.h"

namespace rerazuder::core {

namespace {

// The system columns' types, made before any run is opened: a point read
// asks column_type of every cell, and a function-local constant would test
// its guard each time.
const TypeId kInt64(TypeKind::Int64);
const TypeId kBool(TypeKind::Bool);
const TypeId kBytes(TypeKind::Bytes);

}  // namespace

const TypeId& SortedRun::column_type(uint16_t column_id) const {
    switch (column_id) {
        case kRowIdColumn:
        case kEpochColumn: return kInt64;
        case kDeletedColumn: return kBool;
        case kCommitHlcColumn: return kBytes;
        default: break;
    }
    const uint32_t position = column_index_.schema_position(column_id);
    return position < schema_.columns.size() ? schema_.columns[position].ty : kBytes;
}

Result<const std::vector<Value>*> SortedRun::column_values(uint16_t column_id) const {
    if (column_id == kEpochColumn && assigned_epoch_) {
        return memo_->assigned_epochs().get([&]() -> Result<std::vector<Value>> {
            return std::vector<Value>(static_cast<std::size_t>(header_.row_count),
                                      Value::int64(static_cast<int64_t>(*assigned_epoch_)));
        });
    }
    const ColumnPageHeader* entry = column(column_id);
    if (!entry) return fail(Error::column_not_found(fmt::format("column {}", column_id)));
    const auto index = static_cast<std::size_t>(entry - directory_.data());
    return memo_->column(index).get([&]() -> Result<std::vector<Value>> {
        const TypeId& type = column_type(column_id);
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(header_.row_count));
        for (std::size_t p = 0; p < entry->pages.size(); ++p) {
            auto bytes = PageCache::decode_page(*this, column_id, p);
            if (!bytes) return fail(std::move(bytes.error()));
            auto page = decode_page_values(type, *bytes, entry->pages[p].row_count);
            if (!page) return fail(std::move(page.error()));
            values.insert(values.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
        }
        return values;
    });
}

Result<const NativeColumn*> SortedRun::decoded_page(uint16_t column_id, uint64_t page_seq) const {
    auto kept = kept_page(column_id, page_seq);
    if (!kept) return fail(std::move(kept.error()));
    return &(*kept)->column;
}

namespace {

// From this many rows a page up, a run's first page kept is kept beside the
// same page of its other columns, each as a task of the parallel scheduler:
// the first point read after an open waits for one page's decode, not one a
// column.
constexpr uint64_t kKeptBesideRows = 16384;

Result<KeptPage> decode_kept_page(const SortedRun& run, const ColumnPageHeader& entry, uint64_t page_seq) {
    auto bytes = PageCache::read_page_bytes(run, entry.column_id, page_seq);
    if (!bytes) return fail(std::move(bytes.error()));
    auto page = decode_page_native(run.column_type(entry.column_id), *bytes, entry.pages[page_seq].row_count);
    if (!page) return fail(std::move(page.error()));
    return KeptPage::of(std::move(*page));
}

// The page's row `row` alone where its layout allows it, the whole page
// otherwise.
Result<RowPartPage> decode_row_part(const SortedRun& run, const ColumnPageHeader& entry, uint64_t page_seq,
                                      uint64_t row) {
    auto bytes = PageCache::read_page_bytes(run, entry.column_id, page_seq);
    if (!bytes) return fail(std::move(bytes.error()));
    auto part = decode_page_native_part(run.column_type(entry.column_id), *bytes, entry.pages[page_seq].row_count,
                                        row, row + 1);
    if (!part) return fail(std::move(part.error()));
    return RowPartPage{page_seq, KeptPage::of(std::move(part->column), static_cast<std::size_t>(part->first_row))};
}

}  // namespace

Result<const KeptPage*> SortedRun::keep_page(uint16_t column_id, uint64_t page_seq, bool beside) const {
    const ColumnPageHeader* entry = column(column_id);
    if (!entry) return fail(Error::column_not_found(fmt::format("column {}", column_id)));
    if (page_seq >= entry->pages.size()) return fail(Error::invalid_argument("page seq out of range"));
    const auto index = static_cast<std::size_t>(entry - directory_.data());
    auto keep = [&] {
        return memo_->page(index, page_seq).get([&] { return decode_kept_page(*this, *entry, page_seq); });
    };
    if (!beside || entry->pages[page_seq].row_count < kKeptBesideRows || !memo_->claim_first_page()) return keep();
    keep_beside(index, page_seq, std::nullopt);
    return keep();
}

Result<const KeptPage*> SortedRun::keep_page_for_row(uint16_t column_id, uint64_t page_seq, uint64_t row) const {
    const ColumnPageHeader* entry = column(column_id);
    if (!entry || page_seq >= entry->pages.size()) return kept_page(column_id, page_seq);
    const auto index = static_cast<std::size_t>(entry - directory_.data());
    const auto in_part = [&]() -> const KeptPage* {
        const RowPartPage* part = memo_->row_part(index).ready();
        return part != nullptr && part->page_seq == page_seq && part->kept.holds(row) ? &part->kept : nullptr;
    };
    if (const KeptPage* whole = memo_->page(index, page_seq).ready()) return whole;
    if (const KeptPage* part = in_part()) return part;
    const uint64_t rows = entry->pages[page_seq].row_count;
    if (rows < kKeptBesideRows || row >= rows || !memo_->claim_first_page()) return kept_page(column_id, page_seq);
    keep_beside(index, page_seq, std::optional<uint64_t>(row));
    if (const KeptPage* whole = memo_->page(index, page_seq).ready()) return whole;
    if (const KeptPage* part = in_part()) return part;
    // Not kept in part (it failed, or was kept whole meanwhile): as ever.
    return kept_page(column_id, page_seq);
}

void SortedRun::keep_beside(std::size_t index, uint64_t page_seq, std::optional<uint64_t> row) const {
    // Every page a point read of a row of this page reads: the stored
    // columns' read from their pages, and of the system columns the
    // timestamps unless the page holds one, the epochs unless one is
    // assigned or the page holds one, the deletion markers unless the run
    // holds none and the ids unless their places follow from the bounds.
    const auto read_by_point_reads = [&](uint16_t id) {
        switch (id) {
            case kCommitHlcColumn: return !page_single_commit_ts(page_seq).has_value();
            case kEpochColumn: return !assigned_epoch_.has_value() && !page_single_epoch(page_seq).has_value();
            case kDeletedColumn: return (header_.flags & kRunFlagUniqueRowIds) == 0;
            case kRowIdColumn: return !row_ids_consecutive(*this, page_seq);
            default: return !is_system_column(id) && page_native(id);
        }
    };
    std::vector<std::size_t> wanted{index};
    for (std::size_t other = 0; other < directory_.size(); ++other) {
        const uint16_t id = directory_[other].column_id;
        if (other != index && read_by_point_reads(id) && page_seq < directory_[other].pages.size() &&
            memo_->page(other, page_seq).ready() == nullptr) {
            wanted.push_back(other);
        }
    }
    // A page kept in part is kept beside its whole page's slot, which stays
    // empty: a reader of the whole page decodes it then. One whose layout
    // gave all its rows fills that slot. A page that fails keeps nothing.
    const auto keep = [&](std::size_t at) {
        MemoSlot<KeptPage>& whole = memo_->page(at, page_seq);
        if (!row) {
            (void)whole.get([&] { return decode_kept_page(*this, directory_[at], page_seq); });
            return;
        }
        auto part = decode_row_part(*this, directory_[at], page_seq, *row);
        if (!part) return;
        if (part->kept.first_row == 0 && part->kept.column.rows() == directory_[at].pages[page_seq].row_count) {
            (void)whole.get([&] { return Result<KeptPage>(std::move(part->kept)); });
        } else {
            (void)memo_->row_part(at).get([&] { return Result<RowPartPage>(std::move(*part)); });
        }
    };
    // The largest page (a text column's, nearly always) is the one the read
    // waits for: it is decoded here, where this thread's inflater and buffer
    // are already made, and the others as the scheduler's tasks, all done
    // before this returns. Its workers live on, their inflaters and buffers
    // made once, where a thread started for each page made them again and
    // took longer to start than a small page takes to decode; with no worker
    // free, this thread decodes them itself while it waits. The wait is
    // isolated: this thread runs none of the scheduler's other tasks, which
    // might ask for a page whose slot it holds. Whoever asks for a page that
    // failed, the caller among them, meets its refusal as before.
    const auto stored_len = [&](std::size_t at) { return directory_[at].pages[page_seq].compressed_len; };
    const std::size_t here =
        *std::max_element(wanted.begin(), wanted.end(),
                          [&](std::size_t a, std::size_t b) { return stored_len(a) < stored_len(b); });
    tbb::this_task_arena::isolate([&] {
        tbb::task_group beside;
        for (const std::size_t other : wanted) {
            if (other != here) beside.run([&keep, other] { keep(other); });
        }
        keep(here);
        beside.wait();
    });
}

Result<bool> SortedRun::page_ascending(uint16_t column_id, uint64_t page_seq) const {
    const ColumnPageHeader* entry = column(column_id);
    if (!entry) return fail(Error::column_not_found(fmt::format("column {}", column_id)));
    if (page_seq >= entry->pages.size()) return fail(Error::invalid_argument("page seq out of range"));
    const auto index = static_cast<std::size_t>(entry - directory_.data());
    auto judged = memo_->page_ascending(index, page_seq).get([&]() -> Result<bool> {
        auto page = PageCache::shared_page(*this, column_type(column_id), column_id, page_seq,
                                           entry->pages[page_seq].row_count);
        if (!page) return fail(std::move(page.error()));
        const auto* numbers = std::get_if<NativeInt64>(&(*page)->storage());
        if (numbers == nullptr) return false;
        for (std::size_t i = 0; i < numbers->data.size(); ++i) {
            if (!validity_bit(numbers->validity, i)) return false;
        }
        return std::is_sorted(numbers->data.begin(), numbers->data.end());
    });
    if (!judged) return fail(std::move(judged.error()));
    return **judged;
}

Result<std::optional<types::HlcTimestamp>> SortedRun::newest_commit_ts() const {
    using Newest = std::optional<types::HlcTimestamp>;
    const ColumnPageHeader* entry = column(kCommitHlcColumn);
    if (!entry) return Newest();
    auto found = memo_->newest_commit_ts().get([&]() -> Result<Newest> {
        Newest newest;
        for (std::size_t p = 0; p < entry->pages.size(); ++p) {
            // A page of one timestamp says it in its statistics, unread.
            if (const auto single = page_single_commit_ts(p)) {
                if (!newest || *single > *newest) newest = single;
                continue;
            }
            // Read once and dropped: neither kept in the memo nor offered to
            // the decoded-page cache, whose other pages it would push out.
            auto bytes = PageCache::read_page_bytes(*this, kCommitHlcColumn, p);
            if (!bytes) return fail(std::move(bytes.error()));
            auto page = decode_page_native(TypeId(TypeKind::Bytes), *bytes, entry->pages[p].row_count);
            if (!page) return fail(std::move(page.error()));
            const std::size_t rows = page->rows();
            for (std::size_t row = 0; row < rows; ++row) {
                const auto hlc = hlc_at(*page, row);
                if (hlc && (!newest || *hlc > *newest)) newest = hlc;
            }
        }
        return newest;
    });
    if (!found) return fail(std::move(found.error()));
    return **found;
}

bool SortedRun::known_to_reach_newest_commit(const types::HlcTimestamp& ts) const {
    const std::optional<types::HlcTimestamp>* newest = memo_->newest_commit_ts().ready();
    return newest != nullptr && (!*newest || **newest <= ts);
}

Result<std::vector<uint64_t>> SortedRun::page_row_counts() const {
    const ColumnPageHeader* ids = column(kRowIdColumn);
    if (!ids) return fail(Error::column_not_found(fmt::format("column {}", kRowIdColumn)));
    std::vector<uint64_t> counts;
    counts.reserve(ids->pages.size());
    for (const PageStat& page : ids->pages) counts.push_back(page.row_count);
    return counts;
}

}  // namespace rerazuder::core
