/*
 * Answers conditions from a table's runs, in-memory versions and indexes. For range and null
 * conditions each store proposes candidate row ids, and verification then keeps a row only if its
 * newest visible version is live and matches, so candidates may be stale but must not miss a
 * match. Bitmap, FM and ranked conditions go through the index probes, and the resolver bundles
 * all routes behind one interface. Key ranges on an integer primary key have shorter paths through
 * the memtable's key order or a lone run. The last part filters candidates by row-level security
 * and gives direct FM lookups.
 */
#include "core/src/table/conditions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/encryption/order_preserving.h"
#include "core/src/execution/clock.h"
#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/index/fm/fm_index.h"
#include "core/src/index/learned_range/learned_range_lookup.h"
#include "core/src/memtable/key_order.h"
#include "core/src/memtable/visibility.h"
#include "core/src/saturating.h"
#include "core/src/security/row_security.h"
#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/sorted_run/search/column_condition_scan.h"
#include "core/src/sorted_run/search/condition_fingerprint.h"
#include "core/src/table/column_reads.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_handles.h"
#include "core/src/trace/trace_meters.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

// Ascending and without repeats. The lists met here (a run's candidates,
// the rows kept of them) mostly come so already: one pass checks it rather
// than a sort.
std::vector<uint64_t> ascending_unique(std::vector<uint64_t> ids) {
    // is_sorted accepts equal neighbours, so repeats still have to be removed afterwards: {3, 3,
    // 8} passes this test and becomes {3, 8}.
    if (!std::is_sorted(ids.begin(), ids.end())) return sort_dedup_u64(std::move(ids));
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// The set of ascending ids without repeats, in the form from_ids gives it.
RowIdSet ascending_set(std::vector<uint64_t> ids) {
    // The order and uniqueness of the ids are the caller's duty and are not checked here; a list
    // of unknown order goes through ascending_unique first.
    if (ids.empty()) return RowIdSet();
    if (ids.size() == 1) return RowIdSet::single(ids.front());
    return RowIdSet::sorted(std::move(ids));
}

// Probes for a setting without index search. Each one fails, so a condition that needs an index
// surfaces as an error and cannot be mistaken for one that matches no row.
class UnavailableProbes final : public ConditionIndexProbes {
public:
    Result<RowIdBitmap> bitmap_rows(const TableEngine&, uint16_t, const KeyBytes&) const override {
        return fail(Error::other("bitmap index search is not available"));
    }
    Result<std::vector<KeyBytes>> bitmap_keys(const TableEngine&, uint16_t) const override {
        return fail(Error::other("bitmap index search is not available"));
    }
    Result<std::vector<uint64_t>> fm_rows(const TableEngine&, uint16_t, const std::vector<uint8_t>&) const override {
        return fail(Error::other("FM index search is not available"));
    }
    Result<std::vector<uint64_t>> ranked_rows(const TableEngine&, const QueryCondition& condition,
                                              const SnapshotStamp&, const AllowSet*) const override {
        using Q = QueryCondition;
        // Only the sparse and MinHash kinds are told apart; every other condition passed in is
        // reported as ANN.
        const char* kind = std::visit(platform::Overloaded{
                                          [](const Q::SparseMatch&) { return "Sparse"; },
                                          [](const Q::MinHashSimilar&) { return "MinHash"; },
                                          [](const auto&) { return "ANN"; },
                                      },
                                      condition.condition);
        return fail(Error::other(fmt::format("{} index search is not available", kind)));
    }
};

// The production probes: bitmap conditions are answered from the table's
// bitmap indexes, text conditions from its FM indexes and the ranked kinds
// by their retrievers.
class TableIndexProbes final : public ConditionIndexProbes {
public:
    Result<RowIdBitmap> bitmap_rows(const TableEngine& table, uint16_t column_id, const KeyBytes& key) const override {
        auto index = loaded_bitmap(table, column_id);
        if (!index) return fail(std::move(index.error()));
        // A missing index object means no rows were filed, hence an empty result; an index not yet
        // loaded has already failed above, since its rows are unknown.
        if (*index == nullptr) return RowIdBitmap();
        // An equality-encrypted column files tokens, never values.
        if (const ColumnKeyEntry* column = equality_key(table, column_id)) {
            // The searched key must be turned into a token with the column's own key before the
            // lookup, because the index holds tokens as its keys and the plain value would not be
            // found among them.
            const EqualityToken token = equality_token(column->key.view(), key);
            return (*index)->get(KeyBytes(token.begin(), token.end()));
        }
        return (*index)->get(key);
    }
    Result<std::vector<KeyBytes>> bitmap_keys(const TableEngine& table, uint16_t column_id) const override {
        auto index = loaded_bitmap(table, column_id);
        if (!index) return fail(std::move(index.error()));
        if (*index == nullptr) return std::vector<KeyBytes>();
        // The keys of such a column are tokens, and a prefix of the plain value says nothing about
        // the start of its token. Failing here keeps prefix_rows from comparing the two and
        // returning a wrong set.
        if (equality_key(table, column_id) != nullptr) {
            return fail(Error::invalid_argument(
                fmt::format("prefix search is not available on encrypted column {}", column_id)));
        }
        return (*index)->keys();
    }
    // ---- FM index search (fm_index_rows): candidates from every
    // layer of the column's FM index, checked against the rows by the
    // condition's resolution. ----
    Result<std::vector<uint64_t>> fm_rows(const TableEngine& table, uint16_t column_id,
                                          const std::vector<uint8_t>& pattern) const override {
        return fm_index_rows(table, column_id, pattern);
    }
    // ---- end of FM index search ----
    // ---- Ranked conditions (retriever_candidates.h): the eligible
    // candidates of the condition's retriever, best first. ----
    Result<std::vector<uint64_t>> ranked_rows(const TableEngine& table, const QueryCondition& condition,
                                              const SnapshotStamp& at, const AllowSet* allow) const override {
        using Q = QueryCondition;
        // Only the allow set restricts the candidates; the other two filters are left null.
        const CandidateFilters filters{nullptr, allow, nullptr};
        auto found = std::visit(
            platform::Overloaded{
                [&](const Q::Ann& c) {
                    return retriever_candidates(table, HybridRetriever{c.column_id, c.k, c.query, c.ef_search}, at,
                                                filters, nullptr);
                },
                [&](const Q::SparseMatch& c) {
                    return retriever_candidates(table, HybridRetriever{c.column_id, c.k, c.query}, at, filters, nullptr);
                },
                [&](const Q::MinHashSimilar& c) {
                    return minhash_hash_candidates(table, c.column_id, c.query, c.k, at, filters, nullptr);
                },
                [](const auto&) -> Result<std::vector<RetrieverCandidate>> {
                    platform::invariant_failed("ranked probe asked for an unranked condition");
                },
            },
            condition.condition);
        if (!found) return fail(std::move(found.error()));
        // Only the row ids are passed on, in the retriever's order; whatever else a candidate
        // carries is dropped here.
        std::vector<uint64_t> rows;
        rows.reserve(found->size());
        for (const RetrieverCandidate& candidate : *found) rows.push_back(candidate.row_id);
        return rows;
    }
    // ---- end of ranked conditions ----

private:
    // None when the schema's definition has no index object (no rows filed).
    static Result<const index::BitmapIndex*> loaded_bitmap(const TableEngine& table, uint16_t column_id) {
        if (!table.changes().indexes_ready) {
            return fail(Error::other(fmt::format("bitmap index of column {} is not loaded", column_id)));
        }
        auto it = index::bitmap_indexes(table.memory().indexes).find(column_id);
        return it == index::bitmap_indexes(table.memory().indexes).end() ? nullptr : &it->second;
    }
    // Null when the table has no storage handle, when the column has no key entry, or when its
    // entry uses another scheme. In all three cases bitmap_rows looks up the key bytes as given.
    static const ColumnKeyEntry* equality_key(const TableEngine& table, uint16_t column_id) {
        if (!table.files().storage) return nullptr;
        auto it = table.files().storage->column_keys.find(column_id);
        if (it == table.files().storage->column_keys.end() || it->second.scheme != kColumnKeySchemeEquality) return nullptr;
        return &it->second;
    }
};

}  // namespace

