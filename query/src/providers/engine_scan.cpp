/*
 * Reads one engine table for a query and serves its rows as record batches. A scan spec becomes a
 * request of column positions, conditions and perhaps a LIKE prefilter, and the scan source keeps
 * that request and runs it afresh for each pass. A table with a binding takes the secured road, at
 * the read point the execution hands in; a table without one takes the engine road, which chooses
 * among a bare row count, a shadow copy, a streaming cursor and collected columns. Both roads end
 * in a ScanPlan whose stream the cursor passes on. A source bounded by one primary key can also be
 * opened at another key.
 */
#include "query/src/providers/engine_scan.h"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/include/database/snapshot_pin.h"
#include "core/include/database/snapshot_reads.h"
#include "core/include/execution.h"
#include "core/include/reads/column_reads.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/row_counts.h"
#include "core/include/reads/row_queries.h"
#include "core/include/reads/scan_cursors.h"
#include "core/include/reads/table_reads.h"
#include "core/include/reads/value_key_bytes.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/providers/condition_shapes.h"
#include "query/src/providers/filter_pushdown.h"
#include "query/src/providers/secured_scan.h"
#include "query/src/providers/shadow_files.h"
#include "query/src/providers/table_read.h"

namespace rerazuder::query::providers {

namespace {

// The positions index the table's schema without a bounds test, so they must come from that
// schema. Order and repeats are kept: {2, 0, 2} gives three columns.
std::vector<core::ColumnDef> columns_at(const EngineTable& table, const std::vector<std::uint32_t>& positions) {
    std::vector<core::ColumnDef> out;
    out.reserve(positions.size());
    for (std::uint32_t position : positions) out.push_back(table.table_schema().columns[position]);
    return out;
}

std::vector<std::uint16_t> ids_of(const std::vector<core::ColumnDef>& columns) {
    std::vector<std::uint16_t> out;
    out.reserve(columns.size());
    for (const core::ColumnDef& column : columns) out.push_back(column.id);
    return out;
}

// Null when the counter has no query or the query no control; the reads then run without a
// cancellation scope. The scope lives in the control, which must outlast the read.
const core::CancellationScope* scope_of(const SourceCounter& counter) {
    return counter.query() && counter.query()->control ? &counter.query()->control->scope() : nullptr;
}

// The projection of a one-key read that leaves its key column out, and the
// bytes that column counts a row.
struct KeylessProjection {
    SecuredProjection projection;
    std::uint64_t row_bytes = 0;
};

// The secured road's rows under `conditions`; `keyless`: the columns read
// instead where the key's own read answers.
QueryResult<SecuredScan> secured_rows(const EngineTable& table, const std::vector<core::QueryCondition>& conditions,
                                      const SecuredProjection& projection, ExecutionReadPoint& read_point,
                                      SourceCounter& counter, const KeylessProjection* keyless = nullptr) {
    // Taken without a test: the callers come here only for a table that has a binding.
    const TableBinding& binding = *table.binding();
    SecuredScanRequest secured{*binding.database, binding.table_name, table.handle(), binding.principal,
                               binding.reresolve_principal, std::nullopt, projection.column_ids, projection.column_types,
                               {}, {}, {}, 0};
    // Offered beside the full projection, not in its place. The scan chooses, and the flag on the
    // returned rows tells which of the two column sets they hold.
    if (keyless != nullptr) {
        secured.keyless_columns = keyless->projection.column_ids;
        secured.keyless_types = keyless->projection.column_types;
        secured.keyless_row_bytes = keyless->row_bytes;
    }
    // A historical table is read at its own stamp and without conditions, so its rows come
    // unfiltered. The other branch passes a pointer to the caller's vector, which must live
    // through the call.
    if (table.historical()) {
        secured.historical = table.historical()->at;
    } else {
        secured.conditions = &conditions;
    }
    return secured_scan(secured, read_point, counter);
}

// Collected rows as batches of the projected columns under `schema`, into
// `batches` (held as they are or shared); a column type SQL cannot project
// fails here, and only when projected.
template <class Batch>
QueryResult<void> collected_batches(const SecuredProjection& projection, ScannedColumns& rows,
                                    const arrow::SchemaRef& schema, std::vector<Batch>& batches) {
    // Lets one body fill either a list of batches or a list of shared pointers; the choice is made
    // at compile time from the list's element type.
    const auto add = [&batches](arrow::RecordBatch&& batch) {
        if constexpr (std::is_same_v<Batch, arrow::RecordBatch>) {
            batches.push_back(std::move(batch));
        } else {
            batches.push_back(std::make_shared<const arrow::RecordBatch>(std::move(batch)));
        }
    };
    batches.reserve(rows.chunks.size() + 1);
    for (std::vector<arrow::ArrayRef>& chunk : rows.chunks) {
        // The chunk's arrays are moved out, so the scanned rows can be collected once.
        auto batch = arrow::RecordBatch::make(schema, std::move(chunk));
        if (!batch) return fail(std::move(batch.error()));
        add(std::move(*batch));
    }
    // The rows after the last whole chunk; an empty scan still has its batch.
    if ((!rows.columns.empty() && rows.columns.front().size() > 0) || batches.empty()) {
        // Two whole chunks with five rows left over give three batches, two whole chunks alone
        // give two, and a scan without rows gives one empty batch that still carries the schema.
        std::vector<arrow::ArrayRef> arrays;
        arrays.reserve(projection.column_types.size());
        for (std::size_t i = 0; i < projection.column_types.size(); ++i) {
            // Types and value lists are matched by index, so the scan must return one list per
            // projected type, in the projection's order.
            auto array = arrow::values_to_array(projection.column_types[i], rows.columns[i]);
            if (!array) return fail(std::move(array.error()));
            arrays.push_back(std::move(*array));
        }
        auto batch = arrow::RecordBatch::make(schema, std::move(arrays));
        if (!batch) return fail(std::move(batch.error()));
        add(std::move(*batch));
    }
    return {};
}

// The secured road's rows as a plan of the projected columns.
QueryResult<std::shared_ptr<ScanPlan>> secured_plan(const EngineTable& table, const EngineScanRequest& request,
                                                    const SecuredProjection& projection,
                                                    ExecutionReadPoint& read_point, SourceCounter& counter) {
    auto scanned = secured_rows(table, request.conditions, projection, read_point, counter);
    if (!scanned) return fail(std::move(scanned.error()));
    // Without columns no array carries a length, so the row count itself is the result. It must
    // come before the steps below, since a projection of no columns has no schema either.
    if (projection.column_ids.empty() && std::holds_alternative<ScannedColumns>(*scanned)) {
        return ScanPlan::from_row_count(std::get<ScannedColumns>(*scanned).rows);
    }
    // A cursor is handed on unread, and its rows are pulled as the plan is executed; collected
    // rows are turned into batches at once.
    if (auto* cursor = std::get_if<ScannedCursor>(&*scanned)) {
        return ScanPlan::from_cursor(projection.schema, projection.column_types, std::move(cursor->cursor),
                                     cursor->rows, std::nullopt, counter);
    }
    std::vector<arrow::RecordBatch> batches;
    if (auto collected = collected_batches(projection, std::get<ScannedColumns>(*scanned), projection.schema, batches);
        !collected) {
        return fail(std::move(collected.error()));
    }
    return ScanPlan::from_batches(projection.schema, std::move(batches));
}

// Rows that satisfy every condition, as native columns of the request.
QueryResult<core::ColumnSet> rows_by_conditions(const core::TableEngine& engine, const core::SnapshotStamp& at,
                                                const std::vector<core::QueryCondition>& conditions,
                                                const std::vector<core::ColumnDef>& columns,
                                                const core::CancellationScope* scope) {
    const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
    // Two steps: the conditions select row ids, then the rows are fetched by those ids in sorted
    // order at the same stamp. The fetched rows are cut down to the requested columns afterwards.
    auto selected = core::resolve_conditions_cheapest_first(engine, *resolver, conditions, at, scope);
    if (!selected) return fail(QueryError::core(std::move(selected.error())));
    auto rows = core::fetch_rows(engine, std::move(*selected).to_sorted_vec(), at, core::unix_nanos_now(), scope);
    if (!rows) return fail(QueryError::core(std::move(rows.error())));
    core::ColumnSet out;
    for (const core::ColumnDef& column : columns) {
        std::vector<core::Value> values;
        values.reserve(rows->size());
        for (const core::Row& row : *rows) {
            auto cell = row.columns.find(column.id);
            // A row that holds no cell for the column reads as null there, so each column ends up
            // with one value per row and the lengths agree.
            values.push_back(cell == row.columns.end() ? core::Value::null() : cell->second);
        }
        out.emplace_back(column.id, core::NativeColumn::from_values(column.ty, values));
    }
    return out;
}

// A table whose rows are exactly its one run's: no time-to-live (a copy
// would outlive the rows that expire), nothing in memory, one run holding
// each row id once.
bool shadow_eligible(const core::TableEngine& engine) {
    return core::reads_from_single_run(engine) && core::single_run_has_unique_row_ids(engine);
}

// Compares column ids place by place. For a table of a, b, c a read of c, b, a fails the test just
// as a read of a, b does; a copy in another order would not match the table's schema when it is
// read back.
bool all_columns_in_order(const core::TableEngine& engine, const std::vector<core::ColumnDef>& columns) {
    const std::vector<core::ColumnDef>& all = engine.schema().columns;
    return columns.size() == all.size() &&
           std::equal(columns.begin(), columns.end(), all.begin(),
                      [](const core::ColumnDef& a, const core::ColumnDef& b) { return a.id == b.id; });
}

// The copy of the table's run, projected to `columns`: none unless it holds
// every column of the table in table order under the table's own field
// types and as many rows as the table.
std::optional<arrow::RecordBatch> shadow_copy(const ShadowDir& dir, const core::TableEngine& engine,
                                              const core::SnapshotStamp& at,
                                              const std::vector<core::ColumnDef>& columns,
                                              const arrow::SchemaRef& schema) {
    // The files of runs the table no longer has are removed before the lookup, which goes by the
    // id of the one run. Taking the front run relies on the caller having found the table
    // eligible.
    std::set<core::RunId> live;
    for (const core::RunRef& run : engine.files().run_refs) live.insert(run.run_id);
    remove_stale_shadow_files(dir, live);
    std::optional<arrow::RecordBatch> copy = read_shadow_batch(dir, engine.files().run_refs.front().run_id);
    if (!copy) return std::nullopt;
    const std::vector<core::ColumnDef>& all = engine.schema().columns;
    // A copy made under other columns or field types is passed over, not converted.
    if (*copy->schema() != *arrow::arrow_schema_for_columns(all)) return std::nullopt;
    // A failed count is treated like a missing copy: the caller then reads the table itself.
    auto rows = core::visible_row_count(engine, at);
    if (!rows || *rows != copy->num_rows()) return std::nullopt;
    std::vector<arrow::ArrayRef> arrays;
    arrays.reserve(columns.size());
    for (const core::ColumnDef& column : columns) {
        // Found for certain, and therefore not tested: the requested columns were taken from this
        // same engine schema. The position in the table is also the position in the copy, since
        // the schemas were found equal.
        auto position = std::find_if(all.begin(), all.end(), [&](const core::ColumnDef& c) { return c.id == column.id; });
        arrays.push_back(copy->column(static_cast<std::size_t>(position - all.begin())));
    }
    auto projected = arrow::RecordBatch::make(schema, std::move(arrays), copy->num_rows());
    if (!projected) return std::nullopt;
    return std::move(*projected);
}

// The columns as one batch of `schema`; none when a column does not convert.
std::optional<arrow::RecordBatch> columns_batch(const arrow::SchemaRef& schema, const std::vector<core::TypeId>& types,
                                                const std::vector<core::NativeColumn>& columns) {
    std::vector<arrow::ArrayRef> arrays;
    arrays.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // Types, columns and schema fields are matched by index. A column that does not convert
        // gives no batch rather than an error, because the caller loses only the shadow copy by
        // it.
        auto array = arrow::native_to_array(types[i], columns[i], nullptr);
        if (!array) return std::nullopt;
        arrays.push_back(std::move(*array));
    }
    auto batch = arrow::RecordBatch::make(schema, std::move(arrays));
    if (!batch) return std::nullopt;
    return std::move(*batch);
}

// The engine road: a count, the shadow copy of a single-run table, a cursor
// over the runs, or collected columns (which make that copy).
QueryResult<std::shared_ptr<ScanPlan>> engine_plan(const EngineTable& table, const EngineScanRequest& request,
                                                   SourceCounter& counter) {
    const core::CancellationScope* scope = scope_of(counter);
    const core::DatabaseCore& core = table.database()->core();
    // Declared outside the branch so that a live read's pin lasts until this function returns;
    // inside, it would be dropped at the closing brace, before the table is opened at its stamp.
    std::optional<core::SnapshotPin> own_pin;
    core::SnapshotStamp at;
    if (table.historical()) {
        at = table.historical()->at;
    } else {
        auto pin = core::begin_snapshot(core);
        if (!pin) return fail(QueryError::core(std::move(pin.error())));
        at = pin->read_point();
        own_pin.emplace(std::move(*pin));
    }
    auto opened = open_table_at(core, table.handle(), at, scope);
    if (!opened) return fail(std::move(opened.error()));
    auto held = std::make_shared<core::SnapshotCursor>(std::move(*opened));
    const core::TableEngine& engine = held->table();
    // Asked before a road is chosen, so that neither a row count nor the shadow copy can answer
    // for a table whose hook refuses.
    if (auto allowed = core::probe_read_hook(engine); !allowed) return fail(QueryError::core(std::move(allowed.error())));

    const std::vector<core::QueryCondition> conditions =
        table.historical() ? std::vector<core::QueryCondition>{} : request.conditions;
    // The conditions are joined by AND, so a single one that selects nothing empties the whole
    // result.
    const bool empty_result = std::any_of(conditions.begin(), conditions.end(), selects_nothing);

    // Resolved against the table's schema as it stands.
    std::vector<core::ColumnDef> columns;
    // The positions belong to the table's schema as the query knows it, and the opened engine may
    // have another order. The match therefore goes by column id, and an id that is gone is an
    // error.
    for (std::uint32_t position : request.positions) {
        const core::ColumnDef& wanted = table.table_schema().columns[position];
        auto found = std::find_if(engine.schema().columns.begin(), engine.schema().columns.end(),
                                  [&](const core::ColumnDef& c) { return c.id == wanted.id; });
        if (found == engine.schema().columns.end()) {
            return fail(QueryError::arrow(fmt::format("unknown column {}", wanted.id)));
        }
        columns.push_back(*found);
    }

    if (columns.empty()) {
        // With no columns asked for only the number of rows matters. Without conditions that is
        // the count of visible rows; with them, the rows must be selected first.
        if (conditions.empty()) {
            auto count = core::visible_row_count(engine, at);
            if (!count) return fail(QueryError::core(std::move(count.error())));
            return ScanPlan::from_row_count(*count);
        }
        if (empty_result) return ScanPlan::from_row_count(0);
        const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
        auto selected = core::resolve_conditions_cheapest_first(engine, *resolver, conditions, at, scope);
        if (!selected) return fail(QueryError::core(std::move(selected.error())));
        // The selected ids are narrowed to rows visible at the stamp, and those are what is
        // counted; the selection's own size is not used.
        auto live = core::fetch_visible_rows_for_ids(engine, std::move(*selected).to_sorted_vec(), at,
                                                     core::unix_nanos_now());
        if (!live) return fail(QueryError::core(std::move(live.error())));
        return ScanPlan::from_row_count(live->size());
    }

    arrow::SchemaRef schema = arrow::arrow_schema_for_columns(columns);
    // Types and projected columns are built in the order of the schema's fields; the steps below
    // match all three by index.
    std::vector<core::TypeId> types;
    std::vector<core::ProjectedColumn> projected;
    for (const core::ColumnDef& column : columns) {
        types.push_back(column.ty);
        projected.push_back(core::ProjectedColumn{column.id, column.ty});
    }
    // The live state of an unchanged single-run table, read whole: its copy
    // answers instead of the run, and a full-width read makes the copy.
    std::optional<ShadowDir> shadow;
    // Conditions rule the copy out because it holds every row of the run and would be served
    // unfiltered.
    if (!table.historical() && conditions.empty() && shadow_eligible(engine)) {
        shadow = shadow_dir(core, engine.table_id());
        if (shadow) {
            if (auto copy = shadow_copy(*shadow, engine, at, columns, schema)) return ScanPlan::from_batch(std::move(*copy));
            // From here on a set shadow means that this read may write the copy. A read of some
            // columns, or of all in another order, clears it and goes on as an ordinary read.
            if (!all_columns_in_order(engine, columns)) shadow.reset();
        }
    }

    core::ColumnSet set;
    bool collected = false;
    if (!empty_result) {
        const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
        // An empty result without an error means the engine offers no cursor for this read; the
        // rows are then collected further down.
        auto direct = core::scan_batches_direct(engine, *resolver, at, projected, conditions);
        if (!direct) return fail(QueryError::core(std::move(direct.error())));
        if (*direct) {
            // Taken while the cursor is still here, since it is moved away below. The row limit
            // shrinks with the width: a table of four columns is collected for a copy up to
            // kShadowReadMaxBytes / 32 rows.
            const std::uint64_t rows = (**direct)->remaining_rows();
            // Collected for a copy only while one of at most eight bytes a
            // cell would still be read back; a larger table streams, and so
            // does a read the cursor's LIKE prefilter thins.
            if (shadow && !request.prefilter &&
                rows <= kShadowReadMaxBytes / 8 / std::max<std::size_t>(columns.size(), 1)) {
                auto drained = core::drain_cursor(***direct, projected, scope);
                if (!drained) return fail(QueryError::core(std::move(drained.error())));
                set = std::move(*drained);
                collected = true;
            } else {
                // The cursor outlives this function, so it is given a share of the opened table
                // state and keeps that alive until it is done.
                auto cursor = std::make_unique<HeldCursor>(std::move(**direct), held);
                return ScanPlan::from_cursor(std::move(schema), std::move(types), std::move(cursor), rows,
                                             request.prefilter);
            }
        }
    }

    if (collected) {
        // The cursor gave them.
    } else if (empty_result) {
        // Empty columns of the right types, so that a result without rows still has its full
        // schema. No read is made for them.
        for (const core::ColumnDef& column : columns) {
            set.emplace_back(column.id, core::NativeColumn::from_values(column.ty, {}));
        }
    } else if (!conditions.empty()) {
        // Reached when the engine gave no cursor for the conditions; the rows are then found by id
        // and fetched.
        auto rows = rows_by_conditions(engine, at, conditions, columns, scope);
        if (!rows) return fail(std::move(rows.error()));
        set = std::move(*rows);
    } else {
        std::vector<std::uint16_t> ids = ids_of(columns);
        auto projected_columns = core::project_visible_columns(engine, at, ids, scope);
        if (!projected_columns) return fail(QueryError::core(std::move(projected_columns.error())));
        set = std::move(*projected_columns);
    }
    std::vector<core::NativeColumn> arrays;
    // Puts the columns into the order of the request, whatever order the read returned them in.
    for (const core::ColumnDef& column : columns) {
        auto found = std::find_if(set.begin(), set.end(), [&](const auto& entry) { return entry.first == column.id; });
        if (found == set.end()) return fail(QueryError::arrow(fmt::format("missing column {}", column.id)));
        arrays.push_back(std::move(found->second));
        // The entry is removed once its data is moved out. A column requested twice must find its
        // own second entry, not the emptied first one.
        set.erase(found);
    }
    const std::uint64_t rows = arrays.empty() ? 0 : arrays.front().rows();
    // The size is judged again on the collected data, since long text can pass the limit even with
    // few rows. This comes before the arrays are moved into the plan, and a batch that cannot be
    // built costs the copy, not the read.
    if (shadow && estimate_batch_bytes(arrays, 0, rows) <= kShadowReadMaxBytes) {
        if (auto batch = columns_batch(schema, types, arrays)) {
            write_shadow_batch(*shadow, engine.files().run_refs.front().run_id, *batch);
        }
    }
    return ScanPlan::from_columns(std::move(schema), std::move(types), std::move(arrays), rows);
}

// Serves one pass: the plan's stream, batch by batch.
class PlanCursor final : public ScanCursor {
public:
    PlanCursor(std::shared_ptr<ScanPlan> plan, std::unique_ptr<ScanStream> stream)
        : plan_(std::move(plan)), stream_(std::move(stream)) {}

    QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> next_batch() override {
        auto batch = stream_->next();
        if (!batch) return fail(std::move(batch.error()));
        // The end of the stream is passed on as a success holding nothing, apart from an error.
        if (!*batch) return std::optional<std::shared_ptr<const arrow::RecordBatch>>();
        return std::optional<std::shared_ptr<const arrow::RecordBatch>>(
            std::make_shared<const arrow::RecordBatch>(std::move(**batch)));
    }

private:
    // Held for as long as the stream runs. Members are destroyed in reverse order, so the stream
    // goes before its plan.
    std::shared_ptr<ScanPlan> plan_;
    std::unique_ptr<ScanStream> stream_;
};

// One source serves many passes. The request and the projections are settled when it is built and
// not changed afterwards; each pass has its own counter, plan and stream, and a pass at another
// key works on a request of its own.
class EngineScanSource final : public ScanSource {
public:
    EngineScanSource(std::shared_ptr<const EngineTable> table, EngineScanRequest request)
        : table_(std::move(table)), request_(std::move(request)) {
        // Without a binding both projections stay empty, and a pass then takes the engine road.
        if (!table_->binding()) return;
        projection_ = secured_projection(*table_, request_.positions);
        // Comes last because the test and the projection it guards both read the table and the
        // request set above.
        if (opens_at_other_keys()) keyless_ = keyless_projection();
    }

