/*
 * Estimates an aggregate in two passes over the sampled rows. The first pass reads the rows,
 * applies the conditions and records one optional number per live row. The second turns those
 * numbers into a point and a half width by the formula for the requested kind. The table's sample
 * is shared state: it is rebuilt here only while sample_complete is false, and later calls reuse
 * it. Rows and condition sets must be read at the same point, so one read_at serves both.
 */
#include "core/src/table/approximate_aggregate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/src/row_id_set/row_id_set.h"
#include "core/src/table/condition_sets.h"
#include "core/src/table/point_reads.h"
#include "core/src/table/reservoir_sample.h"
#include "core/src/table/visible_scan.h"

namespace rerazuder::core {

namespace {

// The rows are collected before the sample is touched, so a failed read leaves the old sample and
// its flag as they were, and the next call tries again.
Result<void> refill_sample(TableEngine& table, const SnapshotStamp& at, int64_t now) {
    auto rows = collect_visible_rows(table, at, now);
    if (!rows) return fail(std::move(rows.error()));
    table.sample.row_ids.clear();
    table.sample.seen = 0;
    for (const Row& row : *rows) offer_row_id(table.sample, row.row_id.value);
    table.sample_complete = true;
    return {};
}

// Every version, however new, is visible here.
SnapshotStamp unbounded_read_point() {
    return {{std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint32_t>::max(),
             std::numeric_limits<uint32_t>::max()},
            std::numeric_limits<uint64_t>::max()};
}

// A missing column, a Null or a cell of another kind gives none. Int64 values beyond 2^53 may be
// rounded by the conversion.
std::optional<double> numeric_cell(const Row& row, uint16_t column_id) {
    auto cell = row.columns.find(column_id);
    if (cell == row.columns.end()) return std::nullopt;
    if (cell->second.kind() == ValueKind::Int64) return static_cast<double>(cell->second.as_int64());
    if (cell->second.kind() == ValueKind::Float64) return cell->second.as_float64();
    return std::nullopt;
}

// Needs at least one value, since an empty list would divide 0 by 0.
double mean_of(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

// The sample variance (n - 1 in the denominator); at least two values.
double variance_of(const std::vector<double>& values, double mean) {
    // For 2, 4 and 6 with mean 4 the squares add up to 8, and 8 / 2 gives 4.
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
    if (!table.sample_complete) {
        if (auto refilled = refill_sample(table, at, now); !refilled) return fail(std::move(refilled.error()));
    }
    const uint64_t population = table.row_count;
    if (table.sample.row_ids.empty()) return Answer();

    // A row id offered again by an update is sampled once: read twice it
    // would be counted twice.
    const std::vector<uint64_t> sampled = sort_dedup_u64(table.sample.row_ids);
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
    // Uses read_at rather than at, because the fallback above may have moved the read point.
    auto sets = resolve_scored_conditions(table, resolver, conditions, read_at);
    if (!sets) return fail(std::move(sets.error()));
    if (kind != ApproxAggregateKind::Count && !column_id) return Answer();

    // Each live sampled row: whether it passes, and its value when it has one.
    std::vector<std::optional<double>> values;
    uint64_t passing_rows = 0;
    values.reserve(rows->size());
    for (const Row& row : *rows) {
        bool passes = std::all_of(conditions.begin(), conditions.end(), [&](const QueryCondition& condition) {
            return condition.matches_row(row.columns, table.schema);
        });
        passes = passes && std::all_of(sets->begin(), sets->end(),
                                       [&](const RowIdSet& set) { return set.contains(row.row_id.value); });
        if (!passes) {
            // A failing row still takes a slot, which keeps one entry per live sampled row; Sum
            // divides by that number.
            values.push_back(std::nullopt);
            continue;
        }
        ++passing_rows;
        // Count without a column stores 0.0 only as a placeholder, as its result comes from
        // passing_rows.
        values.push_back(column_id ? numeric_cell(row, *column_id) : std::optional<double>(0.0));
    }

    ApproxAggregateResult out;
    out.n_population = population;
    out.n_sample_live = rows->size();
    const auto n = static_cast<double>(out.n_sample_live);
    const auto big_n = static_cast<double>(population);
    // Finite population correction: 100 live sampled rows of 1000 give 0.9, and a sample covering
    // the whole table gives 0, so the interval shrinks to the point. The clamp keeps the square
    // roots below real when n exceeds the population.
    const double f = population == 0 ? 0.0 : std::max(1.0 - n / big_n, 0.0);
    double half = 0;
    switch (kind) {
        case ApproxAggregateKind::Count: {
            out.n_passing = passing_rows;
            // With 25 of 100 sampled rows passing and a population of 1000, p is 0.25 and the
            // point 250; z = 2 gives a half width of about 82.
            const double p = static_cast<double>(passing_rows) / n;
            out.point = p * big_n;
            if (out.n_sample_live > 1) half = z * std::sqrt(f * (1 - p) * big_n * big_n * p / n);
            break;
        }
        case ApproxAggregateKind::Sum: {
            std::vector<double> xs;
            xs.reserve(values.size());
            for (const auto& v : values) {
                // Rows that fail or have no number count as 0, so that the mean can be scaled by
                // the whole population. Values 10, none, 20, none with a population of 100 give
                // mean 7.5 and point 750, with n_passing 2.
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
                // Left out here instead of counted as 0: 10, none, 20, none averages to 15.
                if (v) xs.push_back(*v);
            }
            out.n_passing = xs.size();
            // No value to average is still an answer, with the point and both bounds at 0; callers
            // tell it by n_passing being 0.
            if (xs.empty()) return Answer(out);
            out.point = mean_of(xs);
            if (xs.size() > 1) {
                // The error shrinks with the number of averaged values, not with all live sampled
                // rows.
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
