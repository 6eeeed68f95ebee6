/*
 * Gathers the methods declared beside their bodies into the tables that describe the Python
 * classes and the module's functions. Each listed declaration is turned into a row at start-up,
 * with its entry point chosen at compile time. The class tables and the attribute table end in a
 * null row, while the module functions are handed out as a span and have none. The arrays are
 * private to this unit and last as long as the process; the accessors at the end return views into
 * them, not copies.
 */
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
#include "kit-python/src/method_declaration.h"
#include "kit-python/src/module_functions.h"
#include "kit-python/src/sql_query_handle.h"
#include "kit-python/src/transaction_aggregates.h"
#include "kit-python/src/transaction_filtered_writes.h"
#include "kit-python/src/transaction_methods.h"
#include "kit-python/src/transaction_searches.h"
#include "kit-python/src/transaction_selects.h"
#include "kit-python/src/transaction_writes.h"

namespace rerazuder::kitpy {
namespace {

// Each class's methods in its documented order; every row comes from the
// method's declaration beside its body.
auto database_table = method_table<
    database_open_method, database_open_encrypted_method, database_create_encrypted_method, database_create_method,
    database_open_with_credentials_method, database_create_with_credentials_method,
    database_open_encrypted_with_credentials_method, database_create_encrypted_with_credentials_method,
    database_enable_auth_method, database_disable_auth_method, database_require_auth_enabled_method,
    database_refresh_principal_method, database_begin_method, database_migrate_method, database_set_schema_method,
    database_start_create_index_method, database_start_replace_index_method, database_resume_index_build_method,
    database_cancel_index_build_method, database_index_build_method, database_wait_index_build_method,
    database_allocate_sequence_method, database_table_names_method, database_gc_method, database_check_method,
    database_doctor_method, database_snapshot_epoch_method, database_set_history_retention_epochs_method,
    database_history_retention_epochs_method, database_earliest_retained_epoch_method, database_create_procedure_method,
    database_replace_procedure_method, database_drop_procedure_method, database_call_procedure_method,
    database_create_trigger_method, database_replace_trigger_method, database_drop_trigger_method,
    database_triggers_method, database_trigger_method, database_export_tsv_method, database_import_tsv_method,
    database_rows_at_epoch_method, database_approx_aggregate_method, database_scan_batched_method,
    database_set_similarity_method, database_flush_method, database_compact_all_method, database_compact_table_method,
    database_rename_table_method, database_analyze_method, database_vacuum_method, database_create_view_method,
    database_drop_view_method, database_reserve_auto_inc_method, database_create_user_method, database_drop_user_method,
    database_alter_user_password_method, database_verify_user_method, database_set_user_admin_method,
    database_users_method, database_create_role_method, database_drop_role_method, database_roles_method,
    database_grant_role_method, database_revoke_role_method, database_grant_permission_method,
    database_revoke_permission_method, database_set_spill_threshold_method, database_set_recursive_triggers_method,
    database_trigger_config_method, database_set_trigger_config_method, database_table_run_count_method,
    database_table_page_cache_stats_method, database_table_memtable_len_method, database_sql_rows_method,
    database_sql_arrow_method, database_start_sql_method, database_incremental_aggregate_method,
    database_explain_method, database_close_method>();

// How a method borrows its object is not stated here: the Call in its declaration picks the entry
// and the flags, through method_row. A new method needs both a KITPY_METHOD declaration and a
// place in its class's list; without the second it still compiles, but Python cannot reach it.
auto transaction_table = method_table<
    transaction_insert_method, transaction_insert_returning_method, transaction_insert_many_method,
    transaction_insert_many_py_method, transaction_update_method, transaction_delete_method,
    transaction_truncate_method, transaction_upsert_method, transaction_update_where_method,
    transaction_delete_where_method, transaction_get_by_pk_method, transaction_select_method,
    transaction_select_py_method, transaction_aggregate_method, transaction_join_method, transaction_ann_search_method,
    transaction_search_method, transaction_retrieve_text_method, transaction_sparse_match_method,
    transaction_commit_method, transaction_rollback_method>();

// Three methods give an array of four rows, since method_table appends one whose name is null. The
// interpreter stops at that name; without it, a walk over the table would run past the array.
auto sql_query_handle_table = method_table<
    sql_query_handle_cancel_method, sql_query_handle_status_method, sql_query_handle_result_method>();

// method_rows appends no end row, so the array's size, four, is exactly the number of functions.
// They are declared Static, so each row goes through function_entry and carries METH_STATIC. The
// row for encode_pk, for example, has documentation that starts with "encode_pk(components_json)".
auto module_function_table = method_rows<module_migrate_method, module_encode_pk_method,
                                         module_encode_unique_key_method, module_encode_row_guard_key_method>();

// Reading `id` takes a shared borrow of the handle, as a method without arguments would. The null
// documentation makes the attribute's __doc__ None, and the row with a null name ends the table.
PyGetSetDef sql_query_handle_attribute_table[] = {
    read_only_attribute("id", attribute_getter_entry<Borrow::Shared, sql_query_handle_id>, nullptr),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The method tables are filled by dynamic initialization, as method_row is not constexpr. A static
// initializer in another unit could run earlier and see zeroed rows, which read as an empty table,
// so call these accessors only after static initialization.
PyMethodDef* database_methods() { return database_table.data(); }
PyMethodDef* transaction_methods() { return transaction_table.data(); }
PyMethodDef* sql_query_handle_methods() { return sql_query_handle_table.data(); }
PyGetSetDef* sql_query_handle_attributes() { return sql_query_handle_attribute_table; }
// Module initialization makes a function object from every row of this span without looking for a
// null name, so an end row must not be added.
std::span<PyMethodDef> module_functions() { return module_function_table; }

}  // namespace rerazuder::kitpy
