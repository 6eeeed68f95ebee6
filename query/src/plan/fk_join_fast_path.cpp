/*
 * Answers a recognised join of two tables straight from engine reads, or declines so that the
 * statement runs on the plain road. Control goes from the shape through locking and sharing both
 * tables at one read point, limit checks and the parents' keys to one of four ends: child rows
 * without a parent, a bare count, child columns, or child row ids and then their cells. Results
 * are ordered rows or a single aggregate row, and pass one last byte check. Throughout, an error,
 * an empty optional (decline or fall back) and an answer are kept apart.
 */
#include "query/src/plan/fk_join_fast_path.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/include/conditions.h"
#include "core/include/database/database.h"
#include "core/include/database/table_handle.h"
#include "core/include/reads/column_reads.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/row_counts.h"
#include "core/include/reads/row_queries.h"
#include "core/include/reads/table_reads.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/plan/fk_join_aggregates.h"
#include "query/src/plan/fk_join_row_order.h"
#include "query/src/plan/fk_join_shape.h"
#include "query/src/providers/engine_table.h"
#include "query/src/providers/source_limits.h"
#include "query/src/providers/table_read.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/query_control.h"
#include "query/src/sqlite/plan_cache.h"
#include "query/src/sqlite/scan_cursor.h"

namespace rerazuder::query::plan {

namespace {

using core::KeyBytes;
using core::QueryCondition;

// Declined: the statement runs on the plain road, nothing reported.
using Outcome = std::optional<QueryResult<RecordBatches>>;
constexpr std::nullopt_t kDecline = std::nullopt;

// The view borrows the key's bytes, so the key must outlive it and stay unchanged while the view
// is in use.
std::string_view key_view(const KeyBytes& key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

// Keeps the checkpoint cheap inside loops: items 0, 256, 512 and so on reach it, the others return
// at once. Item 0 counts, so even a loop of one item checks once.
QueryResult<void> every_256th(QueryControl& control, std::size_t item) {
    if (item % 256 != 0) return {};
    return control.query_checkpoint();
}

// One table of the join as the path reads it: its session handle and the
// relation it was bound through.
struct JoinTable {
    // Borrowed from the shape, which must outlive this object. The handle stays empty until the
    // table is found among the session's tables.
    const FkJoinInput* input = nullptr;
    core::TableHandle handle;
};

// Under the table's lock, after its indexes are loaded: at least its visible
// rows at the read point when the path may read it (the schema it was bound
// with, no TTL policy, no more visible rows than the statement may return),
// else nothing.
QueryResult<std::optional<std::uint64_t>> table_passes(const JoinTable& table, const core::TableEngine& engine,
                                                       const core::SnapshotStamp& at, std::uint64_t max_rows) {
    using Visible = std::optional<std::uint64_t>;
    if (!(engine.schema() == table.input->table->table_schema())) return Visible();
    if (engine.counters().ttl || !engine.changes().indexes_ready) return Visible();
    // The layers' sizes bound the count from above; only a bound over the
    // limit needs the rows counted.
    if (const auto bound = core::visible_row_bound(engine); bound && *bound <= max_rows) return Visible(*bound);
    auto visible = core::visible_row_count(engine, at);
    if (!visible) return fail(QueryError::core(std::move(visible.error())));
    // Over the limit gives nothing, which the caller turns into a decline. The number handed back
    // may be the upper bound from above instead of an exact count, so later comparisons with it
    // can err on the high side.
    return *visible <= max_rows ? Visible(*visible) : Visible();
}

// The plain road's scan of a table counts each row it reads by the bytes of
// the columns the statement reads; over the limit it fails. The path
// declines wherever that scan could fail, so the road reports it.
std::optional<std::uint64_t> fixed_row_bytes(const FkJoinInput& input) {
    // One column without a fixed size leaves the whole row without one, since a partial sum would
    // understate the scan. With no projected column the result is 0, which is a valid size and not
    // the same as nothing.
    std::uint64_t total = 0;
    for (const core::ColumnDef& column : input.projected) {
        auto bytes = fixed_cell_bytes(column.ty);
        if (!bytes) return std::nullopt;
        total += *bytes;
    }
    return total;
}

// Dividing the limit instead of multiplying the rows keeps the test from overflowing. With a limit
// of 100 and rows of 8 bytes, 12 rows pass and 13 do not. Rows of 0 bytes fit in any number, and
// testing that first avoids a division by zero.
bool scan_bytes_within(std::uint64_t rows, std::uint64_t row_bytes, std::uint64_t limit) {
    return row_bytes == 0 || rows <= limit / row_bytes;
}

// Measures the projected cells of rows already read, for the cases where the size cannot be worked
// out from a row count. A cell absent from its row adds nothing.
std::uint64_t scanned_bytes(const std::vector<core::Row>& rows, const FkJoinInput& input) {
    std::uint64_t total = 0;
    for (const core::Row& row : rows) {
        for (const core::ColumnDef& column : input.projected) {
            const auto cell = row.columns.find(column.id);
            if (cell != row.columns.end()) total += providers::cell_bytes(cell->second);
        }
    }
    return total;
}

// Takes the table's lock, a wait that the scope can cancel, then loads the indexes while holding
// it. If loading fails, the guard is destroyed on return and the lock goes with it; on success the
// caller owns the guard.
QueryResult<core::TableLockGuard> lock_loaded(const core::Database& database, const JoinTable& table,
                                              const core::CancellationScope& scope) {
    auto guard = core::lock_table_cancellable(table.handle, &scope);
    if (!guard) return fail(QueryError::core(std::move(guard.error())));
    if (auto loaded = load_table_indexes(database, *guard); !loaded) return fail(std::move(loaded.error()));
    return std::move(*guard);
}

// The rows a read through index probes returned, kept only where the row's
// own cells satisfy every condition: a stale posting never answers.
std::vector<core::Row> confirmed(std::vector<core::Row> rows, const std::vector<QueryCondition>& conditions,
                                 const core::Schema& schema) {
    std::erase_if(rows, [&](const core::Row& row) {
        // Tested apart from the conditions, so that a deleted row drops out even when the
        // condition list is empty.
        if (row.deleted) return true;
        for (const QueryCondition& condition : conditions) {
            if (!condition.matches_row(row.columns, schema)) return true;
        }
        return false;
    });
    return rows;
}

// The parents of the given keys at `at`, by primary key.
QueryResult<std::vector<core::Row>> parents_by_key(const core::TableEngine& parent, const std::vector<KeyBytes>& keys,
                                                   const core::SnapshotStamp& at, QueryControl& control) {
    const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (auto live = every_256th(control, i); !live) return fail(std::move(live.error()));
        auto found = resolver->condition_row_ids(parent, QueryCondition{QueryCondition::Pk{keys[i]}}, at);
        if (!found) return fail(QueryError::core(std::move(found.error())));
        for (std::uint64_t id : std::move(*found).to_sorted_vec()) ids.push_back(id);
    }
    // Sorted and freed of repeats, so that a row found through two keys is fetched once: ids 7, 3,
    // 7 become 3, 7.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto rows = core::fetch_rows(parent, ids, at, core::unix_nanos_now(), &control.scope());
    if (!rows) return fail(QueryError::core(std::move(rows.error())));
    // No condition is passed, so only deleted rows drop out here. The caller takes each parent's
    // key from the row's own cell and not from the key that was probed.
    return confirmed(std::move(*rows), {}, parent.schema());
}

// The primary-key value of every parent visible at `at`, read as one column.
QueryResult<std::vector<KeyBytes>> every_key(const core::TableEngine& parent, std::uint16_t key,
                                             const core::SnapshotStamp& at, QueryControl& control) {
    auto columns = core::project_visible_columns(parent, at, std::vector<std::uint16_t>{key}, &control.scope());
    if (!columns) return fail(QueryError::core(std::move(columns.error())));
    std::vector<KeyBytes> keys;
    for (const auto& [id, column] : *columns) {
        if (id != key) continue;
        keys.reserve(column.rows());
        for (std::size_t row = 0; row < column.rows(); ++row) {
            // A NULL key can match no child, so it is left out and the list may be shorter than
            // the column.
            if (!column.is_valid(row)) continue;
            if (const std::optional<core::Value> value = column.get(row); value && !value->is_null()) {
                keys.push_back(core::value_key_bytes(*value));
            }
        }
    }
    return keys;
}

// Builds the one result batch from columns of values, which it may change on the way. types[i]
// must describe columns[i], and the row count is passed separately, so it has to equal the length
// of each column.
QueryResult<std::shared_ptr<const arrow::RecordBatch>> batch_of(const FkJoinShape& shape,
                                                                std::vector<std::vector<core::Value>> columns,
                                                                const std::vector<core::TypeId>& types,
                                                                std::size_t rows) {
    std::vector<arrow::ArrayRef> arrays;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // SQLite stores a NaN as NULL, so the plain road gives NULL.
        for (core::Value& value : columns[i]) {
            if (value.kind() == core::ValueKind::Float64 && std::isnan(value.as_float64())) value = core::Value::null();
        }
        auto array = arrow::values_to_array(types[i], columns[i]);
        if (!array) return fail(std::move(array.error()));
        arrays.push_back(std::move(*array));
    }
    auto schema = std::make_shared<const arrow::Schema>(shape.output);
    auto batch = arrow::RecordBatch::make(std::move(schema), std::move(arrays), rows);
    if (!batch) return fail(std::move(batch.error()));
    return std::make_shared<const arrow::RecordBatch>(std::move(*batch));
}

// One object can serve many statements: its only member is the callback, and whatever belongs to a
// single statement lives in locals of the calls.
class FastPath final : public FkJoinAggregation {
public:
    explicit FastPath(FkJoinBetweenReads between_reads) : between_reads_(std::move(between_reads)) {}