    QueryResult<std::unique_ptr<ScanCursor>> open(ScanContext context) override {
        // The limits are read when the pass opens, not when the source is built.
        SourceCounter counter(current_sql_limits(), context.query);
        // Stays empty for a pass at the source's own key. It lives in this function because the
        // scan takes the request by reference.
        std::optional<EngineScanRequest> keyed;
        if (auto made = keyed_request(context, keyed); !made) return fail(std::move(made.error()));
        auto plan = scan_engine_table(*table_, keyed ? *keyed : request_, context.read_point, counter,
                                      projection_ ? &*projection_ : nullptr);
        if (!plan) return fail(std::move(plan.error()));
        auto stream = (*plan)->execute(0, context.query.control.get(), context.observer);
        if (!stream) return fail(std::move(stream.error()));
        return std::unique_ptr<ScanCursor>(new PlanCursor(std::move(*plan), std::move(*stream)));
    }

    // A session table's primary-key point: the secured road's rows as the
    // pass over its plan would yield them, without the plan.
    QueryResult<std::optional<std::vector<std::shared_ptr<const arrow::RecordBatch>>>> read_rows(
        ScanContext context) override {
        using Batches = std::vector<std::shared_ptr<const arrow::RecordBatch>>;
        // An empty optional says that this source does not serve the read here. A read without
        // columns is among those refused, since it has a row count but no batch to return.
        if (!opens_at_other_keys() || !projection_ || projection_->column_ids.empty()) return std::optional<Batches>();
        SourceCounter counter(current_sql_limits(), context.query);
        std::optional<std::vector<core::QueryCondition>> keyed;
        if (context.point_key) {
            // Moved in: the key's bytes are made once.
            keyed.emplace();
            keyed->push_back(key_condition(*context.point_key));
        }
        // Needs both sides: a caller that can do without the key column and a projection that
        // could be built without it.
        const KeylessProjection* keyless = context.keyless != nullptr && keyless_ ? &*keyless_ : nullptr;
        auto scanned = secured_rows(*table_, keyed ? *keyed : request_.conditions, *projection_, context.read_point,
                                    counter, keyless);
        if (!scanned) return fail(std::move(scanned.error()));
        QueryControl* control = context.query.control.get();
        Batches out;
        // A cursor still goes through a plan, so its batches meet the same steps as in an ordinary
        // pass. No prefilter is passed, as a source with one has been refused above.
        if (auto* cursor = std::get_if<ScannedCursor>(&*scanned)) {
            auto plan = ScanPlan::from_cursor(projection_->schema, projection_->column_types,
                                              std::move(cursor->cursor), cursor->rows, std::nullopt, counter);
            auto stream = plan->execute(0, control, context.observer);
            if (!stream) return fail(std::move(stream.error()));
            while (true) {
                auto batch = (*stream)->next();
                if (!batch) return fail(std::move(batch.error()));
                // The cursor's road ends here. The checks further down are for collected rows,
                // which no plan stream has run.
                if (!*batch) return std::optional<Batches>(std::move(out));
                out.push_back(std::make_shared<const arrow::RecordBatch>(std::move(**batch)));
            }
        }
        ScannedColumns& rows = std::get<ScannedColumns>(*scanned);
        // Tells the caller that the batches lack the key column. The flag on the rows can be
        // relied on to mean that keyless columns were offered, and they are offered only when the
        // caller passed its keyless record.
        if (rows.keyless) context.keyless->left_out = true;
        // The projection and the schema must change together: the rows hold the columns of one
        // projection or the other, and pairing them wrongly would shift the types.
        auto collected = rows.keyless
                             ? collected_batches(keyless->projection, rows, keyless_schema(*context.keyless), out)
                             : collected_batches(*projection_, rows, projection_->schema, out);
        if (!collected) return fail(std::move(collected.error()));
        // A plan checks the query as it starts, then each batch as it goes.
        if (!control->checkpoint_clear()) {
            if (auto live = control->query_checkpoint(); !live) return fail(std::move(live.error()));
        }
        // Each batch passes the finishing step in order, and a refusal ends the read without
        // returning the earlier ones.
        for (const auto& batch : out) {
            if (auto passed = pass_finished_batch(*batch, control, context.observer); !passed) {
                return fail(std::move(passed.error()));
            }
        }
        return std::optional<Batches>(std::move(out));
    }