std::shared_ptr<const ConditionIndexProbes> unavailable_condition_index_probes() {
    static const auto probes = std::make_shared<const UnavailableProbes>();
    return probes;
}

// The same instance is handed out on every call. table_condition_resolver relies on that, since it
// recognises these probes by comparing pointers.
std::shared_ptr<const ConditionIndexProbes> table_index_probes() {
    static const auto probes = std::make_shared<const TableIndexProbes>();
    return probes;
}

namespace {

// Binds a set of probes to the free functions that resolve conditions and supplies the current
// time where they need one. Its only member is the shared pointer to the probes, which must not be
// null because condition_row_ids dereferences it unchecked.
class TableConditionResolver final : public ConditionResolver {
public:
    explicit TableConditionResolver(std::shared_ptr<const ConditionIndexProbes> probes) : probes_(std::move(probes)) {}

    Result<RowIdSet> condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                       const SnapshotStamp& at) const override {
        // The clock is read per call, so two conditions of one query can be judged against
        // slightly different expiry times. No allow set is passed, so ranked conditions search
        // unrestricted by one. The qualifier `core::` is needed because the member of the same
        // name hides the free function.
        return core::condition_row_ids(table, condition, at, *probes_, unix_nanos_now());
    }

    Result<std::optional<std::vector<Row>>> primary_key_rows(const TableEngine& table, const QueryCondition& condition,
                                                             const SnapshotStamp& at) const override {
        return primary_key_condition_rows(table, condition, at, unix_nanos_now());
    }

    Result<std::optional<ColumnSet>> primary_key_columns(const TableEngine& table, const QueryCondition& condition,
                                                         std::span<const ProjectedColumn> projected,
                                                         const SnapshotStamp& at) const override {
        return primary_key_condition_columns(table, condition, projected, at);
    }

    Result<std::optional<std::vector<InMemoryVersion>>> memtable_key_range_versions(
        const TableEngine& table, const QueryCondition& condition, const SnapshotStamp& at) const override {
        return core::memtable_key_range_versions(table, condition, at);
    }

    Result<std::optional<uint64_t>> memtable_key_range_folds(const TableEngine& table,
                                                            const QueryCondition& condition, const SnapshotStamp& at,
                                                            const CancellationScope* scope,
                                                            std::span<const uint16_t> column_ids,
                                                            std::span<Int64Fold> folds) const override {
        return core::memtable_key_range_folds(table, condition, at, scope, column_ids, folds);
    }

    Result<std::optional<RunSelection>> single_run_range_selection(const TableEngine& table,
                                                                   const QueryCondition& condition,
                                                                   const SnapshotStamp& at) const override {
        return core::single_run_range_selection(table, condition, at);
    }

private:
    std::shared_ptr<const ConditionIndexProbes> probes_;
};

}  // namespace