    std::optional<QueryResult<RecordBatches>> fk_join_aggregate(const std::map<std::string, core::TableHandle>& tables,
                                                                const std::shared_ptr<PlannedQuery>& planned,
                                                                const RegisteredQuery& query,
                                                                SqlLimits limits) override {
        // The order matters, as each test on the plan dereferences what the one before it
        // established. The control is required because the reads below are cancelled through it.
        if (!planned || planned->mode() != PlannedQuery::Mode::Query || !planned->plan() || !query.control) {
            return kDecline;
        }
        const std::shared_ptr<const Query>& ir = planned->plan()->translation().ir;
        if (!ir) return kDecline;
        // A stopped statement reports its error as the result. Declining here would instead send
        // it on to the plain road.
        if (auto live = query.control->query_checkpoint(); !live) return QueryResult<RecordBatches>(fail(live.error()));
        if (reaches_join_test(*ir)) core::trace_set_frame_flag(2);
        auto shape = recognise_fk_join(*ir);
        if (!shape) return kDecline;
        auto outcome = answer(tables, *shape, *query.control, limits);
        // The engine's row reads mark the frame as they do on any road; only
        // an answer leaves the driver's mark.
        if (!outcome || !*outcome) core::trace_set_frame_flag(2);
        // Unpacks the nested result: an outer failure becomes the statement's error, an empty
        // inner optional a decline, and a batch a list of one.
        if (!outcome) return QueryResult<RecordBatches>(fail(std::move(outcome.error())));
        if (!*outcome) return kDecline;
        return QueryResult<RecordBatches>(RecordBatches{std::move(**outcome)});
    }

private:
    using Answer = std::optional<std::shared_ptr<const arrow::RecordBatch>>;

