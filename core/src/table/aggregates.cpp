#include "core/src/table/aggregates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/src/execution/clock.h"
#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/memtable/cell_prefetch.h"
#include "core/src/memtable/tree_walk.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/table/column_reads.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/conditions.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

Result<AggregateValue> aggregate_visible_rows(const TableEngine& table, const ConditionResolver& resolver,
                                              const std::vector<QueryCondition>& conditions,
                                              std::optional<uint16_t> column_id, AggregateFunction function,
                                              const SnapshotStamp& at, const CancellationScope* scope) {
    if (scope != nullptr) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    // The in-memory rows are folded where they lie, not copied out.
    auto rows = collect_visible_row_refs(table, at, unix_nanos_now(), scope);
    if (!rows) return fail(std::move(rows.error()));
    if (scope != nullptr) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    auto sets = resolve_scored_conditions(table, resolver, conditions, at);
    if (!sets) return fail(std::move(sets.error()));
    return aggregate_rows(std::span<const Row* const>(rows->rows), conditions, *sets, column_id, function,
                          table.schema(), scope);
}

}  // namespace rerazuder::core

namespace rerazuder::core {

namespace {

class CursorBatches final : public NativeBatchSource {
public:
    explicit CursorBatches(std::unique_ptr<ScanCursor> cursor)
        : cursor_(std::move(cursor)), total_(cursor_->remaining_rows()) {}

    Result<std::optional<std::vector<NativeColumn>>> next_batch() override { return cursor_->next_batch(); }
    uint64_t total_rows() const override { return total_; }

private:
    std::unique_ptr<ScanCursor> cursor_;
    uint64_t total_;
};

// A key range's rows in memory as one batch of their projected cells,
// gathered where the versions lie.
class VersionBatches final : public NativeBatchSource {
public:
    // The versions are borrowed for the source's lifetime.
    VersionBatches(std::span<const InMemoryVersion> versions, std::span<const ProjectedColumn> projection)
        : versions_(versions), projection_(projection.begin(), projection.end()) {}

    Result<std::optional<std::vector<NativeColumn>>> next_batch() override {
        if (handed_over_) return std::optional<std::vector<NativeColumn>>();
        handed_over_ = true;
        RowColumnsGather gather(projection_, versions_.size());
        // Short spans, the cells of the next one asked for before this one
        // is read: the versions' cells lie apart, and their misses overlap.
        constexpr std::size_t kSpan = 16;
        std::array<const Row*, kSpan> rows{};
        for (std::size_t start = 0; start < versions_.size(); start += kSpan) {
            const std::size_t n = std::min(kSpan, versions_.size() - start);
            const std::size_t ahead = std::min(versions_.size(), start + n + kSpan);
            for (std::size_t i = start + n; i < ahead; ++i) prefetch_cells(versions_[i].version->row);
            for (std::size_t i = 0; i < n; ++i) rows[i] = &versions_[start + i].version->row;
            gather.append(std::span<const Row* const>(rows.data(), n));
        }
        return std::optional<std::vector<NativeColumn>>(std::move(gather).finish());
    }
    uint64_t total_rows() const override { return versions_.size(); }

private:
    std::span<const InMemoryVersion> versions_;
    std::vector<ProjectedColumn> projection_;
    bool handed_over_ = false;
};

// The selected rows of a run, the pages that hold them read column by column.
class SelectionBatches final : public NativeBatchSource {
public:
    SelectionBatches(std::shared_ptr<const SortedRun> run, const RunSelection& selection,
                     std::span<const ProjectedColumn> projection)
        : run_(std::move(run)),
          rows_(selection.row_ids.size()),
          batches_(*run_, std::vector<ProjectedColumn>(projection.begin(), projection.end()), selection.pages) {}

