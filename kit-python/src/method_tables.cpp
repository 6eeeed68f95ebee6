#include "kit-python/src/method_tables.h"

#include <array>

#include "kit-python/src/database_index_builds.h"
#include "kit-python/src/database_maintenance.h"
#include "kit-python/src/database_methods.h"
#include "kit-python/src/database_procedures.h"
#include "kit-python/src/database_scans.h"
#include "kit-python/src/database_schema.h"
#include "kit-python/src/database_security.h"
#include "kit-python/src/database_sql.h"
#include "kit-python/src/database_triggers.h"
#include "kit-python/src/method_entry.h"
#include "kit-python/src/module_functions.h"
#include "kit-python/src/sql_query_handle.h"
#include "kit-python/src/transaction_aggregates.h"
#include "kit-python/src/transaction_filtered_writes.h"
#include "kit-python/src/transaction_methods.h"
#include "kit-python/src/transaction_searches.h"
#include "kit-python/src/transaction_selects.h"
#include "kit-python/src/transaction_writes.h"
#include "core/include/ddl/catalog_commands.h"
#include "core/include/ddl/index_creation.h"
#include "core/include/security/authentication_mode.h"
#include "core/include/security/user_accounts.h"
#include "kit/include/database/sql_results.h"
#include "kit/include/operations/analytics.h"
#include "kit/include/operations/history.h"
#include "kit/include/operations/maintenance.h"
#include "kit/include/transaction/kit_transaction.h"
#include "core/include/transaction/staged_row_values.h"
#include "kit/include/operations/statistics.h"