    // True only when one primary-key condition is the entire filter. Exchanging that key then
    // exchanges everything that bounds the rows; with a second condition or a prefilter, a new key
    // would lose part of the filter.
    bool opens_at_other_keys() const override {
        return table_->binding() && !table_->historical() && !request_.prefilter && request_.conditions.size() == 1 &&
               std::holds_alternative<core::QueryCondition::Pk>(request_.conditions.front().condition);
    }

private:
    // The request of a pass opened at another key, into `keyed`.
    QueryResult<void> keyed_request(const ScanContext& context, std::optional<EngineScanRequest>& keyed) const {
        // No key in the context leaves the request empty, and the source's own one stands.
        if (!context.point_key) return {};
        // An error, not a fallback: reading by the stored request would return the rows of another
        // key.
        if (!opens_at_other_keys()) return fail(QueryError::invalid_query_state("scan opened at a key it cannot read"));
        // Nothing is lost by leaving the prefilter out, since the test above has shown that the
        // source has none. The positions stay as they were, so the prepared projection still fits.
        keyed.emplace(EngineScanRequest{request_.positions, {key_condition(*context.point_key)}, std::nullopt});
        return {};
    }

    // The projection without the primary key, when that key is one Int64
    // column read beside others.
    std::optional<KeylessProjection> keyless_projection() const {
        const std::vector<core::ColumnDef>& columns = table_->table_schema().columns;
        const auto keyed = [](const core::ColumnDef& column) { return column.flags.primary_key(); };
        const auto key = std::find_if(columns.begin(), columns.end(), keyed);
        // A composite key is refused by the count: with two key columns, one value does not name
        // the row.
        if (key == columns.end() || key->ty.kind() != core::TypeKind::Int64 ||
            std::count_if(columns.begin(), columns.end(), keyed) != 1) {
            return std::nullopt;
        }
        const auto at = static_cast<std::uint32_t>(key - columns.begin());
        std::vector<std::uint32_t> positions;
        // Leaves out each occurrence of the key. With the key at position 0, the positions {0, 2,
        // 0} become {2}, and the bytes counted for the missing cells are 8 * (3 - 1) = 16 a row.
        for (const std::uint32_t position : request_.positions) {
            if (position != at) positions.push_back(position);
        }
        // Nothing is gained when the key is all that is read or is not read at all; the ordinary
        // projection serves both.
        if (positions.empty() || positions.size() == request_.positions.size()) return std::nullopt;
        // A key cell is never null: 8 bytes each time the projection holds it.
        return KeylessProjection{secured_projection(*table_, positions),
                                 8 * (request_.positions.size() - positions.size())};
    }

