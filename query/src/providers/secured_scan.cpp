#include "query/src/providers/secured_scan.h"

#include <algorithm>
#include <utility>

#include "core/include/security/column_grants.h"
#include "core/include/security/column_masking.h"
#include "core/include/security/principal.h"
#include "core/include/security/read_security.h"
#include "core/include/security/row_security.h"
#include "core/include/security/security_catalog.h"
#include "core/include/execution.h"
#include "core/include/reads/column_reads.h"
#include "core/include/reads/condition_reads.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/scan_cursors.h"
#include "core/include/reads/table_reads.h"
#include "core/include/reads/ttl.h"
#include "core/include/reads/visible_scan.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/providers/condition_shapes.h"
#include "query/src/providers/filter_pushdown.h"
#include "query/src/providers/scan_plan.h"
#include "query/src/providers/table_read.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::providers {

namespace {

constexpr std::size_t kFetchChunk = 256;

bool table_listed(const core::SecurityCatalog& security, std::string_view table) {
    return std::find(security.rls_tables.begin(), security.rls_tables.end(), table) != security.rls_tables.end();
}

bool table_masked(const core::SecurityCatalog& security, std::string_view table) {
    return std::any_of(security.masks.begin(), security.masks.end(),
                       [&](const core::ColumnMask& mask) { return mask.table == table; });
}

// What one catalog read gives the scan: the principal and the security
// rules it is judged by, copied together. Every rule the scan applies is
// one of its own table's, so a table under neither row security nor a mask
// is judged by the empty rules exactly as by the whole set, and the copy
// (policies, masks, their texts) is made only for a table that has some.
struct ReadSecurity {
    std::optional<core::Principal> principal;
    core::SecurityCatalog security;
    std::uint64_t security_version = 0;
    // The columns read are granted by this same read; when not, the full
    // column check decides.
    bool columns_granted = false;
};

QueryResult<ReadSecurity> read_security(const SecuredScanRequest& request) {
    // Written in place by the catalog read and returned as it stands; the
    // read's function holds two references, so it allocates nothing.
    struct Read {
        QueryResult<ReadSecurity> out;
        bool done = false;
    } state;
    request.database.core().catalog().read([&state, &request](const core::Catalog& catalog) {
        state.done = true;
        auto principal =
            core::resolve_read_principal(request.database, catalog, request.principal, request.reresolve_principal);
        if (!principal) {
            state.out = fail(QueryError::core(std::move(principal.error())));
            return;
        }
        ReadSecurity& security = *state.out;
        security.principal = std::move(*principal);
        security.security_version = catalog.security_version;
        // A refreshed principal is not the one the column check resolves.
        security.columns_granted = !request.reresolve_principal &&
                                   core::columns_plainly_readable(request.database, catalog, request.table_name,
                                                                  request.columns, security.principal);
        if (table_listed(catalog.security, request.table_name) || table_masked(catalog.security, request.table_name)) {
            security.security = catalog.security;
        }
    });
    if (!state.done) return fail(QueryError::core(core::Error::other("catalog not read")));
    return std::move(state.out);
}

// Search calls are answered by their indexes alone and stay; every other
// condition is a pre-selection the text repeats, kept only off masked
// columns. A Pk condition's column is the primary key's. None: every
// condition is kept as it stands.
std::optional<std::vector<core::QueryCondition>> usable_conditions(const std::vector<core::QueryCondition>& conditions,
                                                                   const core::Schema& schema,
                                                                   const std::vector<std::uint16_t>& masked) {
    const auto usable = [&](const core::QueryCondition& condition) {
        if (core::is_scored_condition(condition)) return true;
        const std::optional<std::uint16_t> column = condition_column_id(condition, schema);
        return column && std::find(masked.begin(), masked.end(), *column) == masked.end();
    };
    if (std::all_of(conditions.begin(), conditions.end(), usable)) return std::nullopt;
    std::vector<core::QueryCondition> out;
    for (const core::QueryCondition& condition : conditions) {
        if (usable(condition)) out.push_back(condition);
    }
    return out;
}

// The column types whose native batches convert exactly as their values do.
bool natively_read(const core::TypeId& type) {
    switch (type.kind()) {
        case core::TypeKind::Int64:
        case core::TypeKind::TimestampNanos:
        case core::TypeKind::Float64:
        case core::TypeKind::Bool:
        case core::TypeKind::Bytes:
        case core::TypeKind::Enum:
            return true;
        default:
            return false;
    }
}

// Whether the columnar road gives exactly the rows and values the row road
// would: no mask to apply per row, no TTL to judge per row, rows in runs,
// only native-readable columns, and no search call (whose errors and
// answers come from the row road's resolution).
bool columnar_applies(const SecuredScanRequest& request, const core::SecurityCatalog& security,
                      const core::TableEngine& table, const std::vector<core::QueryCondition>& conditions) {
    if (table_masked(security, request.table_name) || table.counters().ttl || table.files().run_refs.empty()) return false;
    if (request.column_types.size() != request.columns.size()) return false;
    if (!std::all_of(request.column_types.begin(), request.column_types.end(), natively_read)) return false;
    if (request.columns.empty() && table.schema().columns.empty()) return false;
    return std::none_of(conditions.begin(), conditions.end(),
                        [](const core::QueryCondition& c) { return core::is_scored_condition(c); });
}

// A cursor over the run rows (and in-memory ones) that `candidates` holds,
// or none when the table's shape has no such cursor.
core::Result<std::optional<std::unique_ptr<core::ScanCursor>>> open_columnar(
    const core::TableEngine& table, const core::SnapshotStamp& at, std::vector<core::ProjectedColumn> projected,
    const std::optional<core::RowIdSet>& candidates) {
    using Answer = std::optional<std::unique_ptr<core::ScanCursor>>;
    if (table.files().run_refs.size() == 1) {
        auto single = core::open_single_run_cursor(table, at, std::move(projected), candidates);
        if (!single) return core::fail(std::move(single.error()));
        if (!*single) return Answer();
        return Answer(std::move(**single));
    }
    auto multi = core::open_multi_run_cursor(table, at, std::move(projected), candidates);
    if (!multi) return core::fail(std::move(multi.error()));
    if (!*multi) return Answer();
    return Answer(std::move(**multi));
}

// The rows the conditions select, read by the engine straight as native
// columns of the request (a key's row, a key range from the memtable's key
// order, the candidates of every condition, or every visible row without
// conditions), where the row road would only copy them: no mask or TTL to
// apply row by row, no row security to intersect, no search call, columns
// read natively. None: the table or the request is of another shape, or the
// engine has no such read for it.
QueryResult<std::optional<ScannedColumns>> engine_selected_rows(const SecuredScanRequest& request,
                                                                const core::SecurityCatalog& security,
                                                                const core::TableEngine& table,
                                                                const std::vector<core::QueryCondition>& conditions,
                                                                const core::SnapshotStamp& at,
                                                                SourceCounter& counter) {
    using Answer = std::optional<ScannedColumns>;
    if (request.columns.empty() || table.counters().ttl ||
        table_masked(security, request.table_name) || request.column_types.size() != request.columns.size()) {
        return Answer();
    }
    if (!std::all_of(request.column_types.begin(), request.column_types.end(), natively_read)) return Answer();
    if (std::any_of(conditions.begin(), conditions.end(),
                    [](const core::QueryCondition& c) { return core::is_scored_condition(c) || selects_nothing(c); })) {
        return Answer();
    }
    // One key's rows read by its own condition, as given, need no key column.
    const bool keyless = !request.keyless_columns.empty() && !conditions.empty() && &conditions == request.conditions;
    const std::span<const std::uint16_t> columns = keyless ? request.keyless_columns : request.columns;
    const std::span<const core::TypeId> types = keyless ? request.keyless_types : request.column_types;
    if (!counter.checkpoint_clear()) {
        if (auto live = counter.checkpoint(); !live) return fail(std::move(live.error()));
    }
    QueryControl* control = counter.query() ? counter.query()->control.get() : nullptr;
    const core::CancellationScope* scope = control != nullptr ? &control->scope() : nullptr;
    const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
    const std::optional<std::vector<std::uint16_t>> ids(std::in_place, columns.begin(), columns.end());
    core::Result<std::optional<core::ColumnSet>> read = std::optional<core::ColumnSet>();
    if (conditions.empty()) {
        auto all = core::project_visible_columns(table, at, ids, scope);
        if (!all) return fail(QueryError::core(std::move(all.error())));
        read = std::optional<core::ColumnSet>(std::move(*all));
    } else {
        read = core::open_cursor(table, *resolver, conditions, ids, at, scope);
    }
    if (!read) return fail(QueryError::core(std::move(read.error())));
    if (!*read) return Answer();
    std::vector<core::NativeColumn> natives;
    natives.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::uint16_t id = columns[i];
        auto found = std::find_if((*read)->begin(), (*read)->end(), [&](const auto& entry) { return entry.first == id; });
        if (found == (*read)->end()) return Answer();
        // Moved out of the read unless the column is asked for again later.
        const auto rest = columns.subspan(i + 1);
        if (std::find(rest.begin(), rest.end(), id) != rest.end()) {
            natives.push_back(found->second);
        } else {
            natives.push_back(std::move(found->second));
        }
    }
    if (auto counted = count_native_rows(counter, natives, keyless ? request.keyless_row_bytes : 0); !counted) {
        return fail(std::move(counted.error()));
    }
    ScannedColumns out;
    out.keyless = keyless;
    out.rows = natives.front().rows();
    if (out.rows == 0) {
        out.columns.resize(columns.size());
        return Answer(std::move(out));
    }
    std::vector<arrow::ArrayRef> arrays;
    arrays.reserve(natives.size());
    // An answer of one batch was polled for cancellation as it was read and
    // counted; only a larger one is polled again per column converted.
    QueryControl* converting = out.rows > kScanBatchMaxRows ? control : nullptr;
    for (std::size_t i = 0; i < natives.size(); ++i) {
        auto array = arrow::native_into_array(types[i], std::move(natives[i]), converting);
        if (!array) return fail(std::move(array.error()));
        arrays.push_back(std::move(*array));
    }
    // Batches of kScanBatchMaxRows rows, sharing the arrays' buffers.
    for (std::uint64_t start = 0; start < out.rows; start += kScanBatchMaxRows) {
        const std::uint64_t length = std::min<std::uint64_t>(kScanBatchMaxRows, out.rows - start);
        if (start == 0 && length == out.rows) {
            out.chunks.push_back(std::move(arrays));
            break;
        }
        std::vector<arrow::ArrayRef> chunk;
        chunk.reserve(arrays.size());
        for (const arrow::ArrayRef& array : arrays) chunk.push_back(array->slice(start, length));
        out.chunks.push_back(std::move(chunk));
    }
    return Answer(std::move(out));
}

