#pragma once

// Index conditions over a table: what the secondary indexes are asked (their
// probes, the FM index's text search among them), the resolver that turns one
// condition into the row ids that can satisfy it, the sets for all of a
// query's conditions, exact answers for range and null conditions, and the
// narrowing of ranked candidates to the rows the reader's policies admit.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/index/fm/fm_index.h"
#include "core/src/row_id_set/row_id_bitmap.h"
#include "core/src/row_id_set/row_id_set.h"
#include "core/src/security/principal.h"
#include "core/src/security/security_catalog.h"
#include "core/src/sorted_run/access/row_access.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

// What condition resolution asks of the secondary indexes that are built
// elsewhere: the bitmap index's postings and keys, the FM index's text
// search, and the ranked retrieval of the ANN, sparse and MinHash indexes.
// Resolution calls a probe only for a column whose schema declares the
// index; a kind whose index is not wired in refuses with "not available"
// rather than answer with nothing.

namespace rerazuder::core {

class TableEngine;

// The row ids a caller admits; ranked retrieval drops every other candidate.
using AllowSet = std::unordered_set<uint64_t>;

class ConditionIndexProbes {
public:
    virtual ~ConditionIndexProbes() = default;
    // The rows the column's bitmap index files under `key`, over all its layers.
    virtual Result<RowIdBitmap> bitmap_rows(const TableEngine& table, uint16_t column_id,
                                            const KeyBytes& key) const = 0;
    // Every distinct key of the column's bitmap index.
    virtual Result<std::vector<KeyBytes>> bitmap_keys(const TableEngine& table, uint16_t column_id) const = 0;
    // The rows whose text in the column contains `pattern`, in any order.
    virtual Result<std::vector<uint64_t>> fm_rows(const TableEngine& table, uint16_t column_id,
                                                  const std::vector<uint8_t>& pattern) const = 0;
    // The rows an Ann, SparseMatch or MinHashSimilar condition retrieves at
    // `at`, best first, none outside `allow` when one is given; the condition
    // has passed its request check.
    virtual Result<std::vector<uint64_t>> ranked_rows(const TableEngine& table, const QueryCondition& condition,
                                                      const SnapshotStamp& at, const AllowSet* allow) const = 0;
};

// Refuses every probe with Other "{kind} index search is not available".
std::shared_ptr<const ConditionIndexProbes> unavailable_condition_index_probes();

// The production probes: bitmap keys and postings come from the table's
// bitmap indexes (an equality-encrypted column is looked up by the searched
// value's token, and refuses prefix search); the table's indexes must be
// loaded. FM conditions go to the FM index, the ranked kinds to their
// retrievers (retriever_candidates.h).
std::shared_ptr<const ConditionIndexProbes> table_index_probes();

// How the table engine turns one index condition into the row ids that can
// satisfy it. The production resolver answers primary-key, range and null
// conditions from the table's stores and sends the other kinds to the
// secondary indexes through their probes.

class TableEngine;

// (column id, column) per projected column, all of one row count and order.
using ColumnSet = std::vector<std::pair<uint16_t, NativeColumn>>;

class ConditionResolver {
public:
    virtual ~ConditionResolver() = default;
    // The rows that satisfy the condition according to the table's indexes,
    // in-memory rows included.
    virtual Result<RowIdSet> condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                               const SnapshotStamp& at) const = 0;
    // The live rows a primary-key condition names, as read at `at` while
    // resolving it, so that a point read reads its row once. None: this
    // resolver does not hand rows on (the caller reads the rows of
    // condition_row_ids), or the condition is of another kind.
    virtual Result<std::optional<std::vector<Row>>> primary_key_rows(const TableEngine& table,
                                                                     const QueryCondition& condition,
                                                                     const SnapshotStamp& at) const {
        (void)table;
        (void)condition;
        (void)at;
        return std::optional<std::vector<Row>>();
    }
    // The same row straight as the projected columns, one row or none, when
    // the resolver can read it without building the row first. None: not
    // handed on this way (the caller asks primary_key_rows).
    virtual Result<std::optional<ColumnSet>> primary_key_columns(const TableEngine& table,
                                                                 const QueryCondition& condition,
                                                                 std::span<const ProjectedColumn> projected,
                                                                 const SnapshotStamp& at) const {
        (void)table;
        (void)condition;
        (void)projected;
        (void)at;
        return std::optional<ColumnSet>();
    }
    // The same for a key range read wholly from the memtable: the newest
    // visible versions of the rows it selects (live, in the range), ascending
    // and referenced inside the table's stores, found while resolving it so
    // that they are not looked up again. None: not handed on, or the table
    // has runs, a mutable run, a TTL policy, or the condition another kind.
    virtual Result<std::optional<std::vector<InMemoryVersion>>> memtable_key_range_versions(
        const TableEngine& table, const QueryCondition& condition, const SnapshotStamp& at) const {
        (void)table;
        (void)condition;
        (void)at;
        return std::optional<std::vector<InMemoryVersion>>();
    }
    // The same rows folded as they are found, with no list of them: each
    // column_ids[i]'s Int64 cells into folds[i], in row-id order, and the
    // number of rows. None where memtable_key_range_versions gives none.
    virtual Result<std::optional<uint64_t>> memtable_key_range_folds(const TableEngine& table,
                                                                    const QueryCondition& condition,
                                                                    const SnapshotStamp& at,
                                                                    const CancellationScope* scope,
                                                                    std::span<const uint16_t> column_ids,
                                                                    std::span<Int64Fold> folds) const {
        (void)table;
        (void)condition;
        (void)at;
        (void)scope;
        (void)column_ids;
        (void)folds;
        return std::optional<uint64_t>();
    }
    // The same for a lone Int64 range over a table that is its one run of
    // single live versions (nothing in memory, no TTL policy): the run's rows
    // the range selects at `at`, by page, found on the column's pages so
    // that they are read by position once. None: not handed on, or the
    // table, the run or the condition is of another shape.
    virtual Result<std::optional<RunSelection>> single_run_range_selection(const TableEngine& table,
                                                                           const QueryCondition& condition,
                                                                           const SnapshotStamp& at) const {
        (void)table;
        (void)condition;
        (void)at;
        return std::optional<RunSelection>();
    }
};

