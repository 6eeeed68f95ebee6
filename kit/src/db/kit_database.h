#pragma once

// One open database directory with the kit schema of its application
// tables. Opened or created through the engine's root entry points (plain,
// encrypted, with credentials, or both); shared by the binding, the
// transactions begun on it and its SQL statements.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kit/src/db/row_read_counters.h"
#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/database/trigger_config.h"
#include "core/include/values.h"
#include "core/include/conditions.h"
#include "core/include/maintenance/checkpoint.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/text_cell_filter.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/job_record_json.h"
#include "kit-core/include/schema/kit_schema.h"
#include "kit-core/include/schema/migration.h"
#include "platform/include/json.h"
#include "query/include/session/query_control.h"
#include "query/include/session/query_finishing.h"
#include "query/include/session/query_id.h"
#include "query/include/session/query_states.h"
#include "query/include/session/session_seams.h"
#include "query/include/session/statement_execution.h"

namespace rerazuder::query {
struct SqlSession;
struct QueryStatus;
class FinishedSqlStatement;
}  // namespace rerazuder::query

namespace rerazuder::core {
struct UserEntry;
class Permission;
struct StoredTrigger;
struct StoredProcedure;
struct TriggerConfig;
struct JobRecord;
struct ProcedureCallResult;
}  // namespace rerazuder::core

namespace rerazuder::kit {

class KitTransaction;
struct Index;

// The passphrase and credentials a caller reaches a root with.
struct KitRootAccess {
    std::optional<std::string> passphrase;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

// What the SQL session slot holds: the database's shared SQL session.
// Every statement takes its own reference, so a replaced session lives
// until its last statement ends.
class KitSqlSession {
public:
    KitSqlSession() = default;
    explicit KitSqlSession(std::shared_ptr<query::SqlSession> session) : session_(std::move(session)) {}
    virtual ~KitSqlSession() = default;
    const std::shared_ptr<query::SqlSession>& session() const { return session_; }

private:
    std::shared_ptr<query::SqlSession> session_;
};

struct SqlWorker;

using CustomDefaultProvider = std::function<platform::json::JsonValue()>;

class KitDatabase : public std::enable_shared_from_this<KitDatabase> {
public:
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> open(const std::string& path);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> open_encrypted(const std::string& path,
                                                                             const std::string& passphrase);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> open_with_credentials(
        const std::string& path, const std::string& username, const std::string& password);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> open_encrypted_with_credentials(
        const std::string& path, const std::string& passphrase, const std::string& username,
        const std::string& password);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> open_at(const std::string& path,
                                                                      const KitRootAccess& access);

    // Every table is converted before anything is written; a failure after
    // the engine database exists removes what this create made (when it made
    // the root or found it empty), so the same call can be retried.
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> create(const std::string& path, Schema schema);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> create_encrypted(const std::string& path,
                                                                               Schema schema,
                                                                               const std::string& passphrase);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> create_with_credentials(
        const std::string& path, Schema schema, const std::string& admin_username, const std::string& admin_password);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> create_encrypted_with_credentials(
        const std::string& path, Schema schema, const std::string& passphrase, const std::string& admin_username,
        const std::string& admin_password);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> create_at(const std::string& path, Schema schema,
                                                                        const KitRootAccess& access);

    KitDatabase(const KitDatabase&) = delete;
    KitDatabase& operator=(const KitDatabase&) = delete;
    // The last holder letting go closes the engine cleanly (checkpoint, log
    // trim, catalog at the last epoch) when nothing else holds it, so the
    // next open has little to replay.
    ~KitDatabase();

    const Schema& schema() const { return schema_; }
    // Counts the schema's replacements: a table found in the schema stays
    // where it was while this stays the same.
    uint64_t schema_replacements() const { return schema_replacements_; }
    // As the caller passed it.
    const std::string& root() const { return root_; }
    const std::shared_ptr<core::Database>& engine() const { return engine_; }
    const std::map<std::string, CustomDefaultProvider>& custom_defaults() const { return custom_defaults_; }
    std::mutex& sequence_lock() const { return sequence_lock_; }