namespace rerazuder::kitpy {
namespace {

constexpr PyMethodDef kEnd = {nullptr, nullptr, 0, nullptr};

// Rows in the documented order of each class.
PyMethodDef database_table[] = {
    static_fast_call_method("open", function_entry<kDatabaseOpen, database_open>, KITPY_METHOD_DOC("open(path)", "")),
    static_fast_call_method("open_encrypted", function_entry<kDatabaseOpenEncrypted, database_open_encrypted>,
                            KITPY_METHOD_DOC("open_encrypted(path, passphrase)", "")),
    static_fast_call_method("create_encrypted", function_entry<kDatabaseCreateEncrypted, database_create_encrypted>,
                            KITPY_METHOD_DOC("create_encrypted(path, schema_json, passphrase)", "")),
    static_fast_call_method("create", function_entry<kDatabaseCreate, database_create>,
                            KITPY_METHOD_DOC("create(path, schema_json)", "")),
    static_fast_call_method(
        "open_with_credentials", function_entry<kDatabaseOpenWithCredentials, database_open_with_credentials>,
        KITPY_METHOD_DOC("open_with_credentials(path, username, password)",
                         "Open an existing database that has require_auth = true, verifying\n"
                         "credentials. Every subsequent operation is checked against the\n"
                         "authenticated principal's permissions.")),
    static_fast_call_method(
        "create_with_credentials", function_entry<kDatabaseCreateWithCredentials, database_create_with_credentials>,
        KITPY_METHOD_DOC("create_with_credentials(path, schema_json, admin_username, admin_password)",
                         "Create a fresh database with require_auth = true, a single admin user,\n"
                         "and the given schema.")),
    static_fast_call_method(
        "open_encrypted_with_credentials",
        function_entry<kDatabaseOpenEncryptedWithCredentials, database_open_encrypted_with_credentials>,
        KITPY_METHOD_DOC("open_encrypted_with_credentials(path, passphrase, username, password)",
                         "Open an existing encrypted database that has require_auth = true.")),
    static_fast_call_method(
        "create_encrypted_with_credentials",
        function_entry<kDatabaseCreateEncryptedWithCredentials, database_create_encrypted_with_credentials>,
        KITPY_METHOD_DOC("create_encrypted_with_credentials(path, schema_json, passphrase, admin_username, "
                         "admin_password)",
                         "Create a fresh encrypted database with require_auth = true and a\n"
                         "single admin user.")),
    fast_call_method("enable_auth", instance_method_entry<kDatabaseEnableAuth, Borrow::Shared, database_enable_auth>,
                     KITPY_METHOD_DOC("enable_auth($self, admin_username, admin_password)", "Convert a credentialless database to a credentialed one in place.")),
    no_args_method("disable_auth", instance_noargs_entry<Borrow::Shared, database_disable_auth>,
                   KITPY_METHOD_DOC("disable_auth($self)", "Disable require_auth, reverting to credentialless mode (recovery).")),
    no_args_method("require_auth_enabled", instance_noargs_entry<Borrow::Shared, database_require_auth_enabled>,
                   KITPY_METHOD_DOC("require_auth_enabled($self)", "Returns True if this database has require_auth = true.")),
    no_args_method("refresh_principal", instance_noargs_entry<Borrow::Shared, database_refresh_principal>,
                   KITPY_METHOD_DOC("refresh_principal($self)", "Re-resolve the cached principal from the on-disk catalog.")),
    no_args_method("begin", instance_noargs_entry<Borrow::Shared, database_begin>,
                   KITPY_METHOD_DOC("begin($self)", "")),
    fast_call_method("migrate", instance_method_entry<kDatabaseMigrate, Borrow::Exclusive, database_migrate>,
                     KITPY_METHOD_DOC("migrate($self, migrations_json)", "")),
    fast_call_method("set_schema", instance_method_entry<kDatabaseSetSchema, Borrow::Exclusive, database_set_schema>,
                     KITPY_METHOD_DOC("set_schema($self, schema_json)", "")),
    fast_call_method("start_create_index", instance_method_entry<kDatabaseStartCreateIndex, Borrow::Shared, database_start_create_index>,
                     KITPY_METHOD_DOC("start_create_index($self, table, index_json)", "")),
    fast_call_method("start_replace_index", instance_method_entry<kDatabaseStartReplaceIndex, Borrow::Shared, database_start_replace_index>,
                     KITPY_METHOD_DOC("start_replace_index($self, table, expected_old_name, index_json)", "")),
    fast_call_method("resume_index_build", instance_method_entry<kDatabaseResumeIndexBuild, Borrow::Shared, database_resume_index_build>,
                     KITPY_METHOD_DOC("resume_index_build($self, job_id)", "")),
    fast_call_method("cancel_index_build", instance_method_entry<kDatabaseCancelIndexBuild, Borrow::Shared, database_cancel_index_build>,
                     KITPY_METHOD_DOC("cancel_index_build($self, job_id)", "")),
    fast_call_method("index_build", instance_method_entry<kDatabaseIndexBuild, Borrow::Shared, database_index_build>,
                     KITPY_METHOD_DOC("index_build($self, job_id)", "")),
    fast_call_method("wait_index_build", instance_method_entry<kDatabaseWaitIndexBuild, Borrow::Shared, database_wait_index_build>,
                     KITPY_METHOD_DOC("wait_index_build($self, job_id, timeout_ms=86400000)", "")),
    fast_call_method("allocate_sequence", instance_method_entry<kDatabaseAllocateSequence, Borrow::Shared, database_allocate_sequence>,
                     KITPY_METHOD_DOC("allocate_sequence($self, name, count=1)", "Allocate `count` values from a named sequence, returning the first value.\n"
                                      "Retries internally on write-write conflicts.")),
    no_args_method("table_names", instance_noargs_entry<Borrow::Shared, database_table_names>,
                   KITPY_METHOD_DOC("table_names($self)", "Application table names, excluding the reserved `__kit_*` tables. This is\n"
                                      "the Python analogue of the raw database accessor.")),
    no_args_method("gc", instance_noargs_entry<Borrow::Shared, database_gc>,
                   KITPY_METHOD_DOC("gc($self)", "Reclaim orphaned runs and stale WAL/shadow files; returns the count.")),
    no_args_method("check", instance_noargs_entry<Borrow::Shared, database_check>,
                   KITPY_METHOD_DOC("check($self)", "Verify run footer checksums; returns any integrity issues (JSON strings).")),
    no_args_method("doctor", instance_noargs_entry<Borrow::Shared, database_doctor>,
                   KITPY_METHOD_DOC("doctor($self)", "Drop corrupt runs; returns the ids of the runs that were dropped.")),
    no_args_method("snapshot_epoch", instance_noargs_entry<Borrow::Shared, database_snapshot_epoch>,
                   KITPY_METHOD_DOC("snapshot_epoch($self)", "The current visible commit epoch (monotonically increasing version).")),
    fast_call_method("set_history_retention_epochs", instance_method_entry<kDatabaseSetHistoryRetentionEpochs, Borrow::Shared, database_set_history_retention_epochs>,
                     KITPY_METHOD_DOC("set_history_retention_epochs($self, epochs)", "")),
    no_args_method("history_retention_epochs", instance_noargs_entry<Borrow::Shared, database_history_retention_epochs>,
                   KITPY_METHOD_DOC("history_retention_epochs($self)", "")),
    no_args_method("earliest_retained_epoch", instance_noargs_entry<Borrow::Shared, database_earliest_retained_epoch>,
                   KITPY_METHOD_DOC("earliest_retained_epoch($self)", "")),
    fast_call_method("create_procedure", instance_method_entry<kDatabaseCreateProcedure, Borrow::Shared, database_create_procedure>,
                     KITPY_METHOD_DOC("create_procedure($self, procedure_json)", "")),
    fast_call_method("replace_procedure", instance_method_entry<kDatabaseReplaceProcedure, Borrow::Shared, database_replace_procedure>,
                     KITPY_METHOD_DOC("replace_procedure($self, procedure_json)", "")),
    fast_call_method("drop_procedure", instance_method_entry<kDatabaseDropProcedure, Borrow::Shared, database_drop_procedure>,
                     KITPY_METHOD_DOC("drop_procedure($self, name)", "")),
    fast_call_method("call_procedure", instance_method_entry<kDatabaseCallProcedure, Borrow::Shared, database_call_procedure>,
                     KITPY_METHOD_DOC("call_procedure($self, name, args_json)", "")),
    fast_call_method("create_trigger", instance_method_entry<kDatabaseCreateTrigger, Borrow::Shared, database_create_trigger>,
                     KITPY_METHOD_DOC("create_trigger($self, trigger_json)", "")),
    fast_call_method("replace_trigger", instance_method_entry<kDatabaseReplaceTrigger, Borrow::Shared, database_replace_trigger>,
                     KITPY_METHOD_DOC("replace_trigger($self, trigger_json)", "")),
    fast_call_method("drop_trigger", instance_method_entry<kDatabaseDropTrigger, Borrow::Shared, database_drop_trigger>,
                     KITPY_METHOD_DOC("drop_trigger($self, name)", "")),
    no_args_method("triggers", instance_noargs_entry<Borrow::Shared, database_triggers>,
                   KITPY_METHOD_DOC("triggers($self)", "")),
    fast_call_method("trigger", instance_method_entry<kDatabaseTrigger, Borrow::Shared, database_trigger>,
                     KITPY_METHOD_DOC("trigger($self, name)", "")),
    fast_call_method("export_tsv", instance_method_entry<kDatabaseExportTsv, Borrow::Shared, database_export_tsv>,
                     KITPY_METHOD_DOC("export_tsv($self, table)", "Export every visible row of `table` as a TSV document.")),
    fast_call_method("import_tsv", instance_method_entry<kDatabaseImportTsv, Borrow::Shared, database_import_tsv>,
                     KITPY_METHOD_DOC("import_tsv($self, table, text)", "Import a TSV document into `table`; returns the number of rows inserted.")),
    fast_call_method("rows_at_epoch", instance_method_entry<kDatabaseRowsAtEpoch, Borrow::Shared, database_rows_at_epoch>,
                     KITPY_METHOD_DOC("rows_at_epoch($self, table, epoch)", "Read every row of `table` visible at commit `epoch` (MVCC time-travel).")),
    fast_call_method("approx_aggregate", instance_method_entry<kDatabaseApproxAggregate, Borrow::Shared, database_approx_aggregate>,
                     KITPY_METHOD_DOC("approx_aggregate($self, table, agg, column, z)", "Approximate aggregate (`count`/`sum`/`avg`) from the reservoir sample with\n"
                                      "a `z`-score confidence interval. Returns a dict, or `None` when the\n"
                                      "reservoir is empty. (Native conversion \u2014 no JSON round-trip.)")),
    fast_call_method("scan_batched", instance_method_entry<kDatabaseScanBatched, Borrow::Shared, database_scan_batched>,
                     KITPY_METHOD_DOC("scan_batched($self, table, batch_size, callback)", "Stream `table` in batches of at most `batch_size` rows; `callback` is\n"
                                      "invoked once per batch with a list of dict rows.")),
    fast_call_method("set_similarity", instance_method_entry<kDatabaseSetSimilarity, Borrow::Shared, database_set_similarity>,
                     KITPY_METHOD_DOC("set_similarity($self, table, column, query, k)", "Rank rows by Jaccard set-similarity between `query` and the string set in\n"
                                      "`column`, returning the top `k` as `{row, similarity}` dicts.")),
    no_args_method("flush", instance_noargs_entry<Borrow::Shared, database_flush>,
                   KITPY_METHOD_DOC("flush($self)", "Flush all tables' in-memory writes to durable runs (also enables the\n"
                                      "incremental-aggregate fast path).")),
    no_args_method("compact_all", instance_noargs_entry<Borrow::Shared, database_compact_all>,
                   KITPY_METHOD_DOC("compact_all($self)", "Compact every table's sorted runs into one clean run so query latency\n"
                                      "stays flat. Returns `(compacted, skipped)`. Safe at any time.")),
    fast_call_method("compact_table", instance_method_entry<kDatabaseCompactTable, Borrow::Shared, database_compact_table>,
                     KITPY_METHOD_DOC("compact_table($self, name)", "Compact a single table by name. Returns `True` if compacted, `False`\n"
                                      "if skipped (fewer than 2 runs).")),
    fast_call_method("rename_table", instance_method_entry<kDatabaseRenameTable, Borrow::Exclusive, database_rename_table>,
                     KITPY_METHOD_DOC("rename_table($self, from, to)", "Rename a live table. Fails if `from` does not exist or `to` is already\n"
                                      "in use; a no-op when `from == to`. Names beginning with `__kit_` are\n"
                                      "reserved for internal tables. The kit schema catalog is also updated\n"
                                      "(in memory and persisted) so the new name works end-to-end.")),
    no_args_method("analyze", instance_noargs_entry<Borrow::Shared, database_analyze>,
                   KITPY_METHOD_DOC("analyze($self)", "Rebuild statistics/metadata for every table's indexes (the engine's\n"
                                      "`ANALYZE` equivalent). Safe to run at any time; useful after bulk loads.")),
    no_args_method("vacuum", instance_noargs_entry<Borrow::Shared, database_vacuum>,
                   KITPY_METHOD_DOC("vacuum($self)", "Reclaim space across all tables: compact every sorted run, then gc.\n"
                                      "Returns the count of reclaimed orphaned runs/files. (Engine `VACUUM`.)")),
    fast_call_method("create_view", instance_method_entry<kDatabaseCreateView, Borrow::Shared, database_create_view>,
                     KITPY_METHOD_DOC("create_view($self, view_json)", "Create a SQL view from a JSON spec `{\"name\": ..., \"sql\": \"SELECT ...\"}`.")),
    fast_call_method("drop_view", instance_method_entry<kDatabaseDropView, Borrow::Shared, database_drop_view>,
                     KITPY_METHOD_DOC("drop_view($self, name)", "Drop a SQL view by name (idempotent).")),
    fast_call_method("reserve_auto_inc", instance_method_entry<kDatabaseReserveAutoInc, Borrow::Shared, database_reserve_auto_inc>,
                     KITPY_METHOD_DOC("reserve_auto_inc($self, table)", "Reserve (without inserting) the next engine-native AUTO_INCREMENT value\n"
                                      "for `table`. Returns `None` when the table has no auto-increment column.")),
    fast_call_method("create_user", instance_method_entry<kDatabaseCreateUser, Borrow::Shared, database_create_user>,
                     KITPY_METHOD_DOC("create_user($self, username, password)", "Create a user with a password.")),
    fast_call_method("drop_user", instance_method_entry<kDatabaseDropUser, Borrow::Shared, database_drop_user>,
                     KITPY_METHOD_DOC("drop_user($self, username)", "Drop a user.")),
    fast_call_method("alter_user_password", instance_method_entry<kDatabaseAlterUserPassword, Borrow::Shared, database_alter_user_password>,
                     KITPY_METHOD_DOC("alter_user_password($self, username, new_password)", "Change a user's password.")),
    fast_call_method("verify_user", instance_method_entry<kDatabaseVerifyUser, Borrow::Shared, database_verify_user>,
                     KITPY_METHOD_DOC("verify_user($self, username, password)", "Verify credentials. Returns True on success.")),
    fast_call_method("set_user_admin", instance_method_entry<kDatabaseSetUserAdmin, Borrow::Shared, database_set_user_admin>,
                     KITPY_METHOD_DOC("set_user_admin($self, username, is_admin)", "Grant or revoke admin.")),
    no_args_method("users", instance_noargs_entry<Borrow::Shared, database_users>,
                   KITPY_METHOD_DOC("users($self)", "List usernames.")),
    fast_call_method("create_role", instance_method_entry<kDatabaseCreateRole, Borrow::Shared, database_create_role>,
                     KITPY_METHOD_DOC("create_role($self, name)", "Create a role.")),
    fast_call_method("drop_role", instance_method_entry<kDatabaseDropRole, Borrow::Shared, database_drop_role>,
                     KITPY_METHOD_DOC("drop_role($self, name)", "Drop a role.")),
    no_args_method("roles", instance_noargs_entry<Borrow::Shared, database_roles>,
                   KITPY_METHOD_DOC("roles($self)", "List role names.")),
    fast_call_method("grant_role", instance_method_entry<kDatabaseGrantRole, Borrow::Shared, database_grant_role>,
                     KITPY_METHOD_DOC("grant_role($self, username, role_name)", "Grant a role to a user.")),
    fast_call_method("revoke_role", instance_method_entry<kDatabaseRevokeRole, Borrow::Shared, database_revoke_role>,
                     KITPY_METHOD_DOC("revoke_role($self, username, role_name)", "Revoke a role from a user.")),
    fast_call_method("grant_permission", instance_method_entry<kDatabaseGrantPermission, Borrow::Shared, database_grant_permission>,
                     KITPY_METHOD_DOC("grant_permission($self, role_name, permission)", "Grant a permission to a role. Format: \"all\", \"ddl\", \"admin\",\n"
                                      "\"select:table\", \"insert:table\", \"update:table\", \"delete:table\".")),
    fast_call_method("revoke_permission", instance_method_entry<kDatabaseRevokePermission, Borrow::Shared, database_revoke_permission>,
                     KITPY_METHOD_DOC("revoke_permission($self, role_name, permission)", "Revoke a permission from a role.")),
    fast_call_method("set_spill_threshold", instance_method_entry<kDatabaseSetSpillThreshold, Borrow::Shared, database_set_spill_threshold>,
                     KITPY_METHOD_DOC("set_spill_threshold($self, bytes)", "Set the per-table spill threshold (bytes).")),
    fast_call_method("set_recursive_triggers", instance_method_entry<kDatabaseSetRecursiveTriggers, Borrow::Shared, database_set_recursive_triggers>,
                     KITPY_METHOD_DOC("set_recursive_triggers($self, enabled)", "Enable or disable recursive trigger execution (database-wide).")),
    no_args_method("trigger_config", instance_noargs_entry<Borrow::Shared, database_trigger_config>,
                   KITPY_METHOD_DOC("trigger_config($self)", "Read the current trigger execution policy as a dict\n"
                                      "`{recursive_triggers, max_depth, max_loop_iterations}`.")),
    fast_call_method("set_trigger_config", instance_method_entry<kDatabaseSetTriggerConfig, Borrow::Shared, database_set_trigger_config>,
                     KITPY_METHOD_DOC("set_trigger_config($self, config)", "Set the trigger execution policy from a dict with keys\n"
                                      "`recursive_triggers` (bool), `max_depth` (u32, > 0),\n"
                                      "`max_loop_iterations` (u32).")),
    fast_call_method("table_run_count", instance_method_entry<kDatabaseTableRunCount, Borrow::Shared, database_table_run_count>,
                     KITPY_METHOD_DOC("table_run_count($self, table)", "Number of sorted runs a table currently has (compaction target: 1).")),
    fast_call_method("table_page_cache_stats", instance_method_entry<kDatabaseTablePageCacheStats, Borrow::Shared, database_table_page_cache_stats>,
                     KITPY_METHOD_DOC("table_page_cache_stats($self, table)", "Page-cache statistics for a table as a dict\n"
                                      "`{hits, misses, try_lock_misses, hit_rate}`.")),
    fast_call_method("table_memtable_len", instance_method_entry<kDatabaseTableMemtableLen, Borrow::Shared, database_table_memtable_len>,
                     KITPY_METHOD_DOC("table_memtable_len($self, table)", "Memtable length (uncommitted staged rows) for a table.")),
    fast_call_method("sql_rows", instance_method_entry<kDatabaseSqlRows, Borrow::Shared, database_sql_rows>,
                     KITPY_METHOD_DOC("sql_rows($self, sql, timeout_ms=None, query_id=None, max_output_rows=None, "
                                      "max_output_bytes=None)",
                                      "Run a SQL read/DDL/DML statement and return the result rows as a list\n"
                                      "of dicts (column name \u2192 value). Empty for DDL/DML. Writes through SQL\n"
                                      "bypass kit-level constraints \u2014 use the transactional API for those.")),
    fast_call_method("sql_arrow", instance_method_entry<kDatabaseSqlArrow, Borrow::Shared, database_sql_arrow>,
                     KITPY_METHOD_DOC("sql_arrow($self, sql, timeout_ms=None, query_id=None, max_output_rows=None, "
                                      "max_output_bytes=None)",
                                      "Run a SQL statement and return the result as raw Arrow IPC *file* bytes\n"
                                      "(decode with `pyarrow.ipc.open_file`). Empty for DDL/DML.")),
    fast_call_method("start_sql", instance_method_entry<kDatabaseStartSql, Borrow::Shared, database_start_sql>,
                     KITPY_METHOD_DOC("start_sql($self, sql, timeout_ms=None, query_id=None, max_output_rows=None, "
                                      "max_output_bytes=None)",
                                      "")),
    fast_call_method("incremental_aggregate", instance_method_entry<kDatabaseIncrementalAggregate, Borrow::Shared, database_incremental_aggregate>,
                     KITPY_METHOD_DOC("incremental_aggregate($self, table, agg, column, filter)", "Incrementally-maintained aggregate (`count`/`sum`/`min`/`max`/`avg`) over\n"
                                      "`table`, optionally filtered by the friendly `filter` object (which must\n"
                                      "translate exactly to index conditions). Returns a dict\n"
                                      "`{value, incremental, delta_rows}`; the value is always exact. (Native\n"
                                      "conversion \u2014 no JSON round-trip.)")),
    fast_call_method("explain", instance_method_entry<kDatabaseExplain, Borrow::Shared, database_explain>,
                     KITPY_METHOD_DOC("explain($self, table, filter)", "Explain how `filter` (the friendly filter object) would push down against\n"
                                      "`table`. Returns a dict; does not run the query. (Native conversion.)")),
    no_args_method("close", instance_noargs_entry<Borrow::Exclusive, database_close>,
                   KITPY_METHOD_DOC("close($self)", "")),
    kEnd,
};

// Writes, commit and rollback hold the Transaction exclusively; reads share it.
template <const FunctionDescription& description, auto body>
PyObject* txn_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return instance_method_entry<description, Borrow::Exclusive, body>(self, args, nargs, kwnames);
}
template <const FunctionDescription& description, auto body>
PyObject* txn_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return instance_method_entry<description, Borrow::Shared, body>(self, args, nargs, kwnames);
}