    Result<std::optional<std::vector<NativeColumn>>> next_batch() override { return batches_.next(); }
    uint64_t total_rows() const override { return rows_; }

private:
    std::shared_ptr<const SortedRun> run_;  // the iterator holds it by reference
    uint64_t rows_;
    RunBatchIter batches_;
};

}  // namespace

Result<bool> TableDirectAggregates::resolve_key_range(const SnapshotStamp& at,
                                                      std::span<const QueryCondition> conditions) {
    const auto* range = conditions.size() == 1 ? std::get_if<QueryCondition::Range>(&conditions.front().condition)
                                               : nullptr;
    if (range == nullptr) return false;
    const bool same = resolved_range_ && resolved_range_->column_id == range->column_id &&
                      resolved_range_->lo == range->lo && resolved_range_->hi == range->hi &&
                      resolved_at_.epoch == at.epoch && resolved_at_.ts == at.ts;
    if (!same) {
        // A lone key range over a table held in the memtable alone: only the
        // range's versions, found through the memtable's key order; over a
        // table that is its one run, only the run's pages holding the range.
        resolved_range_.reset();
        resolved_versions_.reset();
        resolved_run_.reset();
        auto versions = resolver_.memtable_key_range_versions(table_, conditions.front(), at);
        if (!versions) return fail(std::move(versions.error()));
        if (*versions) {
            resolved_versions_ = std::move(**versions);
        } else {
            auto selected = resolver_.single_run_range_selection(table_, conditions.front(), at);
            if (!selected) return fail(std::move(selected.error()));
            if (!*selected) return false;
            auto run = kept_table_run(table_, table_.files().run_refs.front().run_id);
            if (!run) return fail(std::move(run.error()));
            resolved_run_ = std::make_pair(std::move(*run), std::move(**selected));
        }
        resolved_range_ = *range;
        resolved_at_ = at;
    }
    return resolved_versions_ || resolved_run_;
}

Result<std::unique_ptr<NativeBatchSource>> TableDirectAggregates::key_range_batches(
    const SnapshotStamp& at, std::span<const ProjectedColumn> projection, std::span<const QueryCondition> conditions) {
    using Answer = std::unique_ptr<NativeBatchSource>;
    auto resolved = resolve_key_range(at, conditions);
    if (!resolved) return fail(std::move(resolved.error()));
    if (!*resolved) return Answer();
    if (resolved_versions_) return Answer(std::make_unique<VersionBatches>(*resolved_versions_, projection));
    if (resolved_run_) {
        return Answer(std::make_unique<SelectionBatches>(resolved_run_->first, resolved_run_->second, projection));
    }
    return Answer();
}

Result<std::optional<uint64_t>> TableDirectAggregates::fold_int64_key_range(const SnapshotStamp& at,
                                                                          std::span<const QueryCondition> conditions,
                                                                          std::span<const uint16_t> column_ids,
                                                                          std::span<Int64Fold> folds,
                                                                          const CancellationScope* scope) {
    if (conditions.size() != 1 || !std::holds_alternative<QueryCondition::Range>(conditions.front().condition)) {
        return std::optional<uint64_t>();
    }
    return resolver_.memtable_key_range_folds(table_, conditions.front(), at, scope, column_ids, folds);
}

Result<bool> TableDirectAggregates::reads_key_range(const SnapshotStamp& at,
                                                    std::span<const QueryCondition> conditions) {
    return resolve_key_range(at, conditions);
}

bool TableDirectAggregates::has_unflushed_rows() const { return in_memory_version_count(table_) != 0; }

Result<std::optional<std::map<uint16_t, SingleRunColumnStats>>> TableDirectAggregates::scan_single_run_direct(
    const SnapshotStamp& at, std::span<const uint16_t> column_ids) {
    using Answer = std::optional<std::map<uint16_t, SingleRunColumnStats>>;
    if (table_.files().run_refs.size() != 1 || table_.files().run_refs.front().epoch_created > at.epoch) return Answer();
    return run_column_statistics(table_, column_ids);
}

Result<std::unique_ptr<NativeBatchSource>> TableDirectAggregates::scan_batches_direct(
    const SnapshotStamp& at, std::span<const ProjectedColumn> projection, std::span<const QueryCondition> conditions) {
    if (auto ranged = key_range_batches(at, projection, conditions); !ranged || *ranged) return ranged;
    auto cursor = core::scan_batches_direct(table_, resolver_, at,
                                            std::vector<ProjectedColumn>(projection.begin(), projection.end()),
                                            std::vector<QueryCondition>(conditions.begin(), conditions.end()));
    if (!cursor) return fail(std::move(cursor.error()));
    if (!*cursor) return std::unique_ptr<NativeBatchSource>();
    return std::unique_ptr<NativeBatchSource>(std::make_unique<CursorBatches>(std::move(**cursor)));
}

Result<void> TableDirectAggregates::visit_matching_rows(const SnapshotStamp& at,
                                                       std::span<const QueryCondition> conditions,
                                                       const CancellationScope* scope,
                                                       const MatchingRowVisitor& visit) {
    const std::vector<QueryCondition> list(conditions.begin(), conditions.end());
    auto sets = resolve_scored_conditions(table_, resolver_, list, at);
    if (!sets) return fail(std::move(sets.error()));
    // The rows come a block at a time rather than as a list of every row:
    // with the block in hand the rows and cells a few places ahead are asked
    // for early, so the misses of rows lying apart in memory overlap.
    constexpr std::size_t kRowsAhead = 16;
    constexpr std::size_t kCellsAhead = 8;
    std::size_t seen = 0;
    auto visited = scan_visible_row_blocks(
        table_, at, unix_nanos_now(), scope, [&](std::span<const Row* const> refs) -> Result<void> {
            for (std::size_t i = 0; i < refs.size(); ++i, ++seen) {
                if (auto live = cancellation_status(scope, seen); !live) return fail(std::move(live.error()));
                if (i + kRowsAhead < refs.size()) __builtin_prefetch(refs[i + kRowsAhead]);
                // Every line of the cells: the folded cell may lie past the first.
                if (i + kCellsAhead < refs.size() && !refs[i + kCellsAhead]->columns.empty()) {
                    const ColumnMap& ahead = refs[i + kCellsAhead]->columns;
                    const auto* first = reinterpret_cast<const char*>(&*ahead.begin());
                    const std::size_t bytes = ahead.size() * sizeof(ColumnMap::value_type);
                    for (std::size_t at = 0; at < bytes; at += 64) __builtin_prefetch(first + at);
                }
                const Row& row = *refs[i];
                const bool passes =
                    std::all_of(list.begin(), list.end(),
                                [&](const QueryCondition& c) { return c.matches_row(row.columns, table_.schema()); }) &&
                    std::all_of(sets->begin(), sets->end(),
                                [&](const RowIdSet& set) { return set.contains(row.row_id.value); });
                if (passes) visit(row);
            }
            return {};
        });
    if (!visited) return fail(std::move(visited.error()));
    return {};
}

Result<std::optional<Int64Fold>> TableDirectAggregates::fold_int64_in_place(const SnapshotStamp& at,
                                                                            std::span<const QueryCondition> conditions,
                                                                            uint16_t column_id,
                                                                            const CancellationScope* scope) {
    using Answer = std::optional<Int64Fold>;
    Int64Fold fold;
    if (!conditions.empty()) {
        // A lone key range whose versions the memtable named: folded where
        // they lie, each one's cells asked for a few places ahead.
        auto ranged = resolve_key_range(at, conditions);
        if (!ranged) return fail(std::move(ranged.error()));
        if (!*ranged || !resolved_versions_) return Answer();
        constexpr std::size_t kCellsAhead = 8;
        const std::vector<InMemoryVersion>& versions = *resolved_versions_;
        for (std::size_t i = 0; i < versions.size(); ++i) {
            if (auto live = cancellation_status(scope, i); !live) return fail(std::move(live.error()));
            if (i + kCellsAhead < versions.size()) prefetch_cells(versions[i + kCellsAhead].version->row);
            fold_int64_cell(fold, versions[i].version->row, column_id);
        }
        return Answer(fold);
    }
    const auto& memory = table_.memory();
    if (table_.counters().ttl || !table_.files().run_refs.empty() || mutable_run_len(memory.mutable_run) != 0 ||
        !memory.memtable.frozen->empty()) {
        return Answer();
    }
    auto walked = each_newest_visible_in_tree(memory.memtable.active.root, at, 0, scope,
                                              [&](const RowVersion& newest) -> Result<bool> {
                                                  if (!newest.row.deleted) fold_int64_cell(fold, newest.row, column_id);
                                                  return true;
                                              });
    if (!walked) return fail(std::move(walked.error()));
    return Answer(fold);
}

}  // namespace rerazuder::core