std::shared_ptr<const ConditionResolver> table_condition_resolver(std::shared_ptr<const ConditionIndexProbes> probes) {
    // A resolver holds nothing but its probes: the one over the table's own
    // probes serves every read, which then allocates none.
    static const std::shared_ptr<const ConditionResolver> standard =
        std::make_shared<const TableConditionResolver>(table_index_probes());
    // This compares identity, not behaviour: another object answering in the same way still gets a
    // resolver of its own.
    if (probes == table_index_probes()) return standard;
    return std::make_shared<const TableConditionResolver>(std::move(probes));
}

// The kinds that a per-row test cannot decide. A new ranked kind has to be added here as well, or
// resolve_scored_conditions would skip it without an error.
bool is_scored_condition(const QueryCondition& condition) {
    using Q = QueryCondition;
    return std::holds_alternative<Q::Ann>(condition.condition) ||
           std::holds_alternative<Q::SparseMatch>(condition.condition) ||
           std::holds_alternative<Q::MinHashSimilar>(condition.condition);
}

Result<std::vector<RowIdSet>> resolve_scored_conditions(const TableEngine& table, const ConditionResolver& resolver,
                                                        const std::vector<QueryCondition>& conditions,
                                                        const SnapshotStamp& at) {
    // Stays empty when no condition is scored, which callers must read as no restriction and not
    // as no matching row.
    std::vector<RowIdSet> sets;
    for (const QueryCondition& condition : conditions) {
        if (!is_scored_condition(condition)) continue;
        auto set = resolver.condition_row_ids(table, condition, at);
        if (!set) return fail(std::move(set.error()));
        sets.push_back(std::move(*set));
    }
    return sets;
}

// Every condition is resolved even after one gave an empty set; resolve_conditions_cheapest_first
// is the variant that stops early. Sets are held until the end and intersected in one step.
Result<RowIdSet> resolve_all_conditions(const TableEngine& table, const ConditionResolver& resolver,
                                        const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                        const CancellationScope* scope) {
    std::vector<RowIdSet> sets;
    sets.reserve(conditions.size());
    for (const QueryCondition& condition : conditions) {
        // Polled between conditions only: the resolver call takes no scope, so a cancellation that
        // arrives during a long search takes effect when that search has ended.
        if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
        auto set = resolver.condition_row_ids(table, condition, at);
        if (!set) return fail(std::move(set.error()));
        sets.push_back(std::move(*set));
    }
    return RowIdSet::combine(std::move(sets));
}

Result<RowIdSet> resolve_conditions_cheapest_first(const TableEngine& table, const ConditionResolver& resolver,
                                                   const std::vector<QueryCondition>& conditions,
                                                   const SnapshotStamp& at, const CancellationScope* scope) {
    std::vector<const QueryCondition*> order;
    order.reserve(conditions.size());
    for (const QueryCondition& condition : conditions) order.push_back(&condition);
    // The stable sort keeps the caller's order among equal ranks. With ranks {3, 1, 3} the
    // conditions are resolved as second, first, third.
    std::stable_sort(order.begin(), order.end(), [](const QueryCondition* a, const QueryCondition* b) {
        return condition_evaluation_rank(*a) < condition_evaluation_rank(*b);
    });
    std::vector<RowIdSet> sets;
    sets.reserve(order.size());
    for (const QueryCondition* condition : order) {
        if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
        auto set = resolver.condition_row_ids(table, *condition, at);
        if (!set) return fail(std::move(set.error()));
        // The count has to be read before the set is moved away, and the empty set is pushed
        // before the break so that the intersection comes out empty.
        const bool empty = set->cardinality() == 0;
        sets.push_back(std::move(*set));
        if (empty) break;
    }
    return RowIdSet::combine(std::move(sets));
}

namespace {

// The learned index of a column, or null when a column scan has to be used. The snapshot is usable
// only while the table has exactly one run and it is the run asked about.
const ColumnLearnedRangeSnapshot* usable_learned_index(const TableEngine& table, const SortedRun& run,
                                                       uint16_t column_id) {
    if (table.files().run_refs.size() != 1 || table.files().run_refs.front().run_id != run.header().run_id) return nullptr;
    // A run not flagged with unique row ids may hold several versions of a row, so it is left to
    // the scan.
    if ((run.header().flags & kRunFlagUniqueRowIds) == 0) return nullptr;
    auto it = table.files().run_range_indexes->find(column_id);
    return it == table.files().run_range_indexes->end() ? nullptr : &it->second;
}

// Order keys covering [lo, hi] whatever the flags (the rows are checked
// afterwards); both zeros count as zero, so the span runs from -0.0 to +0.0.
std::pair<uint64_t, uint64_t> f64_key_span(double lo, double hi) {
    // A plain comparison with 0 is true for both zeros, so either one is replaced by the outer
    // zero. For [0.0, 2.5] the span starts at the key of -0.0 and a stored -0.0 is still found;
    // for [-1.0, -0.0] it ends at the key of +0.0.
    return {order_key_f64(lo == 0 ? -0.0 : lo), order_key_f64(hi == 0 ? 0.0 : hi)};
}

}  // namespace

// The kinds resolve_column_condition can answer. The list must agree with the typed lambdas of
// run_column_candidates, whose fallback stops the process for anything else.
bool is_column_value_condition(const QueryCondition& condition) {
    using Q = QueryCondition;
    return std::holds_alternative<Q::Range>(condition.condition) ||
           std::holds_alternative<Q::RangeF64>(condition.condition) ||
           std::holds_alternative<Q::IsNull>(condition.condition) ||
           std::holds_alternative<Q::IsNotNull>(condition.condition);
}