    // The SQL session slot, under its own reader-writer lock, held only to
    // read, install or replace the reference.
    // The shared session, opened on first use; of two threads that both
    // find the slot empty, the first to install wins.
    [[nodiscard]] KitResult<std::shared_ptr<query::SqlSession>> sql_session();
    // What the slot holds now; nothing is opened.
    std::shared_ptr<KitSqlSession> installed_sql_session() const;
    void set_sql_session(std::shared_ptr<KitSqlSession> session);
    // Installs `session` unless the slot is filled; returns what it holds.
    std::shared_ptr<KitSqlSession> install_sql_session(std::shared_ptr<KitSqlSession> session);
    // A fresh session in place of the shared one (after migration DDL); a
    // failure leaves the slot as it was.
    [[nodiscard]] KitResult<void> open_sql_session_for_migration();

    // Re-resolves the engine's cached principal; on success the SQL session
    // is dropped so the next SQL call builds one under the new principal.
    [[nodiscard]] KitResult<void> refresh_principal();
    bool require_auth_enabled() const;
    // The kit tables in declaration order, internal names left out.
    std::vector<std::string> table_names() const;
    // Swaps the in-memory schema only; the caller holds the database alone.
    void replace_schema(Schema schema) {
        schema_ = std::move(schema);
        ++schema_replacements_;
    }
    // The caller's schema in place of the in-memory one, its columns on the
    // engine's ids (schema_on_engine_column_ids); the stored schema stays.
    [[nodiscard]] KitResult<void> set_schema(Schema schema);

    KitTransaction begin();

    // What the kit's reads of stored rows cost, for diagnostics.
    const RowReadCounters& read_counters() const { return read_counters_; }
    RowReadCounters& read_counters() { return read_counters_; }

    // --- table reads, lookups and flushes; one table lock at a time ---

    // The rows visible at `at`, ascending by row id, as stored (no read gate).
    [[nodiscard]] KitResult<std::vector<core::Row>> scan_rows(std::string_view table, const core::SnapshotStamp& at) const;
    // The rows at `at` that satisfy every condition (all rows for none),
    // resolved through the table's indexes.
    [[nodiscard]] KitResult<std::vector<core::Row>> scan_rows_where(
        std::string_view table, const std::vector<core::QueryCondition>& conditions, const core::SnapshotStamp& at) const;
    // The chosen columns of the rows scan_rows gives, one column of values
    // per id the engine schema defines, in that row order (no read gate):
    // the engine's decoded columns where it reads them from one run, else
    // columns built from the rows where they lie as the scan passes them.
    // Rows a test of `leave_out` passes over may be left out.
    struct ColumnRead {
        core::ColumnSet native;
    };
    [[nodiscard]] KitResult<ColumnRead> scan_columns(std::string_view table, const std::vector<uint16_t>& column_ids,
                                                     const core::SnapshotStamp& at,
                                                     std::span<const core::TextCellEquals> leave_out = {}) const;
    // The chosen columns of the rows scan_rows_where gives for the
    // conditions, in that row order, read by position from the table's one
    // run and from the in-memory rows after it; none where the rows do not
    // lie so (the caller then reads rows).
    [[nodiscard]] KitResult<std::optional<ColumnRead>> scan_matching_columns(
        std::string_view table, const std::vector<uint16_t>& column_ids,
        const std::vector<core::QueryCondition>& conditions, const core::SnapshotStamp& at) const;
    // What the table's key index proves of `key` at `at`: the rows
    // scan_rows_where gives for the key's Pk condition, or nothing proven.
    // `proven` with a row: the indexed row, read once, whose version visible
    // at `at` is live, unexpired and carries the key. `proven` without one:
    // no entry, while the index is ready and no commit has drawn an epoch
    // after `at` (a later delete, re-key or truncate drops entries of rows
    // the read point still sees). Anything else (not ready, a stale or
    // deleted entry, a later commit) is unproven; the caller then reads by
    // the condition.
    struct KeyProof {
        bool proven = false;
        std::optional<core::Row> row;
    };
    [[nodiscard]] KitResult<KeyProof> proven_row_by_pk(std::string_view table, const core::KeyBytes& key,
                                                       const core::SnapshotStamp& at) const;
    // The table's live rows when its key index proves keys absent at `at`
    // (as proven_row_by_pk does); none when it cannot.
    [[nodiscard]] KitResult<std::optional<uint64_t>> key_proven_rows(std::string_view table,
                                                                    const core::SnapshotStamp& at) const;
    // The row id of the current row with that encoded key, and whether the
    // row the key index names for it was live with the key at `at` (a
    // writer's snapshot): a current row not seen there, or a row seen there
    // and gone now, changed after `at`.
    struct CurrentKeyRow {
        std::optional<uint64_t> row_id;
        bool live_at_snapshot = false;
    };
    [[nodiscard]] KitResult<CurrentKeyRow> lookup_row_by_pk(std::string_view table, const core::KeyBytes& key,
                                                            const core::SnapshotStamp& at) const;
    // Table maintenance on every table of the catalog (internal ones
    // included), stopping at the first failure; then the database
    // checkpoint, so no table keeps writes only in memory.
    [[nodiscard]] KitResult<void> flush() const;
    // Checkpoints the table; `ready_before` (from indexes_ready_before_commit
    // just before a commit of the caller's own) lets the flush after that
    // commit complete the indexes without reading the rows back.
    [[nodiscard]] KitResult<void> flush_table(
        std::string_view table, std::optional<core::IndexesReadyBeforeCommit> ready_before = std::nullopt) const;
    // The table's write count and schema while its indexes are ready; none
    // when they are not, or the table is not found.
    std::optional<core::IndexesReadyBeforeCommit> indexes_ready_before_commit(std::string_view table) const;