namespace rerazuder::core {

Result<std::optional<uint64_t>> bitmap_distinct_count(TableEngine& table, const TableIndexMaintenance& maintenance,
                                                      const ConditionIndexProbes& probes, uint16_t column_id) {
    using Answer = std::optional<uint64_t>;
    if (!index::declares_bitmap_index(table.schema(), column_id)) return Answer();
    if (!reads_from_single_run(table)) return Answer();
    if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    auto run = kept_table_run(table, table.mutable_files(table_internal).run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    // Older versions or tombstones in the run would make its keys more than
    // the live rows' values.
    if (table.mutable_counters(table_internal).row_count != (*run)->header().row_count) return Answer();
    auto keys = probes.bitmap_keys(table, column_id);
    if (!keys) return fail(std::move(keys.error()));
    const bool has_null_key = std::any_of(keys->begin(), keys->end(), [](const KeyBytes& key) { return key.empty(); });
    return Answer(keys->size() - (has_null_key ? 1 : 0));
}

}  // namespace rerazuder::core

namespace rerazuder::core {

namespace {

Result<void> refill_sample(TableEngine& table, const SnapshotStamp& at, int64_t now) {
    auto rows = collect_visible_rows(table, at, now);
    if (!rows) return fail(std::move(rows.error()));
    table.mutable_changes(table_internal).sample.refill(*rows);
    return {};
}

// Every version, however new, is visible here.
SnapshotStamp unbounded_read_point() {
    return {{std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint32_t>::max(),
             std::numeric_limits<uint32_t>::max()},
            std::numeric_limits<uint64_t>::max()};
}

std::optional<double> numeric_cell(const Row& row, uint16_t column_id) {
    auto cell = row.columns.find(column_id);
    if (cell == row.columns.end()) return std::nullopt;
    if (cell->second.kind() == ValueKind::Int64) return static_cast<double>(cell->second.as_int64());
    if (cell->second.kind() == ValueKind::Float64) return cell->second.as_float64();
    return std::nullopt;
}

double mean_of(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// The sample variance (n - 1 in the denominator); at least two values.
double variance_of(const std::vector<double>& values, double mean) {
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    return squares / static_cast<double>(values.size() - 1);
}

}  // namespace

Result<std::optional<ApproxAggregateResult>> approximate_aggregate(TableEngine& table,
                                                                   const ConditionResolver& resolver,
                                                                   const std::vector<QueryCondition>& conditions,
                                                                   std::optional<uint16_t> column_id,
                                                                   ApproxAggregateKind kind, double z,
                                                                   const SnapshotStamp& at, int64_t now) {
    using Answer = std::optional<ApproxAggregateResult>;
    if (!table.mutable_changes(table_internal).sample.complete()) {
        if (auto refilled = refill_sample(table, at, now); !refilled) return fail(std::move(refilled.error()));
    }
    const uint64_t population = table.mutable_counters(table_internal).row_count;
    if (table.mutable_changes(table_internal).sample.reservoir().row_ids.empty()) return Answer();

    // A row id offered again by an update is sampled once: read twice it
    // would be counted twice.
    const std::vector<uint64_t> sampled = sort_dedup_u64(table.mutable_changes(table_internal).sample.reservoir().row_ids);
    SnapshotStamp read_at = at;
    auto rows = fetch_rows(table, sampled, read_at, now);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) {
        // The sampled rows may all be newer than the read point.
        read_at = unbounded_read_point();
        rows = fetch_rows(table, sampled, read_at, now);
        if (!rows) return fail(std::move(rows.error()));
        if (rows->empty()) return Answer();
    }
    auto sets = resolve_scored_conditions(table, resolver, conditions, read_at);
    if (!sets) return fail(std::move(sets.error()));
    if (kind != ApproxAggregateKind::Count && !column_id) return Answer();