// Resolves with condition_row_ids (condition_reads.h), expiry judged by
// the wall clock at each call.
std::shared_ptr<const ConditionResolver> table_condition_resolver(
    std::shared_ptr<const ConditionIndexProbes> probes = table_index_probes());

// Index conditions turned into the row ids that may satisfy all of them,
// through the table's condition resolver: every condition in the given order,
// or cheapest kind first stopping at the first empty set.

// The intersection of every condition's set; the scope is polled before each.
// Callers pass at least one condition: no conditions give the empty set.
Result<RowIdSet> resolve_all_conditions(const TableEngine& table, const ConditionResolver& resolver,
                                        const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                        const CancellationScope* scope);

// As above, resolving by ascending `condition_evaluation_rank` (the given order within a rank) and
// stopping as soon as one set is empty: the costly searches are spared when
// a cheap look-up already rules every row out.
Result<RowIdSet> resolve_conditions_cheapest_first(const TableEngine& table, const ConditionResolver& resolver,
                                                   const std::vector<QueryCondition>& conditions,
                                                   const SnapshotStamp& at, const CancellationScope* scope);

// Conditions answered only by their indexes (Ann, SparseMatch,
// MinHashSimilar): a row's own cells cannot tell whether it satisfies them.
bool is_scored_condition(const QueryCondition& condition);

// The set of each scored condition, in list order; the rest are left to the
// per-row test.
Result<std::vector<RowIdSet>> resolve_scored_conditions(const TableEngine& table, const ConditionResolver& resolver,
                                                        const std::vector<QueryCondition>& conditions,
                                                        const SnapshotStamp& at);

// Range, RangeF64, IsNull and IsNotNull conditions over a whole table. The
// runs and the unflushed rows each name candidates (a run through its
// learned-range index or a scan of the column's pages, the memtable and
// mutable run through their newest visible versions); every candidate is
// then read as the reader sees it at the read point and kept only when that
// row is live, unexpired and satisfies the condition. So an older run
// version in range, a newer version out of range, a deletion in any store
// and a row alive only at an older read point are all answered exactly.