class RowSink {
public:
    RowSink(const SecuredScanRequest& request, const ReadSecurity& security, bool secure, SourceCounter& counter)
        : request_(request), security_(security), secure_(secure), counter_(counter) {
        out_.columns.resize(request.columns.size());
    }

    QueryResult<void> add(core::Row row) {
        if (secure_) {
            core::apply_column_masks_to_cells(security_.security, request_.table_name, row.columns,
                                              *security_.principal);
        }
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < request_.columns.size(); ++i) {
            auto cell = row.columns.find(request_.columns[i]);
            core::Value value = cell == row.columns.end() ? core::Value::null() : std::move(cell->second);
            bytes += cell_bytes(value);
            out_.columns[i].push_back(std::move(value));
        }
        if (!counter_.add_row_quietly(bytes)) {
            if (auto counted = counter_.add_row(bytes); !counted) return counted;
        }
        ++out_.rows;
        if (!out_.columns.empty() && out_.columns.front().size() == kScanBatchMaxRows) return convert_chunk();
        return {};
    }

    ScannedColumns take() { return std::move(out_); }

private:
    // Whole chunks become arrays at once: the value lists stay small and
    // their memory is reused, so a large scan never holds a value per cell.
    QueryResult<void> convert_chunk() {
        std::vector<arrow::ArrayRef> arrays;
        arrays.reserve(out_.columns.size());
        for (std::size_t i = 0; i < out_.columns.size(); ++i) {
            auto array = arrow::values_to_array(request_.column_types[i], out_.columns[i]);
            if (!array) return fail(std::move(array.error()));
            arrays.push_back(std::move(*array));
            out_.columns[i].clear();
        }
        out_.chunks.push_back(std::move(arrays));
        return {};
    }

    const SecuredScanRequest& request_;
    const ReadSecurity& security_;
    bool secure_;
    SourceCounter& counter_;
    ScannedColumns out_;
};