// Row ids of one run that may satisfy the condition. They are proposals only: another run or an
// in-memory version can hold a newer version of the row, and an index span can be wider than the
// range, so callers must verify them. The learned-index and scan branches promise no order, and
// callers sort the ids themselves.
Result<std::vector<uint64_t>> run_column_candidates(const TableEngine& table, const SortedRun& run,
                                                    const QueryCondition& condition, const SnapshotStamp& at) {
    using Q = QueryCondition;
    using Ids = Result<std::vector<uint64_t>>;
    return std::visit(
        platform::Overloaded{
            [&](const Q::Range& c) -> Ids {
                if (const auto* index = usable_learned_index(table, run, c.column_id)) {
                    // The bounds are turned into order keys because the index is searched by
                    // unsigned keys that sort like the signed values.
                    return learned_range_row_ids(*index, order_key_i64(c.lo), order_key_i64(c.hi));
                }
                return scan_column_i64(run, c.column_id, c.lo, c.hi);
            },
            [&](const Q::RangeF64& c) -> Ids {
                // No value compares as inside a range with a NaN bound, and a NaN must not reach
                // the order keys, where it would be treated as an ordinary position.
                if (std::isnan(c.lo) || std::isnan(c.hi)) return std::vector<uint64_t>{};
                if (const auto* index = usable_learned_index(table, run, c.column_id)) {
                    const auto [lo_key, hi_key] = f64_key_span(c.lo, c.hi);
                    // The inclusive flags are not passed on, so for (1.0, 2.0] a row holding
                    // exactly 1.0 can be proposed; the later check against the condition removes
                    // it.
                    return learned_range_row_ids(*index, lo_key, hi_key);
                }
                return scan_column_f64(run, c.column_id, c.lo, c.lo_inclusive, c.hi, c.hi_inclusive);
            },
            [&](const Q::IsNull& c) -> Ids {
                auto ids = scan_nulls(run, c.column_id, true, at);
                if (!ids) return fail(std::move(ids.error()));
                return sort_dedup_u64(std::move(*ids));
            },
            [&](const Q::IsNotNull& c) -> Ids {
                auto ids = scan_nulls(run, c.column_id, false, at);
                if (!ids) return fail(std::move(ids.error()));
                return sort_dedup_u64(std::move(*ids));
            },
            [](const auto&) -> Ids {
                platform::invariant_failed("run column candidates asked for a condition without a column value");
            },
        },
        condition.condition);
}

// Fetches the candidates as whole rows at the read point and keeps those that pass `keep`. `now`
// lets fetch_rows apply expiry. The result is ascending and without repeats, and can be shorter
// than the input even if `keep` accepts everything, since rows not returned by the fetch drop out.
Result<std::vector<uint64_t>> verified_live_rows(const TableEngine& table, std::vector<uint64_t> candidates,
                                                 const SnapshotStamp& at, int64_t now,
                                                 const std::function<bool(const Row&)>& keep) {
    // Removing repeats first avoids fetching a row twice when both memory and a run proposed it.
    candidates = ascending_unique(std::move(candidates));
    if (candidates.empty()) return candidates;
    auto rows = fetch_rows(table, candidates, at, now);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<uint64_t> out;
    out.reserve(rows->size());
    for (const Row& row : *rows) {
        if (keep(row)) out.push_back(row.row_id.value);
    }
    return ascending_unique(std::move(out));
}