PyMethodDef transaction_table[] = {
    fast_call_method("insert", txn_write<kTransactionInsert, transaction_insert>,
                     KITPY_METHOD_DOC("insert($self, table, row_json)", "")),
    fast_call_method("insert_returning", txn_write<kTransactionInsertReturning, transaction_insert_returning>,
                     KITPY_METHOD_DOC("insert_returning($self, table, row_json, returning_json)", "")),
    fast_call_method("insert_many", txn_write<kTransactionInsertMany, transaction_insert_many>,
                     KITPY_METHOD_DOC("insert_many($self, table, rows_json)",
                                      "Insert many rows in this single transaction. `rows_json` is a JSON array of\n"
                                      "row objects; returns a list of the inserted rows (with defaults applied).")),
    fast_call_method(
        "insert_many_py", txn_write<kTransactionInsertManyPy, transaction_insert_many_py>,
        KITPY_METHOD_DOC("insert_many_py($self, table, rows)",
                         "Insert many rows from a Python list of dicts, returning the inserted rows\n"
                         "as Python dicts. This is the direct-conversion path: each dict is read\n"
                         "straight into the kit row shape and each result row is built straight into\n"
                         "a Python dict, with no JSON-string intermediary.")),
    fast_call_method("update", txn_write<kTransactionUpdate, transaction_update>,
                     KITPY_METHOD_DOC("update($self, table, pk_json, patch_json)", "")),
    fast_call_method("delete", txn_write<kTransactionDelete, transaction_delete>,
                     KITPY_METHOD_DOC("delete($self, table, pk_json)", "")),
    fast_call_method("truncate", txn_write<kTransactionTruncate, transaction_truncate>,
                     KITPY_METHOD_DOC("truncate($self, table)", "")),
    fast_call_method("upsert", txn_write<kTransactionUpsert, transaction_upsert>,
                     KITPY_METHOD_DOC("upsert($self, table, row_json, on_conflict_json, returning_json)", "")),
    fast_call_method("update_where", txn_write<kTransactionUpdateWhere, transaction_update_where>,
                     KITPY_METHOD_DOC("update_where($self, table, filter_json, patch_json, returning_json)", "")),
    fast_call_method("delete_where", txn_write<kTransactionDeleteWhere, transaction_delete_where>,
                     KITPY_METHOD_DOC("delete_where($self, table, filter_json, returning_json)", "")),
    fast_call_method("get_by_pk", txn_read<kTransactionGetByPk, transaction_get_by_pk>,
                     KITPY_METHOD_DOC("get_by_pk($self, table, pk_json)", "")),
    fast_call_method("select", txn_read<kTransactionSelect, transaction_select>,
                     KITPY_METHOD_DOC("select($self, table, filter_json=None, order=None, limit=None, offset=None, "
                                      "columns=None, distinct=False, ctes_json=None)",
                                      "")),
    fast_call_method(
        "select_py", txn_read<kTransactionSelectPy, transaction_select_py>,
        KITPY_METHOD_DOC("select_py($self, table, filter=None, order=None, limit=None, offset=None, columns=None, "
                         "distinct=False, ctes=None)",
                         "Run a SELECT and return the rows as Python dicts directly. `filter` and\n"
                         "`ctes` are Python objects (dict / list, or `None`); the result rows are\n"
                         "built straight into Python dicts with no JSON-string intermediary.")),
    fast_call_method(
        "aggregate", txn_read<kTransactionAggregate, transaction_aggregate>,
        KITPY_METHOD_DOC("aggregate($self, table, aggregates_json, filter_json=None, group_by=None, having_json=None)",
                         "Run an aggregate / group-by / having query. `aggregates_json` is a JSON\n"
                         "array of `{func, column?, alias}`; `filter_json`/`having_json` use the same\n"
                         "friendly filter shape as `select`. Returns one JSON row per group.")),
    fast_call_method("join", txn_read<kTransactionJoin, transaction_join>,
                     KITPY_METHOD_DOC("join($self, query_json)",
                                      "Run a nested-loop join described by a serialized `JoinQuery`. Returns one\n"
                                      "JSON object per combined row, keyed by table alias (see `JoinQuery`).")),
    fast_call_method("ann_search", txn_read<kTransactionAnnSearch, transaction_ann_search>,
                     KITPY_METHOD_DOC("ann_search($self, table, column, query, k)",
                                      "Approximate nearest-neighbour search over an `Embedding` column's ANN\n"
                                      "index; returns the top-`k` rows (as JSON strings).")),
    fast_call_method("search", txn_read<kTransactionSearch, transaction_search>,
                     KITPY_METHOD_DOC("search($self, table, spec_json)",
                                      "Hybrid scored search (retrievers + fusion + optional rerank).\n"
                                      "\n"
                                      "`spec_json` is a JSON object matching kit [`SearchSpec`]:\n"
                                      "`retrievers` (required), `must`, `fusion_constant`, `rerank`, `limit`,\n"
                                      "`projection` (column names). Returns hit objects as JSON strings with\n"
                                      "scores + row values.")),
    fast_call_method("retrieve_text", txn_read<kTransactionRetrieveText, transaction_retrieve_text>,
                     KITPY_METHOD_DOC("retrieve_text($self, table, embedding_column, text, k)",
                                      "Text \u2192 embed under active semantic identity \u2192 ANN retrieve (0.64+).\n"
                                      "\n"
                                      "Returns a JSON object string: `{ \"hits\": [...], \"provenance\": {...} }`.")),
    fast_call_method("sparse_match", txn_read<kTransactionSparseMatch, transaction_sparse_match>,
                     KITPY_METHOD_DOC("sparse_match($self, table, column, query, k)",
                                      "Learned-sparse (SPLADE) retrieval over a `Sparse` column's index; returns\n"
                                      "the top-`k` rows for the weighted query tokens (as JSON strings).")),
    no_args_method("commit", instance_noargs_entry<Borrow::Exclusive, transaction_commit>,
                   KITPY_METHOD_DOC("commit($self)", "")),
    no_args_method("rollback", instance_noargs_entry<Borrow::Exclusive, transaction_rollback>,
                   KITPY_METHOD_DOC("rollback($self)", "")),
    kEnd,
};