    // Runs the short cut for one shape. An empty Answer may be returned at any stage, even after
    // rows were read, because nothing reaches the client before the end; the work done so far is
    // then simply dropped.
    QueryResult<Answer> answer(const std::map<std::string, core::TableHandle>& tables, const FkJoinShape& shape,
                               QueryControl& control, SqlLimits limits) const {
        const auto database = shape.parent.table->database();
        // Both tables must belong to the same database, since one read point has to serve them
        // both.
        if (!database || database != shape.child.table->database()) return Answer();
        JoinTable parent{&shape.parent, {}};
        JoinTable child{&shape.child, {}};
        std::vector<core::MountedTable> mounted;
        // The parent goes first, which makes mounted[0] the parent, as parent_id below relies on.
        // Each guard lives for one turn of the loop, so this loop never holds both locks together;
        // they are taken together only further down.
        for (JoinTable* table : {&parent, &child}) {
            const auto found = tables.find(table->input->table->name());
            // A table replaced since the statement was bound is read by the plain road.
            if (found == tables.end() || found->second.cell != table->input->table->handle().cell) return Answer();
            table->handle = found->second;
            auto guard = lock_loaded(*database, *table, control.scope());
            if (!guard) return fail(std::move(guard.error()));
            mounted.push_back(core::MountedTable{guard->table().table_id(), table->handle});
        }
        const std::uint64_t parent_id = mounted[0].table_id;

        // The one read point of every read below, fixed while both tables
        // are locked (in the global order), so that each state shared holds
        // exactly the commits up to it; every later read is of these states.
        ExecutionReadPoint read_point;
        // Declared outside the locked block because they are filled in it and must outlive it;
        // they are optional because there is nothing to build them from until the read point is
        // pinned.
        std::optional<core::SnapshotCursor> parent_state;
        std::optional<core::SnapshotCursor> child_state;
        {
            // The enclosing braces bound how long both locks are held. Once the two states are
            // shared the guards are destroyed, and the reads below work on those states.
            auto guards = core::lock_tables(std::move(mounted));
            auto pinned = read_point.pin_or_reuse(database->core());
            if (!pinned) return fail(std::move(pinned.error()));
            // The guards are told apart by table id, not by position, so the order in which they
            // come back does not matter.
            for (auto& [id, guard] : guards) {
                (id == parent_id ? parent_state : child_state).emplace(providers::share_at(database->core(), guard, *pinned));
            }
        }
        // Taken from the parent's state, but both were shared at the same pinned point, so it
        // holds for the child too. The two table references below point into these states, which
        // live until the method returns.
        const core::SnapshotStamp at = parent_state->read_point();
        const core::TableEngine& parent_table = parent_state->table();
        const core::TableEngine& child_table = child_state->table();
        auto parent_visible = table_passes(parent, parent_table, at, limits.max_rows);
        if (!parent_visible) return fail(std::move(parent_visible.error()));
        auto child_visible = table_passes(child, child_table, at, limits.max_rows);
        if (!child_visible) return fail(std::move(child_visible.error()));
        // Both tables are examined before a decline is acted on, so a failure on the child is
        // reported even when the parent alone would rule the path out.
        if (!*parent_visible || !*child_visible) return Answer();
        if (!scan_bytes_within(**child_visible, *fixed_row_bytes(shape.child), limits.max_arrow_bytes)) {
            return Answer();
        }
        for (const core::TableEngine* table : {&parent_table, &child_table}) {
            if (auto vetted = core::probe_read_hook(*table); !vetted) return fail(QueryError::core(std::move(vetted.error())));
        }

        // The key bytes stay where the list's entries put them: the map's
        // views into them hold while the list lives.
        std::vector<core::Row> parents;
        std::vector<KeyBytes> parent_keys;
        // Finds a parent's position in parents by its key bytes. It stays empty when only keys are
        // read, which works because aggregates never look up a parent row.
        std::unordered_map<std::string_view, std::size_t> parent_of;
        const auto parent_row_bytes = fixed_row_bytes(shape.parent);
        // All three are needed for reading keys alone: aggregates, because joined rows may show
        // parent cells; no parent condition, because testing one may take other columns; and a
        // fixed row size, because the byte limit must be tested without having the rows.
        if (!shape.aggregates.empty() && shape.parent.conditions.empty() && parent_row_bytes) {
            // An aggregate over every parent needs only their keys.
            if (!scan_bytes_within(**parent_visible, *parent_row_bytes, limits.max_arrow_bytes)) return Answer();
            auto keys = every_key(parent_table, shape.parent_key, at, control);
            if (!keys) return fail(std::move(keys.error()));
            parent_keys = std::move(*keys);
        } else {
            auto parent_rows = read_parents(shape, parent_table, child_table, **parent_visible, **child_visible, at,
                                            control, limits);
            if (!parent_rows) return fail(std::move(parent_rows.error()));
            if (!*parent_rows) return Answer();
            parents = std::move(**parent_rows);
            // Room for one key per parent is set aside first, so push_back never moves an entry
            // that a view in the map already points into. Without this, a growing list could leave
            // such views dangling.
            parent_keys.reserve(parents.size());
            parent_of.reserve(parents.size());
            for (std::size_t i = 0; i < parents.size(); ++i) {
                if (auto live = every_256th(control, i); !live) return fail(std::move(live.error()));
                const auto cell = parents[i].columns.find(shape.parent_key);
                if (cell == parents[i].columns.end() || cell->second.is_null()) {
                    // A NULL among NOT IN's values makes the test NULL for every other key.
                    if (shape.not_in) return Answer();
                    // In the other joins a NULL key matches no child, so this parent is passed
                    // over and the rest still count.
                    continue;
                }
                parent_keys.push_back(core::value_key_bytes(cell->second));
                // The view is taken from the stored entry and not from a temporary. Should a key
                // repeat, its last position would be kept.
                parent_of[key_view(parent_keys.back())] = i;
            }
        }
        if (auto live = control.query_checkpoint(); !live) return fail(std::move(live.error()));

        // Runs after the parents are read and before the child rows are, outside the locked block.
        // Both states are fixed by now, so a commit made during the call does not show in the
        // answer.
        if (between_reads_) between_reads_();

        if (shape.kind == FkJoinKind::Anti) {
            // With no parent the statement keeps every child row; the plain road answers that.
            if (parent_keys.empty()) return Answer();
            auto kept = core::child_rows_without_parent(child_table, shape.child_key, parent_keys, at, &control.scope());
            if (!kept) return fail(QueryError::core(std::move(kept.error())));
            // In SQL, NULL NOT IN (1, 2) is NULL and not true, so a child without a key must not
            // be returned for NOT IN. One such row among those kept makes the path decline;
            // without not_in the rows stay as they were read.
            if (shape.not_in && std::any_of(kept->begin(), kept->end(), [&](const core::Row& row) {
                    const auto cell = row.columns.find(shape.child_key);
                    return cell == row.columns.end() || cell->second.is_null();
                })) {
                return Answer();
            }
            return finished(unmatched_rows(shape, *kept, control), limits);
        }

        const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
        // all_of is true for an empty list, so the list must first be known to hold something;
        // otherwise a join that returns rows would be taken for a count.
        const bool counts_only =
            !shape.aggregates.empty() && std::all_of(shape.aggregates.begin(), shape.aggregates.end(),
                                                     [](const FkJoinAggregate& a) { return a.kind == FkAggregateKind::CountRows; });
        if (counts_only) {
            // A count of rows reads no row it does not need to test.
            auto count = core::count_child_rows(child_table, *resolver, shape.child_key, parent_keys,
                                                shape.child.conditions, at, &control.scope());
            if (!count) return fail(QueryError::core(std::move(count.error())));
            if (auto live = control.query_checkpoint(); !live) return fail(std::move(live.error()));
            // The column map can be empty because each aggregate here is a CountRows, which the
            // fold answers from the row count alone.
            return finished(aggregate_row(shape, {}, *count), limits);
        }
        if (shape.child.conditions.empty()) {
            auto read = from_child_columns(shape, child_table, *resolver, parents, parent_of, parent_keys, at, control);
            if (!read) return fail(std::move(read.error()));
            // An empty read is no decline: control falls through to the row ids below, which give
            // the same rows by another way. Only a failed read ends the statement.
            if (*read) return finished(std::move(**read), limits);
        }
        // Each id stands for one joined row. Their number is therefore the row count of the
        // aggregates and the length that each column read below has to match.
        auto ids = core::child_row_ids(child_table, *resolver, shape.child_key, parent_keys, shape.child.conditions, at,
                                       &control.scope());
        if (!ids) return fail(QueryError::core(std::move(ids.error())));
        // Read once, so that the row fetch and the column reads below all use the same instant.
        const std::int64_t now = core::unix_nanos_now();
        std::vector<core::Row> child_rows;
        FkJoinColumns columns;
        // Whole rows are fetched only for a join that returns rows; with aggregates child_rows
        // stays empty.
        if (shape.aggregates.empty()) {
            auto rows = core::fetch_rows(child_table, *ids, at, now, &control.scope());
            if (!rows) return fail(QueryError::core(std::move(rows.error())));
            child_rows = std::move(*rows);
        }
        // An aggregate reads its column alone.
        for (const FkJoinAggregate& aggregate : shape.aggregates) {
            // Aggregates over the same column share one read: the min and max of a column cost a
            // single pass over the ids.
            if (aggregate.kind == FkAggregateKind::CountRows || columns.contains(aggregate.column_id)) continue;
            auto values = core::read_column_for_row_ids(child_table, *ids, aggregate.column_id, at, now);
            if (!values) return fail(QueryError::core(std::move(values.error())));
            // The fold sees cells without their ids and could not notice a missing one, so a
            // length that differs is an error and not a smaller answer.
            if (values->size() != ids->size()) {
                return fail(QueryError::invalid_query_state("foreign-key join child rows changed while read"));
            }
            std::vector<core::Value>& column = columns[aggregate.column_id];
            column.reserve(values->size());
            for (auto& [id, value] : *values) column.push_back(std::move(value));
        }
        if (auto live = control.query_checkpoint(); !live) return fail(std::move(live.error()));

        return finished(shape.aggregates.empty() ? joined_rows(shape, parents, parent_of, child_rows, control)
                                                 : aggregate_row(shape, columns, ids->size()),
                        limits);
    }