// Whether the condition is one of the four kinds this resolution answers.
bool is_column_value_condition(const QueryCondition& condition);

// What ConditionResolver::memtable_key_range_versions hands on, for the
// table's own resolver.
Result<std::optional<std::vector<InMemoryVersion>>> memtable_key_range_versions(const TableEngine& table,
                                                                                const QueryCondition& condition,
                                                                                const SnapshotStamp& at);

// What ConditionResolver::memtable_key_range_folds hands on, for the
// table's own resolver.
Result<std::optional<uint64_t>> memtable_key_range_folds(const TableEngine& table, const QueryCondition& condition,
                                                         const SnapshotStamp& at, const CancellationScope* scope,
                                                         std::span<const uint16_t> column_ids,
                                                         std::span<Int64Fold> folds);

// What ConditionResolver::single_run_range_selection hands on, for the
// table's own resolver.
Result<std::optional<RunSelection>> single_run_range_selection(const TableEngine& table,
                                                               const QueryCondition& condition,
                                                               const SnapshotStamp& at);

// The condition's rows at `at`, judged for expiry at `now` (Unix nanos).
Result<RowIdSet> resolve_column_condition(const TableEngine& table, const QueryCondition& condition,
                                          const SnapshotStamp& at, int64_t now);

// One run's candidates for the condition, ascending, each once: a superset of
// the run's rows that satisfy it at `at`. The table's learned-range index is
// consulted only when it covers exactly this run and the run holds a single
// live version per row id, the only case where it lists every candidate.
Result<std::vector<uint64_t>> run_column_candidates(const TableEngine& table, const SortedRun& run,
                                                    const QueryCondition& condition, const SnapshotStamp& at);

// The candidates whose newest visible row at `at` is live, unexpired at
// `now` and accepted by `keep`, ascending.
Result<std::vector<uint64_t>> verified_live_rows(const TableEngine& table, std::vector<uint64_t> candidates,
                                                 const SnapshotStamp& at, int64_t now,
                                                 const std::function<bool(const Row&)>& keep);

// Narrowing a ranked or similarity read's candidate rows to those the
// reader's row policies admit, reading only the columns those policies look
// at, one column at a time for all candidates, under the query's budget.

// Who reads which table, as the caller knows it.
struct CandidateReadSecurity {
    std::string_view table_name;
    const SecurityCatalog& security;
    const Principal& principal;
};

// Every candidate (once) when there are none, the principal is an
// administrator, or the table is not listed in rls_tables: then nothing is
// fetched, charged or traced. Otherwise the policy columns are fetched at
// `at` with expiry cut at the budget's start (now without a budget), the
// budget's scope checked before the first column and each later one, the
// budget charged the candidate count (repeats included) plus the values
// matched, and the admitted ids returned; the trace frame gets the time,
// inputs and matches. Cancellation, deadline, WorkBudgetExceeded and fetch
// errors are returned with nothing partial.
Result<RowIdBitmap> rls_filter_candidate_ids(const TableEngine& table, const std::vector<uint64_t>& candidates,
                                             const SnapshotStamp& at, const CandidateReadSecurity& reader,
                                             const AiQueryBudget* budget);

// The FM index's answer to a text condition of the table engine: the rows
// whose document in the column's FM index, over its active part and every
// frozen layer, contains the pattern. Candidates only: the index keeps the
// documents of rows since changed or deleted, and condition resolution
// checks each against the row the reader sees.

// Other "FM index of column {} is not loaded" while the table's indexes are
// not ready; no rows for a column without an FM index object.
Result<std::vector<uint64_t>> fm_index_rows(const TableEngine& table, uint16_t column_id,
                                            const std::vector<uint8_t>& pattern);

// One row-id set per pattern, in pattern order: the rows of every
// occurrence in every layer of the index (its one distinct search,
// FmIndex::search_all), sorted and each once. No patterns give no sets.
std::vector<RowIdSet> collect_pattern_row_sets(const std::vector<std::vector<uint8_t>>& patterns,
                                               const FmIndex& index);

}  // namespace rerazuder::core
