#include "kit-python/src/method_tables.h"

#include <array>

#include "kit-python/src/database_methods.h"
#include "kit-python/src/method_entry.h"
#include "kit-python/src/module_functions.h"
#include "kit-python/src/transaction_methods.h"

namespace rerazuder::kitpy {
namespace {

constexpr PyMethodDef kEnd = {nullptr, nullptr, 0, nullptr};

// Rows in the documented order of each class; a method joins once it works.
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
    no_args_method("begin", instance_noargs_entry<Borrow::Shared, database_begin>,
                   KITPY_METHOD_DOC("begin($self)", "")),
    fast_call_method("migrate", instance_method_entry<kDatabaseMigrate, Borrow::Exclusive, database_migrate>,
                     KITPY_METHOD_DOC("migrate($self, migrations_json)", "")),
    no_args_method("close", instance_noargs_entry<Borrow::Exclusive, database_close>,
                   KITPY_METHOD_DOC("close($self)", "")),
    kEnd,
};

PyMethodDef transaction_table[] = {
    no_args_method("commit", instance_noargs_entry<Borrow::Exclusive, transaction_commit>,
                   KITPY_METHOD_DOC("commit($self)", "")),
    no_args_method("rollback", instance_noargs_entry<Borrow::Exclusive, transaction_rollback>,
                   KITPY_METHOD_DOC("rollback($self)", "")),
    kEnd,
};

PyMethodDef sql_query_handle_table[] = {
    kEnd,
};

PyGetSetDef sql_query_handle_attribute_table[] = {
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