    // --- sequences, auto-increment reservation and migrations ---

    // The first of `count` consecutive values of the named sequence, taken
    // in an engine transaction of its own (retried on write conflicts).
    // Validation for a negative count or a block past 2^63-1.
    [[nodiscard]] KitResult<int64_t> allocate_sequence(std::string_view name, int64_t count = 1) const;
    // The table's next engine AUTO_INCREMENT value; none without such a column.
    [[nodiscard]] KitResult<std::optional<int64_t>> reserve_auto_inc(std::string_view table) const;
    // Runs the migrations above the highest recorded version, each recorded
    // in its own commit after its ops.
    [[nodiscard]] KitResult<void> migrate(const std::vector<Migration>& migrations);

    // --- SQL statements on worker threads ---

    // Waits for the worker; a panic is Storage "SQL worker panicked", a
    // failed statement the error enriched with its status.
    [[nodiscard]] static KitResult<query::FinishedSqlStatement> join_sql_worker(SqlWorker& worker);
    // Joins, writes the Arrow IPC file under the limits, completes.
    [[nodiscard]] KitResult<std::vector<uint8_t>> sql_arrow(SqlWorker& worker, uint64_t max_rows,
                                                            uint64_t max_bytes) const;
    [[nodiscard]] KitResult<void> create_view(const ViewSpec& view);
    // Succeeds for a view that does not exist.
    [[nodiscard]] KitResult<void> drop_view(const std::string& name);
    // "accepted", ... "not_found" (also when no session exists: none is opened).
    query::CancelOutcome cancel_query(const query::QueryId& id) const;
    // Opens the session when needed; none when the query is neither live
    // nor retained.
    [[nodiscard]] KitResult<std::optional<query::QueryStatus>> query_status(const query::QueryId& id);

    // --- users, roles, permissions and authentication (the engine checks) ---