PyMethodDef sql_query_handle_table[] = {
    no_args_method("cancel", instance_noargs_entry<Borrow::Shared, sql_query_handle_cancel>,
                   KITPY_METHOD_DOC("cancel($self)", "")),
    no_args_method("status", instance_noargs_entry<Borrow::Shared, sql_query_handle_status>,
                   KITPY_METHOD_DOC("status($self)", "")),
    no_args_method("result", instance_noargs_entry<Borrow::Shared, sql_query_handle_result>,
                   KITPY_METHOD_DOC("result($self)", "")),
    kEnd,
};

PyGetSetDef sql_query_handle_attribute_table[] = {
    read_only_attribute("id", attribute_getter_entry<Borrow::Shared, sql_query_handle_id>, nullptr),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

std::array<PyMethodDef, 4> module_function_table{
    static_fast_call_method("migrate", function_entry<kModuleMigrate, module_migrate>,
                            KITPY_METHOD_DOC("migrate(db, migrations_json)", "")),
    static_fast_call_method("encode_pk", function_entry<kEncodePk, module_encode_pk>,
                            KITPY_METHOD_DOC("encode_pk(components_json)", "")),
    static_fast_call_method("encode_unique_key", function_entry<kEncodeUniqueKey, module_encode_unique_key>,
                            KITPY_METHOD_DOC("encode_unique_key(version, constraint, components_json)", "")),
    static_fast_call_method("encode_row_guard_key", function_entry<kEncodeRowGuardKey, module_encode_row_guard_key>,
                            KITPY_METHOD_DOC("encode_row_guard_key(table, components_json)", "")),
};

}  // namespace

PyMethodDef* database_methods() { return database_table; }
PyMethodDef* transaction_methods() { return transaction_table; }
PyMethodDef* sql_query_handle_methods() { return sql_query_handle_table; }
PyGetSetDef* sql_query_handle_attributes() { return sql_query_handle_attribute_table; }
std::span<PyMethodDef> module_functions() { return module_function_table; }

}  // namespace rerazuder::kitpy