namespace {

// The requires test is made at compile time for each condition kind, so kinds without a column_id
// still compile and fail only if one is actually passed in.
uint16_t condition_column(const QueryCondition& condition) {
    return std::visit(
        [](const auto& c) -> uint16_t {
            if constexpr (requires { c.column_id; }) {
                return c.column_id;
            } else {
                platform::invariant_failed("column value condition without a column");
            }
        },
        condition.condition);
}

// Judges a single cell by building a row with just that column, so the rules of matches_row apply
// unchanged. A missing value leaves the row empty, which is how a null cell is presented.
bool cell_matches(const QueryCondition& condition, const Schema& schema, uint16_t column_id,
                  std::optional<Value> value) {
    ColumnMap cells;
    if (value) cells.emplace(column_id, std::move(*value));
    return condition.matches_row(cells, schema);
}

// The candidates that a lone run of single live versions, written at or
// before the read point, shows at `at` and whose cell there satisfies the
// condition; only the pages holding them are read. None when the run is not
// of that kind.
Result<std::optional<std::vector<uint64_t>>> verified_in_unique_run(const TableEngine& table, const SortedRun& run,
                                                                    const std::vector<uint64_t>& candidates,
                                                                    const QueryCondition& condition,
                                                                    uint16_t column_id, const SnapshotStamp& at) {
    using Answer = std::optional<std::vector<uint64_t>>;
    auto selected = select_unique_run_rows(run, candidates, at);
    if (!selected) return fail(std::move(selected.error()));
    // None here means that the run cannot be answered by this shortcut. It differs from an empty
    // list, which is a final answer that no candidate matched.
    if (!*selected) return Answer();
    std::vector<uint64_t> kept;
    // One test decides for all selected rows, as they all lack the cell: an is-null condition
    // keeps every one of them and a range keeps none.
    if (!run.column(column_id)) {
        // Every row of a run written before the column reads it as null.
        if (cell_matches(condition, table.schema(), column_id, std::nullopt)) kept = std::move((*selected)->row_ids);
        return Answer(std::move(kept));
    }
    const std::vector<uint64_t>& ids = (*selected)->row_ids;
    kept.reserve(ids.size());
    // The iterator reads only the selected pages, and its values come in the order of `ids`. The
    // ids are in another member of the selection, so moving the pages out leaves the reference to
    // them valid.
    RunBatchIter batches(run, {ProjectedColumn{column_id, run.column_type(column_id)}}, std::move((*selected)->pages));
    // Counts across batches and is not reset, because each batch continues where the last one
    // stopped in `ids`. With batches of 4 and 3 values, the first value of the second batch
    // belongs to ids[4].
    std::size_t row = 0;
    while (true) {
        auto batch = batches.next();
        if (!batch) return fail(std::move(batch.error()));
        if (!*batch) break;
        const NativeColumn& values = (**batch).front();
        // An integer range over integer cells is judged on the numbers,
        // as matches_row judges it: a non-null cell between the bounds.
        const auto* range = std::get_if<QueryCondition::Range>(&condition.condition);
        const auto* numbers = std::get_if<NativeInt64>(&values.storage());
        if (range != nullptr && numbers != nullptr) {
            for (std::size_t i = 0; i < numbers->data.size() && row < ids.size(); ++i, ++row) {
                const int64_t v = numbers->data[i];
                // Validity is tested before the bounds because the number stored in a null slot
                // has no meaning and might fall inside the range.
                if (values.is_valid(i) && range->lo <= v && v <= range->hi) kept.push_back(ids[row]);
            }
            continue;
        }
        // Other types and conditions go cell by cell through cell_matches. A null arrives as an
        // absent value, which lets is-null conditions match.
        for (std::size_t i = 0; i < values.rows() && row < ids.size(); ++i, ++row) {
            if (cell_matches(condition, table.schema(), column_id, values.get(i))) kept.push_back(ids[row]);
        }
    }
    return Answer(std::move(kept));
}

// Whether the newest visible version of `row_id` across every store is live
// and its cell satisfies the condition. Only the version's deletion flag and
// the condition's cell are read from the runs. Ties go as in fetch_rows:
// runs last to first, then the in-memory version.
Result<bool> newest_version_matches(const TableEngine& table,
                                    const std::vector<std::shared_ptr<const SortedRun>>& runs,
                                    const RowVersion* in_memory, uint64_t row_id, const QueryCondition& condition,
                                    uint16_t column_id, const SnapshotStamp& at) {
    std::vector<RowVersion> probed;  // headers only: row id, epoch, timestamp, deletion
    std::vector<std::optional<Value>> cells;
    // The reservation is needed for correctness, not just speed: `best` points into `probed`, and
    // growth of the vector would leave it dangling. At most one entry per run is added, so this
    // size suffices.
    probed.reserve(runs.size());
    cells.reserve(runs.size());
    const RowVersion* best = nullptr;
    // The direction decides ties between versions of equal age, so reversing the loop could change
    // which version of a row is chosen.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if ((*run)->header().row_count == 0) continue;
        auto probe = probe_value(**run, row_id, at, column_id);
        if (!probe) return fail(std::move(probe.error()));
        if (!*probe) continue;
        RowVersion& version = probed.emplace_back();
        version.row.row_id = RowId{row_id};
        version.row.committed_epoch = (*probe)->version.epoch;
        version.row.deleted = (*probe)->version.deleted;
        version.commit_ts = (*probe)->version.commit_hlc;
        // Pushed together with the entry in `probed`, so equal indexes in the two vectors describe
        // the same version. Runs that were skipped add to neither.
        cells.push_back(std::move((*probe)->value));
        keep_newest_visible(at, best, version);
    }
    if (in_memory != nullptr) keep_newest_visible(at, best, *in_memory);
    // A row with no visible version and a row whose newest version is a deletion both count as no
    // match. An older matching version is not looked for.
    if (best == nullptr || best->row.deleted) return false;
    // The in-memory version carries its full row and is tested directly. Versions from runs have
    // no cells in their row, so their value is taken from `cells` by the distance of `best` from
    // the start of `probed`: the third probed version uses cells[2].
    if (best == in_memory) return condition.matches_row(in_memory->row.columns, table.schema());
    return cell_matches(condition, table.schema(), column_id, std::move(cells[static_cast<std::size_t>(best - probed.data())]));
}

// The candidates whose newest visible row at `at` is live and satisfies the
// condition, ascending; as verified_live_rows with the condition as the test,
// but without materialising rows. A TTL policy needs whole rows: that table
// goes through verified_live_rows.
Result<std::vector<uint64_t>> verified_condition_rows(const TableEngine& table, std::vector<uint64_t> candidates,
                                                      const std::vector<InMemoryVersion>& in_memory,
                                                      const QueryCondition& condition, const SnapshotStamp& at,
                                                      int64_t now) {
    // The rows are fetched anew on this path, and `in_memory` is not consulted.
    if (table.counters().ttl) {
        return verified_live_rows(table, std::move(candidates), at, now,
                                  [&](const Row& row) { return condition.matches_row(row.columns, table.schema()); });
    }
    candidates = ascending_unique(std::move(candidates));
    if (candidates.empty()) return candidates;
    // Reached only with a range or null condition, as condition_column stops the process for a
    // kind that names no column.
    const uint16_t column_id = condition_column(condition);
    auto runs = kept_table_runs(table);
    if (!runs) return fail(std::move(runs.error()));
    std::vector<uint64_t> kept;
    std::vector<uint64_t> rest = std::move(candidates);
    if (runs->size() == 1) {
        // The candidates no in-memory version shadows are the run's to answer.
        std::vector<uint64_t> run_only;
        std::vector<uint64_t> shadowed;
        // With candidates {2, 5, 9} and an in-memory version of 5, the run alone answers for {2,
        // 9}, while 5 needs the two stores compared.
        for (uint64_t id : rest) (find_in_memory_version(in_memory, id) ? shadowed : run_only).push_back(id);
        auto answered = verified_in_unique_run(table, *runs->front(), run_only, condition, column_id, at);
        if (!answered) return fail(std::move(answered.error()));
        // If the shortcut did not apply, `rest` still holds all candidates, shadowed ones
        // included, and each goes through the loop below.
        if (*answered) {
            kept = std::move(**answered);
            rest = std::move(shadowed);
        }
    }
    for (uint64_t id : rest) {
        // `rest` has the ids still undecided: the shadowed ones after a successful shortcut, or
        // all of them when there are no runs or several.
        auto matches =
            newest_version_matches(table, *runs, find_in_memory_version(in_memory, id), id, condition, column_id, at);
        if (!matches) return fail(std::move(matches.error()));
        if (*matches) kept.push_back(id);
    }
    // The shadowed ids were appended behind those of the run, so the order has to be restored: {2,
    // 9} followed by 5 becomes {2, 5, 9}.
    return ascending_unique(std::move(kept));
}

}  // namespace