// Authorization of exactly the columns read: a principal lacking a column
// the statement does not use still reads.
QueryResult<void> check_columns_read(const SecuredScanRequest& request) {
    const core::Database& database = request.database;
    auto readable = core::readable_column_ids(database, request.table_name, request.principal);
    if (!readable) return fail(QueryError::core(std::move(readable.error())));
    const bool all_readable = std::all_of(request.columns.begin(), request.columns.end(), [&](std::uint16_t id) {
        return std::find(readable->begin(), readable->end(), id) != readable->end();
    });
    if (all_readable) return {};
    if (auto granted = core::authorize_table_columns(database, request.table_name, core::ColumnAccessKind::Select,
                                                     std::vector<std::uint16_t>(request.columns.begin(),
                                                                                request.columns.end()),
                                                     request.principal);
        !granted) {
        return fail(QueryError::core(std::move(granted.error())));
    }
    return {};
}

}  // namespace

std::vector<std::uint16_t> masked_columns(const core::SecurityCatalog& security, std::string_view table,
                                          const std::optional<core::Principal>& principal) {
    std::vector<std::uint16_t> out;
    if (principal && principal->is_admin) return out;
    for (const core::ColumnMask& mask : security.masks) {
        if (mask.table != table) continue;
        if (principal && !mask.exempt_subjects.empty() &&
            core::subjects_match_principal(mask.exempt_subjects, *principal)) {
            continue;
        }
        out.push_back(mask.column);
    }
    return out;
}