    // Without child conditions the key alone decides which child rows join:
    // only the columns the answer needs are read of them, never whole rows.
    static QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> from_child_columns(
        const FkJoinShape& shape, const core::TableEngine& child, const core::ConditionResolver& resolver,
        const std::vector<core::Row>& parents, const std::unordered_map<std::string_view, std::size_t>& parent_of,
        const std::vector<KeyBytes>& parent_keys, const core::SnapshotStamp& at, QueryControl& control) {
        using Read = std::optional<std::shared_ptr<const arrow::RecordBatch>>;
        // The child columns the answer reads, then the key (which finds a row's parent).
        std::vector<std::uint16_t> wanted;
        // The order of wanted matters below: column c of the result belongs to wanted[c], repeats
        // included. Aggregate columns or child outputs come first, in their own order.
        for (const FkJoinAggregate& aggregate : shape.aggregates) {
            if (aggregate.kind != FkAggregateKind::CountRows) wanted.push_back(aggregate.column_id);
        }
        for (const FkJoinOutput& output : shape.outputs) {
            if (output.side == JoinSide::Child) wanted.push_back(output.column_id);
        }
        // Added last so that columns.back() is the key, and added even when an output already
        // names it, because the outputs are taken by position.
        wanted.push_back(shape.child_key);
        auto read = core::child_columns(child, resolver, shape.child_key, parent_keys, wanted, at, &control.scope());
        if (!read) return fail(QueryError::core(std::move(read.error())));
        if (!*read) return Read();
        std::vector<std::vector<core::Value>>& columns = **read;
        const std::vector<core::Value>& keys = columns.back();
        if (auto live = control.query_checkpoint(); !live) return fail(std::move(live.error()));
        if (!shape.aggregates.empty()) {
            FkJoinColumns by_id;
            // The bound leaves the last column in place, since keys still refers to it and gives
            // the row count. A column wanted twice is moved once: two aggregates on column 4 give
            // 4, 4, key, and by_id gets one entry for 4.
            for (std::size_t c = 0; c + 1 < wanted.size(); ++c) {
                if (!by_id.contains(wanted[c])) by_id[wanted[c]] = std::move(columns[c]);
            }
            auto batch = aggregate_row(shape, by_id, keys.size());
            if (!batch) return fail(std::move(batch.error()));
            return Read(std::move(*batch));
        }
        std::vector<FkJoinRow> rows;
        rows.reserve(keys.size());
        // One buffer serves all rows; the lookup's view into it is done with before the next row
        // overwrites it.
        KeyBytes key;
        for (std::size_t r = 0; r < keys.size(); ++r) {
            if (auto live = every_256th(control, r); !live) return fail(std::move(live.error()));
            core::value_key_bytes_into(keys[r], key);
            // Keys are matched as bytes and not as values, so parent and child meet only when both
            // encode to the same bytes.
            const auto parent = parent_of.find(key_view(key));
            if (parent == parent_of.end()) continue;
            FkJoinRow row;
            row.reserve(shape.outputs.size());
            // Advances on child outputs only, in step with the way wanted was filled. For outputs
            // child, parent, child it reads columns 0 and 1, with the parent's cell between them.
            std::size_t next = 0;
            for (const FkJoinOutput& output : shape.outputs) {
                if (output.side == JoinSide::Child) {
                    row.push_back(columns[next++][r]);
                    continue;
                }
                const core::Row& source = parents[parent->second];
                const auto value = source.columns.find(output.column_id);
                // A cell absent from the stored row is given as NULL, so that each result row has
                // exactly one value per output.
                row.push_back(value == source.columns.end() ? core::Value::null() : value->second);
            }
            rows.push_back(std::move(row));
        }
        auto batch = ordered_batch(shape, std::move(rows));
        if (!batch) return fail(std::move(batch.error()));
        return Read(std::move(*batch));
    }