    // Each live sampled row: whether it passes, and its value when it has one.
    std::vector<std::optional<double>> values;
    uint64_t passing_rows = 0;
    values.reserve(rows->size());
    for (const Row& row : *rows) {
        bool passes = std::all_of(conditions.begin(), conditions.end(), [&](const QueryCondition& condition) {
            return condition.matches_row(row.columns, table.schema());
        });
        passes = passes && std::all_of(sets->begin(), sets->end(),
                                       [&](const RowIdSet& set) { return set.contains(row.row_id.value); });
        if (!passes) {
            values.push_back(std::nullopt);
            continue;
        }
        ++passing_rows;
        values.push_back(column_id ? numeric_cell(row, *column_id) : std::optional<double>(0.0));
    }

    ApproxAggregateResult out;
    out.n_population = population;
    out.n_sample_live = rows->size();
    const auto n = static_cast<double>(out.n_sample_live);
    const auto big_n = static_cast<double>(population);
    const double f = population == 0 ? 0.0 : std::max(1.0 - n / big_n, 0.0);
    double half = 0;
    switch (kind) {
        case ApproxAggregateKind::Count: {
            out.n_passing = passing_rows;
            const double p = static_cast<double>(passing_rows) / n;
            out.point = p * big_n;
            if (out.n_sample_live > 1) half = z * std::sqrt(f * (1 - p) * big_n * big_n * p / n);
            break;
        }
        case ApproxAggregateKind::Sum: {
            std::vector<double> xs;
            xs.reserve(values.size());
            for (const auto& v : values) {
                xs.push_back(v.value_or(0.0));
                if (v) ++out.n_passing;
            }
            const double mean = mean_of(xs);
            out.point = mean * big_n;
            if (xs.size() > 1) half = z * std::sqrt(f * big_n * big_n * variance_of(xs, mean) / n);
            break;
        }
        case ApproxAggregateKind::Avg: {
            std::vector<double> xs;
            for (const auto& v : values) {
                if (v) xs.push_back(*v);
            }
            out.n_passing = xs.size();
            if (xs.empty()) return Answer(out);
            out.point = mean_of(xs);
            if (xs.size() > 1) {
                const double m = static_cast<double>(xs.size());
                half = std::sqrt(f) * z * std::sqrt(variance_of(xs, out.point)) / std::sqrt(m);
            }
            break;
        }
    }
    out.ci_low = out.point - half;
    out.ci_high = out.point + half;
    return Answer(out);
}

}  // namespace rerazuder::core
