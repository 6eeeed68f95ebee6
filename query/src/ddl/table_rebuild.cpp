/*
 * Replaces a table with a copy of itself under a new schema. Security dependents are checked and
 * the TTL is read once; then each attempt creates a building table, copies the visible rows and
 * swaps it in. The write count taken with the copied state travels to the swap, which uses it to
 * detect commits made in between. A stale copy starts a new attempt, while other errors end the
 * statement. Until the swap is tried, a failure after the building table exists drops that table
 * again.
 */
#include "query/src/ddl/table_rebuild.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/include/ddl/building_tables.h"
#include "core/include/ddl/column_backfill.h"
#include "core/include/ddl/table_ttl.h"
#include "core/include/reads/visible_scan.h"
#include "core/include/security/authorization.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/table_lookup.h"
#include "query/src/ddl/building_rows.h"
#include "query/src/ddl/table_registration.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/durable_write.h"

namespace rerazuder::query::ddl {

namespace {

// A writer that keeps committing to the table can make every copy stale;
// the statement gives up after this many copies.
constexpr int kCopyAttempts = 16;

// Nanoseconds since the Unix epoch; a clock set before 1970 gives 0 instead of a negative time.
std::int64_t unix_nanos_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos < 0 ? 0 : nanos;
}

// True if the table has row security on, or if a policy, a mask or a role's table or column
// permission names it. The permission's kind is tested before its table is read.
bool has_security_dependents(const core::Database& database, const std::string& table) {
    const core::SecurityCatalog security = core::security_catalog(database);
    if (std::find(security.rls_tables.begin(), security.rls_tables.end(), table) != security.rls_tables.end()) {
        return true;
    }
    for (const core::RowPolicy& policy : security.policies) {
        if (policy.table == table) return true;
    }
    for (const core::ColumnMask& mask : security.masks) {
        if (mask.table == table) return true;
    }
    for (const core::RoleEntry& role : core::roles(database)) {
        for (const core::Permission& permission : role.permissions) {
            if ((permission.is_table_kind() || permission.is_column_kind()) && permission.table() == table) return true;
        }
    }
    return false;
}

// Matches by id, not by name, so a renamed column still counts as present.
bool schema_has_column(const core::Schema& schema, std::uint16_t id) {
    return std::any_of(schema.columns.begin(), schema.columns.end(),
                       [&](const core::ColumnDef& column) { return column.id == id; });
}

// Conflict alone is too wide a test, so the message text decides. The phrase must stay in step
// with the engine's wording: if the two drift apart, a stale copy ends the statement at its first
// attempt instead of being made again.
bool stale_copy(const QueryError& error) {
    return error.is(QueryError::Kind::Core) && error.core_error().is(core::ErrorKind::Conflict) &&
           error.core_error().message().find("changed while its replacement was built") != std::string::npos;
}

// One rebuild, used for a single call. It holds the session, database, table name and query by
// reference, so these must outlive it; the schema is its own.
class TableRebuild {
public:
    TableRebuild(SqlSession& session, const core::Database& database, const std::string& table,
                 core::Schema schema, const RegisteredQuery& query)
        : session_(session), database_(database), table_(table), schema_(std::move(schema)), query_(query),
          control_(*query.control) {}

    QueryResult<void> run() {
        if (auto checked = control_.query_checkpoint(); !checked) return checked;
        if (auto checked = check_security(); !checked) return checked;
        if (auto carried = carried_ttl(); !carried) return fail(std::move(carried.error()));
        for (int attempt = 1;; ++attempt) {
            auto built = build_and_swap();
            // The attempt count starts at 1, so at most 16 copies are made, and the conflict of
            // the sixteenth is returned to the caller as it is.
            if (built || !stale_copy(built.error()) || attempt == kCopyAttempts) return built;
        }
    }

private:
    // Admin permission is asked for only when something in the security catalog depends on the
    // table. The policies and masks are then tested against the new schema, so a column they use
    // cannot disappear in the rebuild.
    QueryResult<void> check_security() {
        if (has_security_dependents(database_, table_)) {
            if (auto granted = core::authorize_principal(database_, session_principal(session_),
                                                         core::Permission::admin());
                !granted) {
                return fail(QueryError::core(std::move(granted.error())));
            }
        }
        const core::SecurityCatalog security = core::security_catalog(database_);
        for (const core::RowPolicy& policy : security.policies) {
            if (policy.table != table_) continue;
            if (policy.using_) {
                if (auto checked = check_policy_expr_columns(*policy.using_, schema_); !checked) return checked;
            }
            if (policy.with_check) {
                if (auto checked = check_policy_expr_columns(*policy.with_check, schema_); !checked) return checked;
            }
        }
        for (const core::ColumnMask& mask : security.masks) {
            if (mask.table == table_ && !schema_has_column(schema_, mask.column)) {
                return fail(QueryError::schema(
                    fmt::format("cannot drop column {}: mask {} depends on it", mask.column, mask.name)));
            }
        }
        return {};
    }

