"""Argument errors, signatures and documentation of the Database entries and
the module functions: call -> exception class and exact text."""
import pytest

import rerazuder_kit_py as rz

D = rz.Database

# (entry, text signature, documentation body or None)
SIGNATURES = [
    (D.open, "(path)", None),
    (D.open_encrypted, "(path, passphrase)", None),
    (D.create_encrypted, "(path, schema_json, passphrase)", None),
    (D.create, "(path, schema_json)", None),
    (D.open_with_credentials, "(path, username, password)",
     "Open an existing database that has require_auth = true, verifying\n"
     "credentials. Every subsequent operation is checked against the\n"
     "authenticated principal's permissions."),
    (D.create_with_credentials, "(path, schema_json, admin_username, admin_password)",
     "Create a fresh database with require_auth = true, a single admin user,\n"
     "and the given schema."),
    (D.open_encrypted_with_credentials, "(path, passphrase, username, password)",
     "Open an existing encrypted database that has require_auth = true."),
    (D.create_encrypted_with_credentials,
     "(path, schema_json, passphrase, admin_username, admin_password)",
     "Create a fresh encrypted database with require_auth = true and a\n"
     "single admin user."),
    (D.begin, "($self)", None),
    (D.migrate, "($self, migrations_json)", None),
    (D.close, "($self)", None),
    (rz.Transaction.commit, "($self)", None),
    (rz.Transaction.rollback, "($self)", None),
    (rz.migrate, "(db, migrations_json)", None),
    (rz.encode_pk, "(components_json)", None),
    (rz.encode_unique_key, "(version, constraint, components_json)", None),
    (rz.encode_row_guard_key, "(table, components_json)", None),
]


@pytest.mark.parametrize("entry, signature, doc", SIGNATURES, ids=lambda v: getattr(v, "__name__", None))
def test_signature_and_doc(entry, signature, doc):
    assert entry.__text_signature__ == signature
    assert entry.__doc__ == doc


def test_database_methods_in_documented_order():
    names = [name for name in vars(D) if not name.startswith("__")]
    assert names == ["open", "open_encrypted", "create_encrypted", "create", "open_with_credentials",
                     "create_with_credentials", "open_encrypted_with_credentials",
                     "create_encrypted_with_credentials", "enable_auth", "disable_auth", "require_auth_enabled",
                     "refresh_principal", "begin", "migrate", "set_schema", "start_create_index",
                     "start_replace_index", "resume_index_build", "cancel_index_build", "index_build",
                     "wait_index_build", "allocate_sequence", "table_names", "gc", "check", "doctor",
                     "snapshot_epoch", "set_history_retention_epochs", "history_retention_epochs",
                     "earliest_retained_epoch", "create_procedure", "replace_procedure", "drop_procedure",
                     "call_procedure", "create_trigger", "replace_trigger", "drop_trigger", "triggers", "trigger",
                     "export_tsv", "import_tsv", "rows_at_epoch", "approx_aggregate",
                     "scan_batched", "set_similarity", "flush", "compact_all", "compact_table", "rename_table",
                     "analyze", "vacuum", "create_view", "drop_view", "reserve_auto_inc", "create_user",
                     "drop_user", "alter_user_password", "verify_user",
                     "set_user_admin", "users", "create_role", "drop_role", "roles", "grant_role", "revoke_role",
                     "grant_permission", "revoke_permission", "set_spill_threshold", "set_recursive_triggers",
                     "trigger_config", "set_trigger_config", "table_run_count",
                     "table_page_cache_stats", "table_memtable_len",
                     "sql_rows", "sql_arrow", "start_sql", "incremental_aggregate", "explain", "close"]
    assert len(names) == 80


def test_module_functions_are_unbound():
    for function in (rz.migrate, rz.encode_pk, rz.encode_unique_key, rz.encode_row_guard_key):
        assert function.__self__ is None
        assert function.__module__ is None