    // Over the byte limit the plain road fails as it does on every
    // statement; the path never answers what the road would refuse.
    static QueryResult<Answer> finished(QueryResult<std::shared_ptr<const arrow::RecordBatch>> batch,
                                        SqlLimits limits) {
        if (!batch) return fail(std::move(batch.error()));
        // The limit itself is still allowed: a batch of exactly max_arrow_bytes is returned, one
        // byte more declines.
        if (arrow::batch_arrow_bytes(**batch) > limits.max_arrow_bytes) return Answer();
        return Answer(std::move(*batch));
    }

    // The parents that take part: those the parent's conditions select, or
    // without any, those some child names (through the child's key index and
    // the parent's primary key) unless that is nearly all of them. Nothing
    // when the plain road's scan of the parent would pass the byte limit.
    static QueryResult<std::optional<std::vector<core::Row>>> read_parents(
        const FkJoinShape& shape, const core::TableEngine& parent, const core::TableEngine& child,
        std::uint64_t visible, std::uint64_t children, const core::SnapshotStamp& at, QueryControl& control,
        SqlLimits limits) {
        using Parents = std::optional<std::vector<core::Row>>;
        const auto row_bytes = fixed_row_bytes(shape.parent);
        // Only here can the scan's bytes be worked out from the row count. With conditions, or
        // with a column of varying size, the rows are read first and measured afterwards.
        if (shape.parent.conditions.empty() && row_bytes) {
            if (!scan_bytes_within(visible, *row_bytes, limits.max_arrow_bytes)) return Parents();
            // Fewer children than parents name fewer keys still.
            auto keys = children < visible / 2 ? core::referenced_parent_keys(child, *core::table_index_probes(),
                                                                              shape.child_key, at)
                                               : core::Result<std::optional<std::vector<KeyBytes>>>();
            if (!keys) return fail(QueryError::core(std::move(keys.error())));
            // Probing by key is kept for when few parents are named: with 1000 visible parents,
            // 499 keys are looked up and 500 lead to the full read. Parents that no child names
            // can be left out, as they neither join a row nor keep one from an anti join.
            if (*keys && (*keys)->size() < visible / 2) {
                auto rows = parents_by_key(parent, **keys, at, control);
                if (!rows) return fail(std::move(rows.error()));
                return Parents(std::move(*rows));
            }
        }
        // Checked before the filtered read, so that too many conditions fail without any row being
        // read.
        if (auto counted = core::check_condition_count(shape.parent.conditions.size()); !counted) {
            return fail(QueryError::core(std::move(counted.error())));
        }
        const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
        auto rows = core::filtered_row_query(parent, *resolver, shape.parent.conditions, at, nullptr, std::nullopt, 0,
                                             std::nullopt, core::unix_nanos_now(), &control.scope());
        if (!rows) return fail(QueryError::core(std::move(rows.error())));
        // The rows are tested again on their own cells before they are measured, so only parents
        // that really take part count toward the byte limit.
        std::vector<core::Row> kept = confirmed(std::move(*rows), shape.parent.conditions, parent.schema());
        if (scanned_bytes(kept, shape.parent) > limits.max_arrow_bytes) return Parents();
        return Parents(std::move(kept));
    }