    // Finds the TTL column by id in the new schema and takes its name from there. If column 3 was
    // renamed from a to b, the policy is carried over on b; if column 3 is gone, the rebuilt table
    // gets no TTL.
    QueryResult<void> carried_ttl() {
        auto handle = core::table_handle(database_, table_);
        if (!handle) return fail(QueryError::core(std::move(handle.error())));
        std::optional<core::TtlPolicy> policy;
        {
            // The lock is held just long enough to copy the policy out.
            core::TableLockGuard guard = core::lock_table(*handle);
            policy = guard.table().counters().ttl;
        }
        if (!policy) return {};
        for (const core::ColumnDef& column : schema_.columns) {
            if (column.id == policy->column_id) {
                ttl_ = std::make_pair(column.name, static_cast<std::int64_t>(policy->duration_nanos));
            }
        }
        return {};
    }

    QueryResult<void> build_and_swap() {
        const std::string identity = query_id_to_string(control_.query_id());
        // The query id is the same for every attempt of a statement; the time is what tells their
        // building tables apart.
        const std::string building = fmt::format("__rerazuder_ctas_build_rebuild_{}_{}", identity, unix_nanos_now());
        if (auto created = core::create_rebuilding_table(database_, building, table_, identity, schema_); !created) {
            return fail(QueryError::core(std::move(created.error())));
        }
        // The result of the drop is discarded, so the caller sees the error that stopped the
        // rebuild and not one from cleaning up.
        const auto clean_up = [&](QueryError error) -> QueryResult<void> {
            (void)core::drop_ctas_building_table(database_, building);
            return fail(std::move(error));
        };
        if (ttl_) {
            if (auto set = core::set_building_table_ttl(database_, building, ttl_); !set) {
                return clean_up(QueryError::core(std::move(set.error())));
            }
        }
        auto copied = copy_rows(building);
        if (!copied) return clean_up(std::move(copied.error()));
        // Last point at which a cancelled query is noticed before the durable write begins.
        if (auto checked = control_.query_checkpoint(); !checked) return clean_up(std::move(checked.error()));
        return swap(building, *copied);
    }

    // The rows visible at one read point, from the table state as it was
    // then (kept while they are copied, so the lock is not held across the
    // chunk commits); returns the table's write count at that point.
    QueryResult<std::uint64_t> copy_rows(const std::string& building) {
        auto handle = core::table_handle(database_, table_);
        if (!handle) return fail(QueryError::core(std::move(handle.error())));
        std::shared_ptr<const core::TableEngine> state;
        std::uint64_t write_count = 0;
        std::uint64_t reserved = 0;
        {
            core::TableLockGuard guard = core::lock_table(*handle);
            state = guard.share();
            // Read under the same lock as the shared state. If it were read later, a commit in
            // between would be missing from the copy yet included in the count, and the swap would
            // not notice the lost row.
            write_count = guard.table().counters().write_count;
            reserved = database_.core().visibility()->reserved_epoch();
        }
        // Every commit the state holds drew its epoch before it was applied:
        // once those epochs are visible, a read point sees all of them.
        if (auto visible = database_.core().wait_until_visible(reserved); !visible) {
            return fail(QueryError::core(std::move(visible.error())));
        }
        // Taken after the wait; an earlier read point could miss commits that the state already
        // holds.
        auto pin = core::begin_snapshot(database_.core());
        if (!pin) return fail(QueryError::core(std::move(pin.error())));
        PendingBuildingRows pending(session_, database_, building, query_, kRebuildRowBytesResource);
        std::optional<QueryError> stopped;
        std::uint64_t seen = 0;
        auto scanned = core::scan_visible_rows(
            *state, pin->read_point(), unix_nanos_now(), nullptr, [&](const core::Row& row) -> core::Result<void> {
                auto step = [&]() -> QueryResult<void> {
                    if (auto interrupted = check_query_interrupt(session_, query_, seen); !interrupted) {
                        return interrupted;
                    }
                    ++seen;
                    // Values are matched to the new columns by id, so reordering or renaming
                    // columns does not mix them up.
                    return pending.add(project_row_by_column_id(row, schema_.columns));
                }();
                if (step) return {};
                stopped = std::move(step.error());
                return core::fail(core::Error::other("visible-row callback failed"));
            });
        if (stopped) return fail(std::move(*stopped));
        if (!scanned) {
            // When the query was cancelled during the scan, that is reported in place of the
            // scan's error.
            if (auto checked = control_.query_checkpoint(); !checked) return fail(std::move(checked.error()));
            return fail(QueryError::core(std::move(scanned.error())));
        }
        // Writes out the rows still pending when the scan ends; without it the tail of the table
        // would be missing from the copy.
        if (auto flushed = pending.flush(); !flushed) return fail(std::move(flushed.error()));
        return write_count;
    }