# (call, exception class, exact message); no call below touches the disk.
def static_cases():
    return [
        (lambda: D.open(), TypeError, "Database.open() missing 1 required positional argument: 'path'"),
        (lambda: D.create("p"), TypeError,
         "Database.create() missing 1 required positional argument: 'schema_json'"),
        (lambda: D.create(), TypeError,
         "Database.create() missing 2 required positional arguments: 'path' and 'schema_json'"),
        (lambda: D.create_encrypted_with_credentials(), TypeError,
         "Database.create_encrypted_with_credentials() missing 5 required positional arguments: "
         "'path', 'schema_json', 'passphrase', 'admin_username', and 'admin_password'"),
        (lambda: D.open("a", "b"), TypeError, "Database.open() takes 1 positional arguments but 2 were given"),
        (lambda: D.open_encrypted("a", "b", "c"), TypeError,
         "Database.open_encrypted() takes 2 positional arguments but 3 were given"),
        (lambda: D.open(path="a", pth="b"), TypeError, "Database.open() got an unexpected keyword argument 'pth'"),
        (lambda: D.open("a", path="b"), TypeError, "Database.open() got multiple values for argument 'path'"),
        (lambda: D.open(5), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: D.open(None), TypeError, "'None' is not an instance of 'str'"),
        (lambda: D.open(b"/tmp/x"), TypeError, "'bytes' object is not an instance of 'str'"),
        (lambda: D.create("p", 7), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: D.open_with_credentials("p", "u", 1.5), TypeError, "'float' object is not an instance of 'str'"),
        (lambda: D.create("p", "{"), rz.StorageError,
         "storage error: EOF while parsing an object at line 1 column 1"),
        (lambda: D.create("p", "[]"), rz.StorageError,
         "storage error: invalid length 0, expected struct SchemaHelper with 1 element at line 1 column 2"),
        (lambda: D.open("/tmp/a\0b"), rz.ValidationError, "path must not contain a NUL character"),
        (lambda: D.open_encrypted_with_credentials("a\0", "p", "u", "w"), rz.ValidationError,
         "path must not contain a NUL character"),
        (lambda: rz.migrate(1, "[]"), TypeError, "'int' object is not an instance of 'Database'"),
        (lambda: rz.migrate(), TypeError,
         "migrate() missing 2 required positional arguments: 'db' and 'migrations_json'"),
        (lambda: rz.encode_pk(), TypeError, "encode_pk() missing 1 required positional argument: 'components_json'"),
        (lambda: rz.encode_pk(components_json=3), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: rz.encode_unique_key(-1, "c", "[]"), OverflowError, None),
        (lambda: rz.encode_unique_key(4294967296, "c", "[]"), OverflowError,
         "out of range integral type conversion attempted"),
        (lambda: rz.encode_unique_key("1", "c", "[]"), TypeError, None),
        (lambda: rz.encode_row_guard_key("t", "[]", "x"), TypeError,
         "encode_row_guard_key() takes 2 positional arguments but 3 were given"),
    ]


@pytest.mark.parametrize("call, cls, message", static_cases())
def test_static_argument_errors(call, cls, message):
    with pytest.raises(cls) as caught:
        call()
    assert type(caught.value) is cls
    if message is not None:
        assert str(caught.value) == message


def test_schema_errors_come_before_the_disk(tmp_path):
    target = tmp_path / "never"
    with pytest.raises(rz.StorageError):
        D.create(str(target), "not json")
    with pytest.raises(rz.StorageError):
        D.create_encrypted_with_credentials(str(target), "{}", "pass", "admin", "pw")
    assert not target.exists()


def test_no_argument_entries_refuse_arguments(db_path, schema_json):
    db = D.create(db_path, schema_json)
    with pytest.raises(TypeError, match="takes no arguments"):
        db.close(1)
    with pytest.raises(TypeError, match="takes no arguments"):
        db.begin(1)
    db.close()


def test_instance_entries_on_the_class_need_an_instance():
    with pytest.raises(TypeError):
        D.begin()
    with pytest.raises(TypeError):
        D.close(5)


def test_migrate_argument_order_on_a_handle(db_path, schema_json):
    db = D.create(db_path, schema_json)
    # extraction first, then conversion
    with pytest.raises(TypeError, match=r"Database.migrate\(\) missing 1 required positional argument"):
        db.migrate()
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'"):
        db.migrate(5)
    with pytest.raises(TypeError, match="unexpected keyword argument 'migration_json'"):
        db.migrate(migration_json="[]")
    db.close()