    // Lays the folded values out as one row, each value a column of a single cell. `joined` must
    // be the full number of joined rows even when no column was read, since CountRows has no other
    // source.
    static QueryResult<std::shared_ptr<const arrow::RecordBatch>> aggregate_row(const FkJoinShape& shape,
                                                                                const FkJoinColumns& read,
                                                                                std::uint64_t joined) {
        auto values = fold_fk_join_aggregates(shape.aggregates, read, joined);
        if (!values) return fail(std::move(values.error()));
        std::vector<std::vector<core::Value>> columns;
        std::vector<core::TypeId> types;
        for (std::size_t i = 0; i < shape.aggregates.size(); ++i) {
            const FkJoinAggregate& aggregate = shape.aggregates[i];
            const bool counted = aggregate.kind == FkAggregateKind::CountRows || aggregate.kind == FkAggregateKind::Count;
            // A count is Int64 whatever its column holds; typing the count of a Float64 column by
            // that column would not fit the value. Sum, min and max keep the type of their column.
            types.push_back(counted ? core::TypeId(core::TypeKind::Int64) : aggregate.type);
            columns.push_back({std::move((*values)[i])});
        }
        // There is one row even if nothing joined: a count is then 0, and a sum, min or max is
        // NULL.
        return batch_of(shape, std::move(columns), types, 1);
    }