namespace {

// The primary-key column's Int64 range when the memtable's key order can
// name the range's in-memory candidates: nothing sits in the mutable run,
// which has no such order.
const QueryCondition::Range* key_ordered_range(const TableEngine& table, const QueryCondition& condition) {
    const auto* range = std::get_if<QueryCondition::Range>(&condition.condition);
    // Any version in the mutable run rules this path out, because a walk of the memtable's keys
    // would miss it.
    if (range == nullptr || mutable_run_len(table.memory().mutable_run) != 0) return nullptr;
    const ColumnDef* key = table.schema().primary_key_column();
    // The bounds are Int64 values, so a primary key of another type cannot use them to cut a slice
    // from the key order.
    if (key == nullptr || key->id != range->column_id || key->ty.kind() != TypeKind::Int64) return nullptr;
    return range;
}

// The newest visible memtable versions of the rows with any version in the
// key range, and of `from_runs` (ascending, each once): only they are looked
// up, so the read walks the range's slice of the memtable, not all of it.
Result<std::vector<InMemoryVersion>> key_range_in_memory_versions(const TableEngine& table,
                                                                  const QueryCondition::Range& range,
                                                                  const std::vector<uint64_t>& from_runs,
                                                                  const SnapshotStamp& at) {
    // Any version in the range names its row, so a row whose key cell was once in range is
    // included even if its newest version is not; the lookup of the newest version settles that.
    std::vector<uint64_t> in_memory_ids =
        memtable_row_ids_in_key_range(table.memory().memtable, range.column_id, range.lo, range.hi);
    if (from_runs.empty()) return memtable_versions_of(table.memory().memtable, std::move(in_memory_ids), at, nullptr);
    // A run's candidate may be shadowed by an in-memory version out of the
    // range or deleted: its in-memory version is looked up as well.
    std::vector<uint64_t> named;
    named.reserve(in_memory_ids.size() + from_runs.size());
    // set_union needs both inputs ascending. With {3, 8} from memory and {5, 8} from the runs it
    // gives {3, 5, 8}, so each row is looked up once.
    std::set_union(in_memory_ids.begin(), in_memory_ids.end(), from_runs.begin(), from_runs.end(),
                   std::back_inserter(named));
    return memtable_versions_of(table.memory().memtable, std::move(named), at, nullptr);
}

// The newest visible memtable versions of the rows live in the key range,
// where no run or expiry has a say: the newest visible versions are then
// the rows' own.
Result<std::vector<InMemoryVersion>> live_key_range_versions(const TableEngine& table,
                                                             const QueryCondition::Range& range,
                                                             const SnapshotStamp& at) {
    const Memtable& memtable = table.memory().memtable;
    return memtable_live_versions_in_range(
        memtable, memtable_row_ids_in_key_range(memtable, range.column_id, range.lo, range.hi), range, at, nullptr);
}

// Deletion is tested first, since a deleted version ends the row whatever its cells say.
bool live_in_range(const InMemoryVersion& entry, const QueryCondition::Range& range) {
    return !entry.version->row.deleted && range.holds(entry.version->row.columns);
}

// A key range read through the memtable's key order: the in-memory
// candidates are the rows with any version in the range, and only they and
// the runs' candidates have their newest visible in-memory version looked
// up (key_range_in_memory_versions). Without runs or expiry the rows are
// those the memtable holds live in the range.
Result<RowIdSet> resolve_key_ordered_range(const TableEngine& table, const QueryCondition& condition,
                                           const QueryCondition::Range& range, const SnapshotStamp& at,
                                           int64_t now) {
    // With no run that could hold another version and no expiry, the live versions are final and
    // need no verification.
    if (table.files().run_refs.empty() && !table.counters().ttl) {
        auto live = live_key_range_versions(table, range, at);
        if (!live) return fail(std::move(live.error()));
        std::vector<uint64_t> ids;
        ids.reserve(live->size());
        for (const InMemoryVersion& entry : *live) ids.push_back(entry.row_id);
        // No sort happens here, so the ids must come from the memtable walk already ascending and
        // without repeats.
        return ascending_set(std::move(ids));
    }
    std::vector<uint64_t> from_runs;
    for (const RunRef& ref : table.files().run_refs) {
        auto run = kept_table_run(table, ref.run_id);
        if (!run) return fail(std::move(run.error()));
        auto ids = run_column_candidates(table, **run, condition, at);
        if (!ids) return fail(std::move(ids.error()));
        from_runs.insert(from_runs.end(), ids->begin(), ids->end());
    }
    // Several runs can propose the same row and their lists are merely appended to one another,
    // while the set_union in the next call needs them sorted and unique.
    from_runs = ascending_unique(std::move(from_runs));
    auto in_memory = key_range_in_memory_versions(table, range, from_runs, at);
    if (!in_memory) return fail(std::move(in_memory.error()));
    std::vector<uint64_t> candidates = std::move(from_runs);
    for (const InMemoryVersion& entry : *in_memory) {
        // Versions that are deleted or out of range propose nothing, but they stay in `in_memory`
        // and go to the verification, where they can overrule a candidate from a run.
        if (live_in_range(entry, range)) candidates.push_back(entry.row_id);
    }
    // Example: a run holds row 7 with key 5 and memory holds a newer deletion of row 7. The range
    // 1 to 10 gets 7 from the run, and this step drops it.
    auto kept = verified_condition_rows(table, std::move(candidates), *in_memory, condition, at, now);
    if (!kept) return fail(std::move(kept.error()));
    return ascending_set(std::move(*kept));
}

}  // namespace

