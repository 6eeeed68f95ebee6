#pragma once

// Row access over an opened run: its cells, rows and row-id summaries by
// position, a cursor over its row versions page by page, and a batch
// iterator that gathers selected rows of pages column by column. A cursor
// or iterator belongs to one reader and holds the run by reference.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/memtable/row_version.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/type_id.h"
#include "core/src/value.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

// Whether read_cell reads the column's cell from its decoded page alone,
// so that the row's position in the run is not needed (and a caller that
// knows only the page and the index need not work it out).
inline bool reads_cell_from_page(const SortedRun& run, uint16_t column_id) {
    if (!run.column(column_id)) return true;
    return run.page_native(column_id) && !(column_id == kEpochColumn && run.assigned_epoch());
}

// The run-wide position of row `index` of page `page`, from the row-id
// column's page sizes.
Result<uint64_t> run_position(const SortedRun& run, uint64_t page, uint64_t index);

// Absent when the run lacks the column or the position is past its end.
Result<std::optional<Value>> read_cell(const SortedRun& run, uint64_t position, uint64_t page, uint64_t index_in_page,
                                       uint16_t column_id);
// Every schema column gets a cell (Null where the run has none).
Result<RowVersion> row_at(const SortedRun& run, uint64_t position);

// row_at for many positions: the run's whole columns are taken from its memo
// once, not once per row.
class RunRowReader {
public:
    static Result<RunRowReader> over(const SortedRun& run);
    RowVersion row(uint64_t position) const;

private:
    RunRowReader() = default;

    const std::vector<Value>* ids_ = nullptr;
    const std::vector<Value>* epochs_ = nullptr;
    const std::vector<Value>* deleted_ = nullptr;
    const std::vector<Value>* hlcs_ = nullptr;  // none without the column
    std::vector<std::pair<uint16_t, const std::vector<Value>*>> columns_;  // none: the run lacks it
};

// What a run holds of one row id across its versions.
struct RowIdSummary {
    std::optional<types::HlcTimestamp> min_hlc;
    std::optional<types::HlcTimestamp> max_hlc;
    uint64_t min_epoch = 0;
    uint64_t max_epoch = 0;
    bool any_without_hlc = false;

    // The summary of one version; widen() takes each further version in.
    static RowIdSummary of(uint64_t epoch, const std::optional<types::HlcTimestamp>& hlc) {
        return RowIdSummary{hlc, hlc, epoch, epoch, !hlc};
    }
    void widen(uint64_t epoch, const std::optional<types::HlcTimestamp>& hlc);

    bool operator==(const RowIdSummary&) const = default;
};

Result<std::map<uint64_t, RowIdSummary>> row_id_summary(const SortedRun& run);

struct RunVersion {
    std::optional<types::HlcTimestamp> commit_hlc;
    uint64_t row_id = 0;
    uint64_t epoch = 0;
    uint64_t page = 0;
    uint64_t index = 0;  // within the page
    bool deleted = false;

    bool operator==(const RunVersion&) const = default;
};

class RunVersionCursor {
public:
    // Commit timestamps are decoded only when `with_hlc` asks for them.
    RunVersionCursor(const SortedRun& run, bool with_hlc);

    // The next version, none at the end. Polls the scope once a page and
    // every 256 rows.
    Result<std::optional<RunVersion>> next(const CancellationScope* scope);
    // The whole row of a version this cursor yielded; a page's schema columns
    // are decoded once however many of its rows are asked for.
    Result<RowVersion> row(const RunVersion& version, const CancellationScope* scope);

private:
    Result<bool> load_page(uint64_t page);

    const SortedRun* run_;
    bool with_hlc_;
    std::optional<Error> setup_error_;
    std::vector<uint64_t> page_rows_;
    uint64_t page_ = 0;
    uint64_t index_ = 0;
    bool loaded_ = false;
    std::vector<int64_t> row_ids_;
    std::vector<int64_t> epochs_;
    std::vector<uint8_t> deleted_;
    std::vector<std::optional<types::HlcTimestamp>> hlcs_;
    std::optional<uint64_t> cached_page_;
    std::vector<std::pair<uint16_t, NativeColumn>> cached_columns_;
    // The columns without a native form, as the run keeps them whole, and
    // the cached page's first row's position in the run.
    std::vector<std::pair<uint16_t, const std::vector<Value>*>> cached_values_;
    uint64_t page_start_ = 0;
};

struct ProjectedColumn {
    uint16_t column_id = 0;
    TypeId type{TypeKind::Bytes};
};

struct PageSelection {
    uint64_t page = 0;
    std::vector<std::size_t> positions;  // within the page
};

class RunBatchIter {
public:
    RunBatchIter(const SortedRun& run, std::vector<ProjectedColumn> projection, std::vector<PageSelection> selections,
                 bool final_batch = false, std::optional<std::vector<NativeColumn>> stored_final = std::nullopt);

    // One native column per projected column, in projection order; a column
    // the run lacks comes back all null. After the selections the final batch
    // (when asked for) is handed out once, then none.
    Result<std::optional<std::vector<NativeColumn>>> next();

private:
    const SortedRun* run_;
    std::vector<ProjectedColumn> projection_;
    std::vector<PageSelection> selections_;
    std::size_t next_ = 0;
    bool final_batch_;
    std::optional<std::vector<NativeColumn>> stored_final_;
};

}  // namespace rerazuder::core