    // The caller's schema for batches without the key where it fits them.
    const arrow::SchemaRef& keyless_schema(const KeylessRead& read) const {
        // Field count and types must match for the caller's schema to be used; names are not
        // compared, so the batches may carry the caller's names. Otherwise the source's own schema
        // stands.
        const arrow::SchemaRef& own = keyless_->projection.schema;
        if (!read.schema || read.schema->size() != own->size()) return own;
        for (std::size_t i = 0; i < own->size(); ++i) {
            if (read.schema->field(i).type != own->field(i).type) return own;
        }
        return read.schema;
    }

    // The key condition takes encoded bytes, so the integer is first wrapped as an Int64 value and
    // encoded by the engine's own function.
    static core::QueryCondition key_condition(std::int64_t key) {
        return core::QueryCondition{core::QueryCondition::Pk{core::value_key_bytes(core::Value::int64(key))}};
    }

    std::shared_ptr<const EngineTable> table_;
    EngineScanRequest request_;
    // Set exactly when the table has a binding, and made once so that the passes need not rebuild
    // it.
    std::optional<SecuredProjection> projection_;
    // Set only beside the full projection, for a source that can be opened at another key and
    // whose read includes an Int64 key next to other columns.
    std::optional<KeylessProjection> keyless_;
};

}  // namespace