    // Gives one output row per child that has a parent, in the order of the children; sorting
    // comes later. A parent with three children therefore shows up three times, and one without
    // children not at all.
    static QueryResult<std::shared_ptr<const arrow::RecordBatch>> joined_rows(
        const FkJoinShape& shape, const std::vector<core::Row>& parents,
        const std::unordered_map<std::string_view, std::size_t>& parent_of, const std::vector<core::Row>& children,
        QueryControl& control) {
        std::vector<FkJoinRow> rows;
        rows.reserve(children.size());
        KeyBytes key;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (auto live = every_256th(control, i); !live) return fail(std::move(live.error()));
            const core::Row& child = children[i];
            const auto cell = child.columns.find(shape.child_key);
            // A child without a key joins nothing, so it is passed over before any key bytes are
            // made for it.
            if (cell == child.columns.end() || cell->second.is_null()) continue;
            core::value_key_bytes_into(cell->second, key);
            const auto parent = parent_of.find(key_view(key));
            if (parent == parent_of.end()) continue;
            FkJoinRow row;
            row.reserve(shape.outputs.size());
            for (const FkJoinOutput& output : shape.outputs) {
                const core::Row& source = output.side == JoinSide::Child ? child : parents[parent->second];
                const auto value = source.columns.find(output.column_id);
                row.push_back(value == source.columns.end() ? core::Value::null() : value->second);
            }
            rows.push_back(std::move(row));
        }
        return ordered_batch(shape, std::move(rows));
    }