namespace {

// The key range of a condition read wholly from the memtable (no runs, no
// expiry), its read point and condition checked; null where it is not one.
Result<const QueryCondition::Range*> memtable_only_range(const TableEngine& table, const QueryCondition& condition,
                                                         const SnapshotStamp& at) {
    const QueryCondition::Range* range = key_ordered_range(table, condition);
    // The shape of the table is tested before the checks that can fail, so a table that does not
    // qualify gives null, not an error, and the caller's other path reports a bad condition.
    if (range == nullptr || !table.files().run_refs.empty() || table.counters().ttl) return nullptr;
    // This route does not pass through condition_row_ids, so the read point and the condition have
    // to be validated here.
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    if (auto checked = check_condition(table, condition); !checked) return fail(std::move(checked.error()));
    return range;
}

}  // namespace

Result<std::optional<std::vector<InMemoryVersion>>> memtable_key_range_versions(const TableEngine& table,
                                                                                const QueryCondition& condition,
                                                                                const SnapshotStamp& at) {
    using Answer = std::optional<std::vector<InMemoryVersion>>;
    auto range = memtable_only_range(table, condition, at);
    if (!range) return fail(std::move(range.error()));
    // None sends the caller to another path, whereas an empty list means that the range was read
    // and holds no live row.
    if (*range == nullptr) return Answer();
    auto in_memory = live_key_range_versions(table, **range, at);
    if (!in_memory) return fail(std::move(in_memory.error()));
    return Answer(std::move(*in_memory));
}

Result<std::optional<uint64_t>> memtable_key_range_folds(const TableEngine& table, const QueryCondition& condition,
                                                         const SnapshotStamp& at, const CancellationScope* scope,
                                                         std::span<const uint16_t> column_ids,
                                                         std::span<Int64Fold> folds) {
    using Answer = std::optional<uint64_t>;
    auto range = memtable_only_range(table, condition, at);
    if (!range) return fail(std::move(range.error()));
    if (*range == nullptr) return Answer();
    const Memtable& memtable = table.memory().memtable;
    // Folds the named columns over the live rows in place, without building a list of versions
    // first. A returned 0 is a valid answer, unlike the None above, which leaves `folds`
    // untouched.
    auto rows = fold_memtable_live_in_range(
        memtable, memtable_row_ids_in_key_range(memtable, (*range)->column_id, (*range)->lo, (*range)->hi), **range,
        at, scope, column_ids, folds);
    if (!rows) return fail(std::move(rows.error()));
    return Answer(*rows);
}