    [[nodiscard]] KitResult<void> create_user(const std::string& username, const std::string& password) const;
    [[nodiscard]] KitResult<void> drop_user(const std::string& username) const;
    [[nodiscard]] KitResult<void> alter_user_password(const std::string& username,
                                                      const std::string& new_password) const;
    [[nodiscard]] KitResult<void> set_user_admin(const std::string& username, bool is_admin) const;
    [[nodiscard]] KitResult<void> create_role(const std::string& role) const;
    [[nodiscard]] KitResult<void> drop_role(const std::string& role) const;
    [[nodiscard]] KitResult<void> grant_role(const std::string& username, const std::string& role) const;
    [[nodiscard]] KitResult<void> revoke_role(const std::string& username, const std::string& role) const;
    [[nodiscard]] KitResult<void> grant_permission(const std::string& role, const core::Permission& permission) const;
    [[nodiscard]] KitResult<void> revoke_permission(const std::string& role, const core::Permission& permission) const;
    std::vector<std::string> users() const;
    std::vector<std::string> roles() const;
    // Once authentication is on, only an administrator or the user itself
    // may test a password; credentialless databases answer anyone.
    [[nodiscard]] KitResult<std::optional<core::UserEntry>> verify_user(const std::string& username,
                                                                      const std::string& password) const;
    [[nodiscard]] KitResult<void> enable_auth(const std::string& admin_username, const std::string& admin_password) const;
    // Needs an administrator once authentication is on.
    [[nodiscard]] KitResult<void> disable_auth() const;

    // --- stored triggers, procedures and the trigger policy ---

    [[nodiscard]] KitResult<core::StoredTrigger> create_trigger(const platform::json::JsonValue& document) const;
    [[nodiscard]] KitResult<core::StoredTrigger> replace_trigger(const platform::json::JsonValue& document) const;
    [[nodiscard]] KitResult<void> drop_trigger(const std::string& name) const;
    [[nodiscard]] KitResult<std::optional<core::StoredTrigger>> trigger(const std::string& name) const;
    [[nodiscard]] KitResult<std::vector<core::StoredTrigger>> triggers() const;
    [[nodiscard]] KitResult<core::StoredProcedure> create_procedure(const platform::json::JsonValue& document) const;
    [[nodiscard]] KitResult<core::StoredProcedure> replace_procedure(const platform::json::JsonValue& document) const;
    [[nodiscard]] KitResult<void> drop_procedure(const std::string& name) const;
    // The output and, when the call committed, its commit epoch.
    [[nodiscard]] KitResult<core::ProcedureCallResult> call_procedure(const std::string& name,
                                                                     const platform::json::JsonValue& args) const;
    core::TriggerConfig trigger_config() const;
    [[nodiscard]] KitResult<void> set_trigger_config(const core::TriggerConfig& config) const;
    void set_recursive_triggers(bool enabled) const;

    // --- online index-build jobs (the kit schema is not changed) ---

    [[nodiscard]] KitResult<uint64_t> start_create_index(const std::string& table, const Index& index) const;
    [[nodiscard]] KitResult<uint64_t> start_replace_index(const std::string& table, const std::string& expected_old_name,
                                                          const Index& index) const;
    [[nodiscard]] KitResult<core::JobRecord> index_build(uint64_t job_id) const;
    [[nodiscard]] KitResult<core::JobRecord> wait_index_build(uint64_t job_id, uint64_t timeout_seconds,
                                                              uint32_t timeout_nanos) const;
    [[nodiscard]] KitResult<void> cancel_index_build(uint64_t job_id) const;
    [[nodiscard]] KitResult<void> resume_index_build(uint64_t job_id) const;

private:
    KitDatabase(Schema schema, std::string root, std::shared_ptr<core::Database> engine);

    Schema schema_;
    uint64_t schema_replacements_ = 0;
    std::string root_;
    std::shared_ptr<core::Database> engine_;
    std::map<std::string, CustomDefaultProvider> custom_defaults_;
    mutable RowReadCounters read_counters_;
    mutable std::shared_mutex sql_session_lock_;
    std::shared_ptr<KitSqlSession> sql_session_;
    mutable std::mutex sequence_lock_;
};

// The text of a cell that holds UTF-8 bytes; none otherwise.
std::optional<std::string> row_text(const core::Row& row, uint16_t column_id);

}  // namespace rerazuder::kit