EngineScanRequest engine_scan_request(const EngineTable& table, const translate::ScanSpec& spec) {
    EngineScanRequest request;
    request.positions = spec.projection;
    // A historical table gets neither conditions nor a prefilter, in line with both roads, which
    // read it without conditions.
    if (table.historical() || spec.pushed.empty()) return request;
    const FilterColumns columns{table.column_names(), table.table_schema()};
    request.conditions = merged_int_ranges(index_conditions(spec.pushed, columns));
    // A bound table keeps its conditions but gets no prefilter, which is used on the engine road
    // alone.
    if (table.binding()) return request;
    for (const plan::Expr& filter : spec.pushed) {
        const auto* like = filter.as<plan::Like>();
        if (like == nullptr) continue;
        const auto* column = like->operand->as<plan::ColumnRef>();
        const auto* pattern = like->pattern->as<plan::Literal>();
        const std::string* text = pattern == nullptr ? nullptr : std::get_if<std::string>(&pattern->value.v);
        // Other shapes, such as NOT LIKE, a pattern with ESCAPE or one that is not a text literal,
        // are passed over, and the search goes on to the next filter.
        if (like->kind != plan::LikeKind::Like || like->negated || like->escape || column == nullptr ||
            text == nullptr) {
            continue;
        }
        // The first LIKE of that shape decides, even when its column is not read.
        auto position = std::find(spec.projection.begin(), spec.projection.end(), column->column);
        if (position != spec.projection.end()) {
            // The prefilter names its column by place in the projection, not in the table: with a
            // projection of {4, 1}, a LIKE on column 1 gets index 1.
            request.prefilter = LikePrefilter{*text, static_cast<std::size_t>(position - spec.projection.begin())};
        }
        break;
    }
    return request;
}

