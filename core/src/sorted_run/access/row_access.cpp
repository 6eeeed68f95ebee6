/*
 * Reads rows of a run either cell by cell or through whole columns borrowed from the run. Single
 * cells come from a decoded page where reads_cell_from_page allows it, and otherwise from the
 * whole column by run-wide position. RunRowReader and row_id_summary use whole columns only,
 * matching the entries of one row by their shared position. Failures to load a column are returned
 * as errors, while short columns and values of an unexpected kind fall back to defaults.
 */
#include "core/src/sorted_run/access/row_access.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "core/src/sorted_run/access/cell_prefetch.h"
#include "core/src/sorted_run/commit_hlc_cell.h"

namespace rerazuder::core {
namespace {

// Zero stands for a position past the end as well as for a value that is not an Int64, so callers
// cannot tell these from a stored 0.
int64_t int_or_zero(const std::vector<Value>& values, uint64_t p) {
    return p < values.size() && values[p].kind() == ValueKind::Int64 ? values[p].as_int64() : 0;
}

}  // namespace

Result<std::optional<Value>> read_cell(const SortedRun& run, uint64_t position, uint64_t page, uint64_t index_in_page,
                                       uint16_t column_id) {
    if (!run.column(column_id)) return std::optional<Value>();
    if (reads_cell_from_page(run, column_id)) {
        auto decoded = run.decoded_page(column_id, page);
        if (!decoded) return fail(std::move(decoded.error()));
        // Absent only past the page's end: a null cell of a stored column is Null.
        if (index_in_page >= (*decoded)->rows()) return std::optional<Value>();
        return std::optional<Value>((*decoded)->get(static_cast<std::size_t>(index_in_page)).value_or(Value::null()));
    }
    // The whole column is indexed by the run-wide position; page and index_in_page play no part
    // here, so the caller must pass a correct position for such columns.
    auto values = run.column_values(column_id);
    if (!values) return fail(std::move(values.error()));
    if (position >= (*values)->size()) return std::optional<Value>();
    return std::optional<Value>((**values)[position]);
}

// Takes the same branches as read_cell, so that the memory asked for is what read_cell will touch.
// Only the fetch itself is a hint: obtaining the page or column can fail, and that error is
// returned. A missing column or a row past the end is a success that does nothing.
Result<void> prefetch_cell(const SortedRun& run, uint64_t position, uint64_t page, uint64_t index_in_page,
                           uint16_t column_id) {
    if (!run.column(column_id)) return {};
    if (reads_cell_from_page(run, column_id)) {
        auto decoded = run.decoded_page(column_id, page);
        if (!decoded) return fail(std::move(decoded.error()));
        const NativeColumn& column = **decoded;
        const auto row = static_cast<std::size_t>(index_in_page);
        if (row >= column.rows()) return {};
        const NativeArray<uint8_t>& validity = column.validity();
        // Validity holds one bit per row, eight to a byte: row 19 lies in byte 2.
        if (row / 8 < validity.size()) __builtin_prefetch(validity.data() + row / 8);
        std::visit(
            [&](const auto& storage) {
                using Storage = std::decay_t<decltype(storage)>;
                // Bytes have no fixed-size slot per row, so the row's offset is fetched instead;
                // the bytes it points to are not.
                if constexpr (std::is_same_v<Storage, NativeBytes>) {
                    __builtin_prefetch(storage.offsets.data() + row);
                } else {
                    __builtin_prefetch(storage.data.data() + row);
                }
            },
            column.storage());
        return {};
    }
    auto values = run.column_values(column_id);
    if (!values) return fail(std::move(values.error()));
    if (position < (*values)->size()) __builtin_prefetch((*values)->data() + position);
    return {};
}

// Gathers every column up front so that row() cannot fail. The reader keeps pointers to vectors
// the run owns and must not outlive it.
Result<RunRowReader> RunRowReader::over(const SortedRun& run) {
    RunRowReader reader;
    auto ids = run.column_values(kRowIdColumn);
    if (!ids) return fail(std::move(ids.error()));
    reader.ids_ = *ids;
    auto epochs = run.column_values(kEpochColumn);
    if (!epochs) return fail(std::move(epochs.error()));
    reader.epochs_ = *epochs;
    auto deleted = run.column_values(kDeletedColumn);
    if (!deleted) return fail(std::move(deleted.error()));
    reader.deleted_ = *deleted;
    if (run.column(kCommitHlcColumn)) {
        auto hlcs = run.column_values(kCommitHlcColumn);
        if (!hlcs) return fail(std::move(hlcs.error()));
        reader.hlcs_ = *hlcs;
    }
    reader.columns_.reserve(run.schema().columns.size());
    for (const RunColumnDef& def : run.schema().columns) {
        // Stays null when the run lacks the column; the entry is still added, so that row() gives
        // the column a cell.
        const std::vector<Value>* values = nullptr;
        if (run.column(def.id)) {
            auto read = run.column_values(def.id);
            if (!read) return fail(std::move(read.error()));
            values = *read;
        }
        reader.columns_.emplace_back(def.id, values);
    }
    return reader;
}

// Does no bounds check of its own: a position past the end yields row id 0, epoch 0, not deleted,
// and default cells rather than an error.
RowVersion RunRowReader::row(uint64_t position) const {
    RowVersion out;
    out.row.row_id = RowId{static_cast<uint64_t>(int_or_zero(*ids_, position))};
    out.row.committed_epoch = static_cast<uint64_t>(int_or_zero(*epochs_, position));
    const auto& flags = *deleted_;
    // A missing flag or one that is not a Bool counts as not deleted.
    out.row.deleted = position < flags.size() && flags[position].kind() == ValueKind::Bool && flags[position].as_bool();
    if (hlcs_ != nullptr && position < hlcs_->size()) out.commit_ts = hlc_from_value((*hlcs_)[position]);
    for (const auto& [column_id, values] : columns_) {
        Value cell;
        if (values != nullptr && position < values->size()) cell = (*values)[position];
        out.row.columns.insert_or_assign(column_id, std::move(cell));
    }
    return out;
}

// Builds a reader over all columns for a single row, so a caller with many positions should keep
// one RunRowReader instead.
Result<RowVersion> row_at(const SortedRun& run, uint64_t position) {
    auto reader = RunRowReader::over(run);
    if (!reader) return fail(std::move(reader.error()));
    return reader->row(position);
}

// Versions of one id need not be adjacent, since each is looked up in the map; the result is
// ordered by row id as an unsigned number.
Result<std::map<uint64_t, RowIdSummary>> row_id_summary(const SortedRun& run) {
    auto ids = run.column_values(kRowIdColumn);
    if (!ids) return fail(std::move(ids.error()));
    auto epochs = run.column_values(kEpochColumn);
    if (!epochs) return fail(std::move(epochs.error()));
    // Stays empty when the run has no timestamp column, and every version below then counts as one
    // without a timestamp.
    std::vector<std::optional<types::HlcTimestamp>> hlcs;
    if (run.column(kCommitHlcColumn)) {
        auto values = run.column_values(kCommitHlcColumn);
        if (!values) return fail(std::move(values.error()));
        hlcs.reserve((*values)->size());
        for (const Value& v : **values) hlcs.push_back(hlc_from_value(v));
    }
    // The memo is node-based: entries stay put while others are added.
    const std::vector<Value>& id_values = **ids;
    const std::vector<Value>& epoch_values = **epochs;

    std::map<uint64_t, RowIdSummary> out;
    for (std::size_t p = 0; p < id_values.size(); ++p) {
        // A row without an integer id belongs to no summary and is skipped, whereas a missing
        // epoch only reads as 0.
        if (id_values[p].kind() != ValueKind::Int64) continue;
        const auto row_id = static_cast<uint64_t>(id_values[p].as_int64());
        const uint64_t epoch = p < epoch_values.size() && epoch_values[p].kind() == ValueKind::Int64
                                   ? static_cast<uint64_t>(epoch_values[p].as_int64())
                                   : 0;
        const std::optional<types::HlcTimestamp> hlc = p < hlcs.size() ? hlcs[p] : std::nullopt;
        // The first version must replace the default entry, not widen it: epochs 7, 5 and 9 give a
        // minimum of 5, but widening from the default 0 would leave it at 0.
        auto [it, first] = out.try_emplace(row_id);
        if (first) {
            it->second = RowIdSummary::of(epoch, hlc);
        } else {
            it->second.widen(epoch, hlc);
        }
    }
    return out;
}

// Versions may arrive in any order. Epochs always count, timestamps only where present: epoch 3
// without a timestamp, then epoch 8 with T, gives epochs 3 to 8, T as both timestamp bounds, and
// any_without_hlc set.
void RowIdSummary::widen(uint64_t epoch, const std::optional<types::HlcTimestamp>& hlc) {
    min_epoch = std::min(min_epoch, epoch);
    max_epoch = std::max(max_epoch, epoch);
    if (!hlc) {
        any_without_hlc = true;
        return;
    }
    // An unset bound means no timestamp has been seen yet, so the first one sets both.
    if (!min_hlc || *hlc < *min_hlc) min_hlc = hlc;
    if (!max_hlc || *hlc > *max_hlc) max_hlc = hlc;
}

}  // namespace rerazuder::core