    // The write count goes back to the engine as the state the copy was made from. A commit since
    // then makes the swap fail with the conflict that run() answers with a new attempt.
    QueryResult<void> swap(const std::string& building, std::uint64_t write_count) {
        auto swapped = run_controlled_durable_write(session_.observer, query_, [&](const core::DurableWriteHook& fence) {
            return core::replace_table_with_rebuilt(database_, building, table_, std::nullopt, fence, write_count);
        });
        // These two kinds are handled like a committed swap: the building table may by now be the
        // live one, so it must not be dropped. Any other error means the old table stays, and the
        // copy is removed.
        if (!swapped && !swapped.error().is(QueryError::Kind::CommitOutcome) &&
            !swapped.error().is(QueryError::Kind::OutcomeUnknown)) {
            (void)core::drop_ctas_building_table(database_, building);
            return fail(std::move(swapped.error()));
        }
        // The swap committed: the session follows, whatever else failed.
        (void)deregister_table_provider(session_, table_);
        // Done before the swap's error is returned, so the session is moved to the table now under
        // the name even when that error is reported.
        auto registered = register_table_provider(session_, database_, table_);
        if (!swapped) return fail(std::move(swapped.error()));
        // The write has already committed here, so the error is wrapped as a post-commit one and
        // not passed on as a plain failure.
        if (!registered) return fail(wrap_post_commit_error(control_, std::move(registered.error())));
        return {};
    }

    SqlSession& session_;
    const core::Database& database_;
    const std::string& table_;
    core::Schema schema_;
    const RegisteredQuery& query_;
    QueryControl& control_;
    // Filled once before the first attempt and applied to every building table; empty means no
    // TTL.
    core::TtlRequest ttl_;
};

}  // namespace

QueryResult<void> check_policy_expr_columns(const core::SecurityExpr& expression, const core::Schema& schema) {
    switch (expression.kind) {
        case core::SecurityExprKind::True: return {};
        case core::SecurityExprKind::ColumnEqCurrentUser:
        case core::SecurityExprKind::ColumnEqValue:
            if (schema_has_column(schema, expression.column)) return {};
            return fail(
                QueryError::schema(fmt::format("cannot drop column {}: row policy depends on it", expression.column)));
        // Other kinds are judged by their operands, depth first, and the first missing column ends
        // the walk. A new kind that names a column itself needs its own case above, or that column
        // goes unchecked.
        default:
            for (const core::SecurityExpr& operand : expression.operands) {
                if (auto checked = check_policy_expr_columns(operand, schema); !checked) return checked;
            }
            return {};
    }
}

QueryResult<void> rebuild_table_for_alter(SqlSession& session, const core::Database& database,
                                          const std::string& table, core::Schema new_schema,
                                          const RegisteredQuery& query) {
    return TableRebuild(session, database, table, std::move(new_schema), query).run();
}

}  // namespace rerazuder::query::ddl