Result<std::optional<RunSelection>> single_run_range_selection(const TableEngine& table,
                                                               const QueryCondition& condition,
                                                               const SnapshotStamp& at) {
    using Answer = std::optional<RunSelection>;
    const auto* range = std::get_if<QueryCondition::Range>(&condition.condition);
    // Only integer ranges on a table read from one run qualify. None means that the caller has to
    // resolve the condition in the general way.
    if (range == nullptr || !reads_from_single_run(table)) return Answer();
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    if (auto checked = check_condition(table, condition); !checked) return fail(std::move(checked.error()));
    auto run = kept_table_run(table, table.files().run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    // The run's matches are the table's: no other store holds a version, and
    // a run of single live versions has no older one to choose between.
    return select_unique_run_i64_range(**run, range->column_id, range->lo, range->hi, at);
}

// Resolves a range or null condition in two steps: collect candidates from memory and from every
// run, then verify each against its newest visible version. The key-ordered route is tried first
// because the general one takes the newest versions of all in-memory rows.
Result<RowIdSet> resolve_column_condition(const TableEngine& table, const QueryCondition& condition,
                                          const SnapshotStamp& at, int64_t now) {
    if (const QueryCondition::Range* range = key_ordered_range(table, condition)) {
        return resolve_key_ordered_range(table, condition, *range, at, now);
    }
    std::vector<uint64_t> candidates;
    auto in_memory = in_memory_newest_versions(table, at);
    if (!in_memory) return fail(std::move(in_memory.error()));
    // A version that does not match is not proposed but still counts later. If row 7 is 5 in a run
    // and was updated to 50 in memory, the range 1 to 10 gets 7 from the run, and the verification
    // drops it.
    for (const InMemoryVersion& entry : *in_memory) {
        if (!entry.version->row.deleted && condition.matches_row(entry.version->row.columns, table.schema())) {
            candidates.push_back(entry.row_id);
        }
    }
    for (const RunRef& ref : table.files().run_refs) {
        auto run = kept_table_run(table, ref.run_id);
        if (!run) return fail(std::move(run.error()));
        auto ids = run_column_candidates(table, **run, condition, at);
        if (!ids) return fail(std::move(ids.error()));
        // Repeats between runs and memory are harmless, as verification sorts the list and removes
        // them before any row is read.
        candidates.insert(candidates.end(), ids->begin(), ids->end());
    }
    auto kept = verified_condition_rows(table, std::move(candidates), *in_memory, condition, at, now);
    if (!kept) return fail(std::move(kept.error()));
    return ascending_set(std::move(*kept));
}

namespace {

bool needs_filtering(const std::vector<uint64_t>& candidates, const CandidateReadSecurity& reader) {
    // False means that every candidate is admitted unread: for an empty list, for an
    // administrator, and below for a table that is not listed as having row-level security.
    if (candidates.empty() || reader.principal.is_admin) return false;
    const auto& listed = reader.security.rls_tables;
    return std::find(listed.begin(), listed.end(), reader.table_name) != listed.end();
}

uint64_t elapsed_nanos(Instant start) {
    const auto span = std::chrono::steady_clock::now() - start;
    // Anything not above zero becomes 0 before the cast, as a negative count would turn into a
    // huge unsigned number.
    return span.count() <= 0 ? 0 : static_cast<uint64_t>(std::chrono::nanoseconds(span).count());
}

}  // namespace

// Returns the candidates that the reader may see under the table's row policies. It reads just the
// columns that the policies need, gathers their cells per row and lets rls_filter_row_ids decide.
// With a budget, work is checked before each column and charged at the end; a null budget leaves
// it unlimited.
Result<RowIdBitmap> rls_filter_candidate_ids(const TableEngine& table, const std::vector<uint64_t>& candidates,
                                             const SnapshotStamp& at, const CandidateReadSecurity& reader,
                                             const AiQueryBudget* budget) {
    const Instant started = std::chrono::steady_clock::now();
    RowIdBitmap admitted;
    if (!needs_filtering(candidates, reader)) {
        for (uint64_t id : candidates) admitted.add(id);
        return admitted;
    }
    if (budget != nullptr) {
        if (auto checked = scored_query_check(*budget); !checked) return fail(std::move(checked.error()));
    }
    std::map<uint64_t, ColumnMap> rows;
    // Each candidate gets an entry before any cell is read, so a row with no value in any policy
    // column still reaches the policy test, with an empty map. Repeated candidates share one
    // entry.
    for (uint64_t id : candidates) rows.try_emplace(id);
    // One time is fixed for all columns, so a row cannot expire between two column reads. With a
    // budget it is the start of the query, which also keeps repeated calls under that budget
    // consistent.
    const int64_t read_time = budget != nullptr ? budget->started_at_unix_nanos() : unix_nanos_now();
    uint64_t matches = 0;
    for (uint16_t column : read_policy_columns(reader.security, reader.table_name, reader.principal)) {
        if (budget != nullptr) {
            if (auto checked = scored_query_check(*budget); !checked) return fail(std::move(checked.error()));
        }
        auto values = read_column_for_row_ids_budgeted(table, candidates, column, at, read_time, budget);
        if (!values) return fail(std::move(values.error()));
        for (auto& [id, value] : *values) {
            const auto row = rows.find(id);
            // A value for a row that is not a candidate is ignored and is not counted as work.
            if (row == rows.end()) continue;
            row->second.insert_or_assign(column, std::move(value));
            matches = saturating_add_u64(matches, 1);
        }
    }
    if (budget != nullptr) {
        // The charge is the candidates plus the cells found: 3 candidates with values in both of 2
        // policy columns cost 3 + 6 = 9 units. The saturating sum cannot wrap to a small charge.
        const uint64_t units = saturating_add_u64(candidates.size(), matches);
        if (auto charged = charge_work_budget(*budget, units); !charged) return fail(std::move(charged.error()));
    }
    // Runs after the charge, so a reader whose budget is exhausted gets an error and no partly
    // filtered set. The cells are moved away here, and only ids are left in `admitted`.
    rls_filter_row_ids(reader.security, reader.table_name, reader.principal, std::move(rows), admitted);
    trace_add_retrieval(elapsed_nanos(started), candidates.size(), matches);
    return admitted;
}

Result<std::vector<uint64_t>> fm_index_rows(const TableEngine& table, uint16_t column_id,
                                            const std::vector<uint8_t>& pattern) {
    // An index that is not loaded is an error, while a column with no FM index object gives an
    // empty list: in the first case the matches are unknown, in the second none were filed.
    if (!table.changes().indexes_ready) {
        return fail(Error::other(fmt::format("FM index of column {} is not loaded", column_id)));
    }
    const index::FmIndexMap& fm = index::fm_indexes(table.memory().indexes);
    auto index = fm.find(column_id);
    if (index == fm.end()) return std::vector<uint64_t>();
    return index->second.search_all(pattern);
}

// One set per pattern, at the pattern's own position; a pattern without hits keeps its place as an
// empty set. The sets are not intersected here.
std::vector<RowIdSet> collect_pattern_row_sets(const std::vector<std::vector<uint8_t>>& patterns,
                                               const FmIndex& index) {
    std::vector<RowIdSet> sets;
    sets.reserve(patterns.size());
    for (const std::vector<uint8_t>& pattern : patterns) {
        // RowIdSet::sorted expects ascending ids without repeats, so the search result is sorted
        // and its repeats are removed first.
        sets.push_back(RowIdSet::sorted(sort_dedup_u64(index.search_all(pattern))));
    }
    return sets;
}

}  // namespace rerazuder::core