QueryResult<SecuredScan> secured_scan(const SecuredScanRequest& request, ExecutionReadPoint& read_point,
                                      SourceCounter& counter) {
    const core::Database& database = request.database;
    auto security = read_security(request);
    if (!security) return fail(std::move(security.error()));

    if (!security->columns_granted) {
        if (auto granted = check_columns_read(request); !granted) return fail(std::move(granted.error()));
    }

    const bool secure = table_listed(security->security, request.table_name) ||
                        table_masked(security->security, request.table_name);
    if (secure && !security->principal) return fail(QueryError::core(core::Error::auth_required()));

    const core::CancellationScope* scope =
        counter.query() && counter.query()->control ? &counter.query()->control->scope() : nullptr;
    auto opened = request.historical
                      ? open_table_at(database.core(), request.handle, *request.historical, scope)
                      : open_table_for_execution(read_point, database.core(), request.handle, scope);
    if (!opened) return fail(std::move(opened.error()));
    // Shared only with a cursor that outlives this call; the table state
    // stays where it is when the snapshot moves.
    const core::TableEngine& table = opened->table();
    const core::SnapshotStamp at = opened->read_point();

    auto visible = core::rls_visible_row_ids(database.core(), request.table_name, table, at, security->security,
                                             security->security_version, security->principal, nullptr);
    if (!visible) return fail(QueryError::core(std::move(visible.error())));
    const core::RowIdBitmap* allowed = visible->has_value() ? visible->value().get() : nullptr;

    static const std::vector<core::QueryCondition> kNoConditions;
    std::optional<std::vector<core::QueryCondition>> narrowed;
    const bool conditioned = !request.historical && request.conditions != nullptr && !request.conditions->empty();
    if (conditioned) {
        narrowed = usable_conditions(*request.conditions, table.schema(),
                                     masked_columns(security->security, request.table_name, security->principal));
    }
    const std::vector<core::QueryCondition>& conditions =
        !conditioned ? kNoConditions : narrowed ? *narrowed : *request.conditions;

    // Rows a condition selects are read by the engine's own key, range and
    // candidate reads, which cost the rows they return; a whole table in
    // runs streams through the columnar cursor below.
    if (allowed == nullptr && (!conditions.empty() || table.files().run_refs.empty())) {
        auto selected = engine_selected_rows(request, security->security, table, conditions, at, counter);
        if (!selected) return fail(std::move(selected.error()));
        if (*selected) return SecuredScan(std::move(**selected));
    }
    RowSink sink(request, *security, secure, counter);
    if (columnar_applies(request, security->security, table, conditions)) {
        if (std::any_of(conditions.begin(), conditions.end(), selects_nothing)) return SecuredScan(sink.take());
        std::optional<core::RowIdSet> candidates;
        if (!conditions.empty()) {
            if (auto live = counter.checkpoint(); !live) return fail(std::move(live.error()));
            const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
            auto selected = core::resolve_conditions_cheapest_first(table, *resolver, conditions, at, scope);
            if (!selected) return fail(QueryError::core(std::move(selected.error())));
            std::vector<std::uint64_t> ids = std::move(*selected).to_sorted_vec();
            if (allowed != nullptr) std::erase_if(ids, [&](std::uint64_t id) { return !allowed->contains(id); });
            candidates = core::RowIdSet::sorted(std::move(ids));
        } else if (allowed != nullptr) {
            candidates = core::RowIdSet::from_bitmap(*allowed);
        }
        // A count reads one column only to learn how many rows each batch holds.
        std::vector<core::ProjectedColumn> projected;
        if (request.columns.empty()) {
            projected.push_back(core::ProjectedColumn{table.schema().columns.front().id, table.schema().columns.front().ty});
        }
        for (std::size_t i = 0; i < request.columns.size(); ++i) {
            projected.push_back(core::ProjectedColumn{request.columns[i], request.column_types[i]});
        }
        auto direct = open_columnar(table, at, std::move(projected), candidates);
        if (!direct) return fail(QueryError::core(std::move(direct.error())));
        if (*direct) {
            const std::uint64_t rows = (**direct)->remaining_rows();
            auto cursor = std::make_unique<HeldCursor>(std::move(**direct),
                                                       std::make_shared<core::SnapshotCursor>(std::move(*opened)));
            if (!request.columns.empty()) return SecuredScan(ScannedCursor{std::move(cursor), rows});
            ScannedColumns counted;
            for (;;) {
                auto batch = cursor->next_batch();
                if (!batch) return fail(QueryError::core(std::move(batch.error())));
                if (!*batch) break;
                const std::uint64_t batch_rows = (*batch)->empty() ? 0 : (*batch)->front().rows();
                for (std::uint64_t r = 0; r < batch_rows; ++r) {
                    if (counter.add_row_quietly(0)) continue;
                    if (auto added = counter.add_row(0); !added) return fail(std::move(added.error()));
                }
                counted.rows += batch_rows;
            }
            return SecuredScan(std::move(counted));
        }
    }

    if (std::any_of(conditions.begin(), conditions.end(), selects_nothing)) return SecuredScan(sink.take());
    const std::int64_t now = core::unix_nanos_now();
    // Without runs, resolving a column-value condition is itself a pass over
    // every in-memory version; testing it on each row read selects the same
    // rows for less. The other conditions pre-select through their probes.
    std::vector<core::QueryCondition> probed;
    std::vector<core::QueryCondition> tested;
    for (const core::QueryCondition& condition : conditions) {
        const bool test = table.files().run_refs.empty() && core::is_column_value_condition(condition);
        (test ? tested : probed).push_back(condition);
    }
    auto passes = [&](const core::Row& row) {
        return std::all_of(tested.begin(), tested.end(), [&](const core::QueryCondition& condition) {
            return condition.matches_row(row.columns, table.schema());
        });
    };

    if (!probed.empty()) {
        if (auto live = counter.checkpoint(); !live) return fail(std::move(live.error()));
        const std::shared_ptr<const core::ConditionResolver> resolver = core::table_condition_resolver();
        auto selected = core::resolve_conditions_cheapest_first(table, *resolver, probed, at, scope);
        if (!selected) return fail(QueryError::core(std::move(selected.error())));
        std::vector<std::uint64_t> ids = std::move(*selected).to_sorted_vec();
        if (allowed != nullptr) std::erase_if(ids, [&](std::uint64_t id) { return !allowed->contains(id); });
        for (std::size_t start = 0; start < ids.size(); start += kFetchChunk) {
            const std::size_t end = std::min(ids.size(), start + kFetchChunk);
            std::vector<std::uint64_t> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                             ids.begin() + static_cast<std::ptrdiff_t>(end));
            auto rows = core::fetch_rows(table, chunk, at, now, scope);
            if (!rows) return fail(QueryError::core(std::move(rows.error())));
            for (core::Row& row : *rows) {
                if (!passes(row)) continue;
                if (auto added = sink.add(std::move(row)); !added) return fail(std::move(added.error()));
            }
        }
        return SecuredScan(sink.take());
    }

    // The first limit or checkpoint error stops the merge; it travels out
    // beside the engine's own error channel.
    std::optional<QueryError> stopped;
    auto scanned = core::merge_visible_winners(table, at, scope, [&](const core::VisibleWinner& winner)
                                                                     -> core::Result<void> {
        if (allowed != nullptr && !allowed->contains(winner.row_id)) return {};
        auto row = winner.row();
        if (!row) return core::fail(std::move(row.error()));
        if (core::is_expired(table.counters().ttl, *row, now) || !passes(*row)) return {};
        if (auto added = sink.add(std::move(*row)); !added) {
            stopped = std::move(added.error());
            return core::fail(core::Error::cancelled());
        }
        return {};
    });
    if (stopped) return fail(std::move(*stopped));
    if (!scanned) return fail(QueryError::core(std::move(scanned.error())));
    return SecuredScan(sink.take());
}

}  // namespace rerazuder::query::providers