SecuredProjection secured_projection(const EngineTable& table, const std::vector<std::uint32_t>& positions) {
    const std::vector<core::ColumnDef> columns = columns_at(table, positions);
    SecuredProjection out;
    out.column_ids = ids_of(columns);
    out.column_types.reserve(columns.size());
    for (const core::ColumnDef& column : columns) out.column_types.push_back(column.ty);
    // With no positions the schema stays unset; such a read is answered by a row count and must
    // not reach for it.
    if (!columns.empty()) out.schema = arrow::arrow_schema_for_columns(columns);
    return out;
}

QueryResult<std::shared_ptr<ScanPlan>> scan_engine_table(const EngineTable& table, const EngineScanRequest& request,
                                                         ExecutionReadPoint& read_point, SourceCounter& counter,
                                                         const SecuredProjection* projection) {
    if (table.binding()) {
        // A prepared projection must have been made from the same positions as the request, for
        // the secured road takes its columns from the projection and only the conditions from the
        // request.
        if (projection != nullptr) return secured_plan(table, request, *projection, read_point, counter);
        return secured_plan(table, request, secured_projection(table, request.positions), read_point, counter);
    }
    // The execution's read point is not used on this road: a live table takes a snapshot of its
    // own, and a historical one has its stamp.
    return engine_plan(table, request, counter);
}

QueryResult<std::shared_ptr<ScanSource>> make_engine_scan_source(std::shared_ptr<const EngineTable> table,
                                                                 const translate::ScanSpec& spec) {
    // Built before the table pointer is moved into the source, since it reads the table through
    // that pointer.
    EngineScanRequest request = engine_scan_request(*table, spec);
    return std::shared_ptr<ScanSource>(std::make_shared<EngineScanSource>(std::move(table), std::move(request)));
}

}  // namespace rerazuder::query::providers