    // The anti join's rows: the child's own, whole.
    static QueryResult<std::shared_ptr<const arrow::RecordBatch>> unmatched_rows(const FkJoinShape& shape,
                                                                                 const std::vector<core::Row>& children,
                                                                                 QueryControl& control) {
        std::vector<FkJoinRow> rows;
        rows.reserve(children.size());
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (auto live = every_256th(control, i); !live) return fail(std::move(live.error()));
            FkJoinRow row;
            row.reserve(shape.outputs.size());
            for (const FkJoinOutput& output : shape.outputs) {
                // Read from the child without looking at the output's side, because the rows of an
                // anti join have no parent to take a cell from.
                const auto value = children[i].columns.find(output.column_id);
                row.push_back(value == children[i].columns.end() ? core::Value::null() : value->second);
            }
            rows.push_back(std::move(row));
        }
        return ordered_batch(shape, std::move(rows));
    }

    // ORDER BY, OFFSET and LIMIT over the result rows, then the one batch.
    static QueryResult<std::shared_ptr<const arrow::RecordBatch>> ordered_batch(const FkJoinShape& shape,
                                                                                std::vector<FkJoinRow> rows) {
        // Sorting must come before the cuts, as OFFSET and LIMIT count rows in their final order.
        sort_fk_join_rows(rows, shape.order);
        // Capped at the number of rows, so that an offset past the end leaves an empty result and
        // not an iterator beyond it: offset 10 over 4 rows erases 4.
        const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(shape.offset, rows.size()));
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(skipped));
        // The size test keeps resize from adding empty rows when the limit exceeds what is left.
        // Of 10 rows with offset 3 and limit 5, those at positions 3 to 7 remain.
        if (shape.limit && rows.size() > *shape.limit) rows.resize(static_cast<std::size_t>(*shape.limit));

        std::vector<std::vector<core::Value>> columns(shape.outputs.size());
        std::vector<core::TypeId> types;
        for (std::size_t c = 0; c < shape.outputs.size(); ++c) {
            types.push_back(shape.outputs[c].type);
            columns[c].reserve(rows.size());
            // Cells are moved out of the rows, so from here on rows is good only for its length,
            // which the batch still needs.
            for (FkJoinRow& row : rows) columns[c].push_back(std::move(row[c]));
        }
        return batch_of(shape, std::move(columns), types, rows.size());
    }

    // May be empty, in which case nothing runs between the parent and child reads.
    FkJoinBetweenReads between_reads_;
};

}  // namespace

// The returned object keeps the callback as long as it lives, so anything the callback holds by
// reference must live at least as long.
std::shared_ptr<FkJoinAggregation> fk_join_fast_path(FkJoinBetweenReads between_reads) {
    return std::make_shared<FastPath>(std::move(between_reads));
}

}  // namespace rerazuder::query::plan
