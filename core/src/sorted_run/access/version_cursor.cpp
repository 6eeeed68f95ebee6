/*
 * Walks all versions in a run one page at a time and builds a full row for a version when asked.
 * next() decodes just the system columns of the current page and hands out small RunVersion
 * records; row() takes such a record and decodes the user columns of its page, which it keeps for
 * further rows of that page. The two keep separate page state, so row() may be given a version
 * from a page next() has already left.
 */
#include <fmt/format.h>

#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/commit_hlc_cell.h"
#include "core/src/sorted_run/page_cache.h"

namespace rerazuder::core {
namespace {

constexpr uint64_t kRowPollInterval = 256;
constexpr std::size_t kColumnPollInterval = 16;

}  // namespace

RunVersionCursor::RunVersionCursor(const SortedRun& run, bool with_hlc) : run_(&run), with_hlc_(with_hlc) {
    auto counts = run.page_row_counts();
    if (counts) {
        page_rows_ = std::move(*counts);
    } else {
        // A constructor can't return a Result, so the error is held here and reported by each
        // later call to next() or row().
        setup_error_ = std::move(counts.error());
    }
}

Result<bool> RunVersionCursor::load_page(uint64_t page) {
    const uint64_t rows = page_rows_[page];
    auto ids = PageCache::decode_pages(*run_, TypeId(TypeKind::Int64), kRowIdColumn, page, rows);
    if (!ids) return fail(std::move(ids.error()));
    const auto* id_data = std::get_if<NativeInt64>(&ids->storage());
    if (!id_data) return fail(Error::invalid_argument("sys row_id not int64"));
    row_ids_.assign(id_data->data.begin(), id_data->data.end());
    if (run_->assigned_epoch()) {
        // A commit's run takes its epoch from the assignment: the same value is filled in for
        // every row and the epoch column is not read.
        epochs_.assign(rows, static_cast<int64_t>(*run_->assigned_epoch()));
    } else {
        auto epochs = PageCache::decode_pages(*run_, TypeId(TypeKind::Int64), kEpochColumn, page, rows);
        if (!epochs) return fail(std::move(epochs.error()));
        const auto* epoch_data = std::get_if<NativeInt64>(&epochs->storage());
        if (!epoch_data) return fail(Error::invalid_argument("sys epoch not int64"));
        epochs_.assign(epoch_data->data.begin(), epoch_data->data.end());
    }
    auto deleted = PageCache::decode_pages(*run_, TypeId(TypeKind::Bool), kDeletedColumn, page, rows);
    if (!deleted) return fail(std::move(deleted.error()));
    const auto* deleted_data = std::get_if<NativeBool>(&deleted->storage());
    if (!deleted_data) return fail(Error::invalid_argument("sys deleted not bool"));
    deleted_.assign(deleted_data->data.begin(), deleted_data->data.end());
    // Cleared even when no timestamps are wanted, so that next() can't pair this page's rows with
    // those of an earlier page.
    hlcs_.clear();
    if (with_hlc_ && run_->column(kCommitHlcColumn)) {
        auto hlcs = PageCache::decode_pages(*run_, TypeId(TypeKind::Bytes), kCommitHlcColumn, page, rows);
        if (!hlcs) return fail(std::move(hlcs.error()));
        hlcs_ = hlcs_of(*hlcs);
    }
    // A page whose system columns are shorter than its row count is cut to
    // what every column holds rather than read past an end.
    const std::size_t usable = std::min({row_ids_.size(), epochs_.size(), deleted_.size(), std::size_t(rows)});
    // The cut count replaces the header's in page_rows_, and next() uses it as the page's end.
    // Columns of 100, 100 and 98 entries in a 100-row page leave 98 rows.
    page_rows_[page] = usable;
    index_ = 0;
    loaded_ = true;
    return true;
}

Result<std::optional<RunVersion>> RunVersionCursor::next(const CancellationScope* scope) {
    if (setup_error_) return fail(*setup_error_);
    if (loaded_ && index_ >= page_rows_[page_]) {
        ++page_;
        loaded_ = false;
    }
    while (!loaded_) {
        if (page_ >= page_rows_.size()) return std::optional<RunVersion>();
        // Polled before each page, empty ones included, so a long stretch of empty pages can still
        // be cancelled.
        if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
        if (page_rows_[page_] == 0) {
            ++page_;
            continue;
        }
        auto loaded = load_page(page_);
        // loaded_ is still false and page_ unchanged after an error, so another call tries the
        // same page again.
        if (!loaded) return fail(std::move(loaded.error()));
        // load_page may have cut the page to nothing; without this second test the code below
        // would index empty vectors.
        if (page_rows_[page_] == 0) {
            loaded_ = false;
            ++page_;
        }
    }
    // Index 0 is left out because the loop above has just polled before loading the page.
    if (index_ % kRowPollInterval == 0 && index_ != 0) {
        if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
    }
    const std::size_t i = static_cast<std::size_t>(index_);
    RunVersion v;
    v.commit_hlc = i < hlcs_.size() ? hlcs_[i] : std::nullopt;
    v.row_id = static_cast<uint64_t>(row_ids_[i]);
    v.epoch = static_cast<uint64_t>(epochs_[i]);
    v.page = page_;
    v.index = index_;
    v.deleted = deleted_[i] != 0;
    ++index_;
    return std::optional<RunVersion>(v);
}

Result<RowVersion> RunVersionCursor::row(const RunVersion& version, const CancellationScope* scope) {
    if (setup_error_) return fail(*setup_error_);
    if (version.page >= page_rows_.size()) return fail(Error::invalid_argument("page seq out of range"));
    // Taken from the column header, not from page_rows_, which load_page may have lowered: the
    // decoder is asked for the page's full row count.
    const uint64_t rows = run_->column(kRowIdColumn)->pages[version.page].row_count;
    if (cached_page_ != version.page) {
        // The marker is dropped before refilling and set only once every column is in. A
        // cancellation or error halfway then leaves no half-filled page that a later call would
        // take as complete.
        cached_page_.reset();
        cached_columns_.clear();
        cached_values_.clear();
        const auto& columns = run_->schema().columns;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c % kColumnPollInterval == 0) {
                if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
            }
            const RunColumnDef& def = columns[c];
            if (!run_->column(def.id)) {
                // A schema column this run does not store reads as null in every row.
                cached_columns_.emplace_back(def.id, NativeColumn::all_null(native_kind_of(def.ty), rows));
                continue;
            }
            // A type without a native form (an embedding, a decimal) is read
            // from the run's whole column, decoded once while the run is
            // open: asking its page of the native decoder would inflate the
            // page for every row only to be refused.
            if (!run_->page_native(def.id)) {
                auto values = run_->column_values(def.id);
                if (!values) return fail(std::move(values.error()));
                cached_values_.emplace_back(def.id, *values);
                continue;
            }
            auto page = PageCache::decode_pages(*run_, def.ty, def.id, version.page, rows);
            // A damaged page fails cell by cell as well.
            if (!page) return read_row_at(*run_, version.page, version.index);
            cached_columns_.emplace_back(def.id, std::move(*page));
        }
        auto start = run_position(*run_, version.page, 0);
        if (!start) return fail(std::move(start.error()));
        page_start_ = *start;
        cached_page_ = version.page;
    }
    RowVersion out;
    out.row.columns = row_from_columns(cached_columns_, static_cast<std::size_t>(version.index));
    // The values in cached_values_ cover the whole run, so they need a run position: index 5 in a
    // page starting at 200 reads entry 205.
    const uint64_t position = page_start_ + version.index;
    for (const auto& [column_id, values] : cached_values_) {
        out.row.columns.insert_or_assign(column_id, position < values->size() ? (*values)[position] : Value::null());
    }
    out.row.row_id = RowId{version.row_id};
    out.row.committed_epoch = version.epoch;
    out.row.deleted = version.deleted;
    out.commit_ts = version.commit_hlc;
    // A cursor made without with_hlc hands out versions with no timestamp, so it is looked up here
    // for the rows that are actually built.
    if (!out.commit_ts && run_->column(kCommitHlcColumn)) {
        // An unreadable timestamp page leaves the row without a timestamp.
        auto hlcs = PageCache::decode_pages(*run_, TypeId(TypeKind::Bytes), kCommitHlcColumn, version.page, rows);
        if (hlcs) out.commit_ts = hlc_from_cell(hlcs->get(static_cast<std::size_t>(version.index)));
    }
    return out;
}

}  // namespace rerazuder::core
