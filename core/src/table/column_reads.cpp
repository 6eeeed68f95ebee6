#include "core/src/table/column_reads.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/table/point_reads.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

namespace {

// The ratio of a run's rows to requested ids below which one pass over the
// run is cheaper than a look-up per id.
constexpr uint64_t kPointReadRatio = 24;

Result<RowValues> read_by_point_reads(SortedRun& run, std::span<const uint64_t> row_ids, uint16_t column_id,
                                      const SnapshotStamp& at) {
    RowValues out;
    out.reserve(row_ids.size());
    for (uint64_t id : row_ids) {
        auto probe = probe_value(run, id, at, column_id);
        if (!probe) return fail(std::move(probe.error()));
        if (!*probe || (*probe)->version.deleted) continue;
        out.emplace_back(id, (*probe)->value ? std::move(*(*probe)->value) : Value::null());
    }
    return out;
}

Result<RowValues> read_by_run_scan(const SortedRun& run, std::span<const uint64_t> row_ids, uint16_t column_id,
                                   const SnapshotStamp& at) {
    auto scan = scan_run(run, at);
    if (!scan) return fail(std::move(scan.error()));
    std::vector<std::pair<uint64_t, uint64_t>> found;  // row id, position
    found.reserve(row_ids.size());
    for (uint64_t id : row_ids) {
        auto it = std::lower_bound(scan->row_ids.begin(), scan->row_ids.end(), id);
        if (it == scan->row_ids.end() || *it != id) continue;
        found.emplace_back(id, scan->positions[static_cast<std::size_t>(it - scan->row_ids.begin())]);
    }
    RowValues out;
    if (found.empty()) return out;
    auto column = PageCache::read_column_cached(run, column_id);
    if (!column) return fail(std::move(column.error()));
    out.reserve(found.size());
    for (const auto& [id, position] : found) {
        auto value = column->get(static_cast<std::size_t>(position));
        out.emplace_back(id, value ? std::move(*value) : Value::null());
    }
    return out;
}

Result<RowValues> read_through_rows(const TableEngine& table, const std::vector<uint64_t>& row_ids, uint16_t column_id,
                                    const SnapshotStamp& at, int64_t now) {
    auto rows = fetch_rows(table, row_ids, at, now);
    if (!rows) return fail(std::move(rows.error()));
    // A row written before its schema gained the column holds no cell for
    // it: it reads as Null, as from a run that lacks the column.
    const bool in_schema = table.schema().find_column(column_id) != nullptr;
    RowValues out;
    out.reserve(rows->size());
    for (Row& row : *rows) {
        auto cell = row.columns.find(column_id);
        if (cell != row.columns.end()) {
            out.emplace_back(row.row_id.value, std::move(cell->second));
        } else if (in_schema) {
            out.emplace_back(row.row_id.value, Value::null());
        }
    }
    return out;
}

}  // namespace

Result<RowValues> read_column_for_row_ids(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                          uint16_t column_id, const SnapshotStamp& at, int64_t now) {
    if (!reads_from_single_run(table)) {
        return read_through_rows(table, row_ids, column_id, at, now);
    }
    auto run = open_table_run(table, table.files().run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    if (kPointReadRatio * static_cast<uint64_t>(row_ids.size()) < run->header().row_count) {
        return read_by_point_reads(*run, row_ids, column_id, at);
    }
    return read_by_run_scan(*run, row_ids, column_id, at);
}

Result<RowValues> read_column_for_row_ids_budgeted(const TableEngine& table, const std::vector<uint64_t>& row_ids,
                                                   uint16_t column_id, const SnapshotStamp& at, int64_t now,
                                                   const AiQueryBudget* budget) {
    if (budget == nullptr) return read_column_for_row_ids(table, row_ids, column_id, at, now);
    RowValues out;
    for (std::size_t start = 0; start < row_ids.size(); start += kColumnReadChunk) {
        if (auto r = scored_query_check(*budget); !r) return fail(std::move(r.error()));
        const std::size_t end = std::min(row_ids.size(), start + kColumnReadChunk);
        const std::vector<uint64_t> chunk(row_ids.begin() + static_cast<std::ptrdiff_t>(start),
                                          row_ids.begin() + static_cast<std::ptrdiff_t>(end));
        auto values = read_column_for_row_ids(table, chunk, column_id, at, now);
        if (!values) return fail(std::move(values.error()));
        std::move(values->begin(), values->end(), std::back_inserter(out));
    }
    return out;
}

}  // namespace rerazuder::core
