"""Administration statements through Database.sql_rows: SHOW, users, roles
and grants, procedures and CALL, DESCRIBE, CHECK DATABASE, DOCTOR, NOTIFY."""
import json
import os

import pytest

import rerazuder_kit_py as rz
from arrow_file import read_arrow_file
from conftest import column

ADMIN, ADMIN_PW = "admin", "admin-pw"
SECRET = "S3cret-pw"

# t(a int64 primary key, b text).
T_SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "t",
    "columns": [column(1, "a", "int64", True), column(2, "b", "text")],
    "primary_key": ["a"],
}]})

ECHO = json.dumps({
    "name": "ignored", "version": 7, "mode": "read_only",
    "params": [{"name": "n", "ty": {"kind": "int64"}, "nullable": True}],
    "body": {"steps": [], "return_value": {"kind": "param", "value": "n"}},
    "checksum": "x", "created_epoch": 0, "updated_epoch": 0,
})


@pytest.fixture
def db(db_path):
    database = rz.Database.create(db_path, T_SCHEMA)
    yield database
    database.close()


def error_of(db, sql):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


def test_show_tables_sorts_by_bytes_and_near_forms_are_declined(db):
    for name in ('"B"', "a", '"Z"'):
        db.sql_rows(f"CREATE TABLE {name} (id BIGINT PRIMARY KEY)")
    # The kit's own tables are live tables too.
    shown = [row["table_name"] for row in db.sql_rows("SHOW TABLES;") if not row["table_name"].startswith("__kit")]
    assert shown == ["B", "Z", "a", "t"]
    names, rows, batches = read_arrow_file(db.sql_arrow("SHOW TABLES"))
    assert names == ["table_name"] and batches == [len(rows)]
    assert all(isinstance(row["table_name"], str) for row in rows)
    for declined in ("show users x", "showusers", "show  users"):
        assert "username" not in error_of(db, declined)
    assert db.sql_rows("select 1;") == [{"1": 1}]
    assert db.sql_rows("check") == []
    error_of(db, "check database x")


def test_users_roles_and_grants(db):
    assert db.sql_rows("CREATE USER \"Ann\" WITH PASSWORD 'Pw;' ;") == []
    assert db.sql_rows("SHOW USERS") == [{"username": "Ann"}]
    assert db.verify_user("Ann", "Pw;")
    db.sql_rows("CREATE ROLE Analysts")
    assert db.sql_rows("show roles") == [{"role_name": "analysts"}]
    db.sql_rows("GRANT select(b, a, a) ON t TO analysts")
    db.sql_rows("GRANT analysts TO Ann")
    db.sql_rows("DROP USER Ann")
    assert db.sql_rows("SHOW USERS") == []
    db.sql_rows("DROP ROLE Analysts")
    assert db.sql_rows("SHOW ROLES") == []


@pytest.mark.parametrize("sql, message", [
    ("ALTER USER bob", "ALTER USER requires: ALTER USER <name> PASSWORD '<new>' | ADMIN | NOT ADMIN"),
    ("GRANT analysts", "GRANT requires ... TO <target>"),
    ("GRANT select() ON t TO r", "column permission list cannot be empty"),
    ("GRANT select(zz) ON t TO r", "unknown grant column zz on t"),
    ("GRANT delete(a) ON t TO r", "column grants are unsupported for delete"),
    ("GRANT frob ON t TO r", "unknown permission frob"),
    ("CREATE USER  WITH PASSWORD 'pw'", "CREATE USER requires a name"),
    ("CREATE USER ann",
     "CREATE USER requires a non-empty password: CREATE USER <name> WITH PASSWORD '<password>'"),
    ("ALTER USER ann PASSWORD ''", "ALTER USER requires a non-empty password"),
    ("NOTIFY ,x", "NOTIFY requires a channel name"),
    ("CALL p(JSON '[1]')", "CALL args JSON must be an object"),
    ("CALL p(JSON '{\"a\":[1]}')", "procedure args only support scalar JSON values"),
    ("CREATE PROCEDURE p AS JSON '", "expected single-quoted JSON"),
])
def test_refusals(db, sql, message):
    assert message in error_of(db, sql)
    assert db.sql_rows("SHOW USERS") == []


def test_a_failing_second_statement_keeps_the_firsts_commit(db):
    assert "role a already exists" in error_of(db, "CREATE ROLE a; CREATE ROLE a")
    assert db.sql_rows("SHOW ROLES") == [{"role_name": "a"}]


def test_passwords_appear_in_no_error(db):
    for sql in (f"CREATE USER bob WITH PASSWORD '{SECRET}'", f"CREATE USER bob WITH PASSWORD '{SECRET}'",
                f"CREATE USER  WITH PASSWORD '{SECRET}'", f"ALTER USER bob PASWORD '{SECRET}'",
                f"ALTER USER nobody PASSWORD '{SECRET}'", f"CREATE  USER x WITH PASSWORD '{SECRET}'",
                f"CREATE  USER x WITH PASSWORD '{SECRET}' junk", f"CREATE  USER '{SECRET}'",
                f"ALTER  USER x WITH '{SECRET}' (", f"create  user x with password '{SECRET}'; select 1"):
        try:
            db.sql_rows(sql)
        except Exception as error:  # noqa: BLE001 - every failure's text is checked
            assert SECRET not in str(error) and SECRET not in repr(error.args)
    assert db.sql_rows("SHOW USERS") == [{"username": "bob"}]
    assert "statement not supported: CREATE USER" in error_of(db, f"CREATE  USER x WITH PASSWORD '{SECRET}'")


def test_a_non_administrator_gets_the_permission_error_first(db_path):
    admin = rz.Database.create_with_credentials(db_path, T_SCHEMA, ADMIN, ADMIN_PW)
    admin.create_user("dave", "pw")
    admin.close()
    dave = rz.Database.open_with_credentials(db_path, "dave", "pw")
    try:
        message = error_of(dave, "grant nonsense")
        assert "GRANT requires" not in message
        assert "permission" in message.lower()
        assert "permission" in error_of(dave, "DOCTOR").lower()
    finally:
        dave.close()


def test_procedures_from_sql(db):
    db.sql_rows(f"CREATE PROCEDURE MyProc AS JSON '{ECHO}'")
    assert db.sql_rows("SHOW PROCEDURES") == [{"procedure_name": "MyProc"}]
    described = db.sql_rows("DESCRIBE PROCEDURE MyProc")
    assert len(described) == 1
    stored = json.loads(described[0]["procedure_json"])
    assert stored["name"] == "MyProc" and stored["version"] == 1
    assert db.sql_rows("CALL MyProc(JSON '{\"n\": 4}')") == [{"result_json": "4"}]
    assert db.sql_rows("CALL MyProc(JSON '{\"n\": null}')") == [{"result_json": "null"}]
    db.sql_rows("DROP PROCEDURE MyProc")
    assert db.sql_rows("SHOW PROCEDURES") == []


def test_describe_check_and_doctor(db):
    assert db.sql_rows("DESCRIBE t") == [
        {"column_name": "a", "type": "Int64", "nullable": False, "primary_key": True},
        {"column_name": "b", "type": "Bytes", "nullable": True, "primary_key": False},
    ]
    # A name with capitals is found as written, any other through its fold.
    db.sql_rows('CREATE TABLE "Orders" (id BIGINT PRIMARY KEY)')
    assert [row["column_name"] for row in db.sql_rows("DESC Orders")] == ["id"]
    assert db.sql_rows("DESCRIBE T") == db.sql_rows("desc t;")
    assert "not found" in error_of(db, "DESCRIBE orders")
    assert db.sql_rows("CHECK DATABASE") == []
    assert db.sql_rows("DOCTOR") == []
    assert db.sql_rows("NOTIFY orders, 'x'") == []
    assert db.sql_rows("LISTEN orders") == []


def damage_a_run(db_path):
    runs = [os.path.join(root, name) for root, _, names in os.walk(db_path) for name in names
            if name.endswith(".sr")]
    with open(runs[0], "r+b") as run:
        head = bytearray(run.read(600))
        run.seek(0)
        run.write(bytes(b ^ 0xFF for b in head[:100]) + bytes(head[100:]))


def test_a_damaged_run_shows_in_check_database_and_doctor_quarantines_it(db_path, db):
    db.set_spill_threshold(1)
    txn = db.begin()
    txn.insert_many_py("t", [{"a": i, "b": "x"} for i in (1, 2, 3)])
    txn.commit()
    db.flush()
    damage_a_run(db_path)
    findings = db.sql_rows("CHECK DATABASE")
    assert findings and all(f["table_name"] == "t" and f["severity"] == "error" for f in findings)
    assert list(findings[0]) == ["severity", "table_name", "description"]
    quarantined = db.sql_rows("DOCTOR")
    assert [list(row) for row in quarantined] == [["quarantined_table_id"]]
    assert db.sql_rows("CHECK DATABASE") == []
    assert "t" not in [row["table_name"] for row in db.sql_rows("SHOW TABLES")]


@pytest.mark.parametrize("target", ["'{dir}'", '"{dir}"', "'{dir}/'"])
def test_vacuum_into_writes_a_backup_that_opens(db, tmp_path, target):
    db.sql_rows("INSERT INTO t VALUES (1, 'one'), (2, 'two')")
    backup = str(tmp_path / "backupdir")
    assert db.sql_rows("VACUUM INTO " + target.format(dir=backup) + ";;") == []
    assert os.path.isfile(os.path.join(backup, "_meta", "backup.json"))
    # A second backup over the first is refused; the first stays whole.
    assert error_of(db, f"VACUUM INTO '{backup}'")
    restored = rz.Database.open(backup)
    try:
        assert restored.sql_rows("SELECT a, b FROM t ORDER BY a") == [{"a": 1, "b": "one"}, {"a": 2, "b": "two"}]
    finally:
        restored.close()


@pytest.mark.parametrize("sql, message", [
    ("VACUUM INTO ;", "VACUUM INTO requires a target directory path"),
    ("VACUUM INTO   ;;", "VACUUM INTO requires a target directory path"),
    ("VACUUM INTO '/x", "expected single-quoted JSON"),
    ("VACUUM INTO '/'", "invalid backup destination"),
    ("VACUUM INTO '..'", "invalid backup destination"),
])
def test_vacuum_into_refuses_a_missing_or_nameless_target(db, sql, message):
    assert message in error_of(db, sql)


def test_vacuum_into_needs_admin(db_path, tmp_path):
    admin = rz.Database.create_with_credentials(db_path, T_SCHEMA, ADMIN, ADMIN_PW)
    admin.create_user("dave", "pw")
    admin.close()
    dave = rz.Database.open_with_credentials(db_path, "dave", "pw")
    try:
        assert "permission" in error_of(dave, f"VACUUM INTO '{tmp_path / 'copy'}'").lower()
        assert not os.path.exists(tmp_path / "copy")
    finally:
        dave.close()


def test_maintenance_statements_answer_nothing_and_keep_the_rows(db):
    db.sql_rows("INSERT INTO t VALUES (1, 'one'), (2, 'two')")
    assert db.sql_rows("PRAGMA wal_checkpoint") == [{"busy": 0, "log": 0, "checkpointed": 0}]
    db.sql_rows("INSERT INTO t VALUES (3, 'three')")
    assert db.sql_rows("PRAGMA wal_checkpoint(TRUNCATE)") == [{"busy": 0, "log": 0, "checkpointed": 0}]
    for sql in ["VACUUM", "COMPACT", "COMPACT DATABASE;", "ANALYZE", "ANALYZE t", "REINDEX", "REINDEX t"]:
        assert db.sql_rows(sql) == [], sql
    assert db.sql_rows("PRAGMA optimize") == [{"optimize": "ok"}]
    assert db.sql_rows("SELECT a, b FROM t ORDER BY a") == [
        {"a": 1, "b": "one"}, {"a": 2, "b": "two"}, {"a": 3, "b": "three"}]
    assert "REINDEX target nosuch is not a table or index" in error_of(db, "REINDEX nosuch")


def test_maintenance_statements_need_ddl(db_path):
    admin = rz.Database.create_with_credentials(db_path, T_SCHEMA, ADMIN, ADMIN_PW)
    admin.sql_rows("INSERT INTO t VALUES (1, 'one')")
    admin.create_user("dave", "pw")
    admin.close()
    dave = rz.Database.open_with_credentials(db_path, "dave", "pw")
    try:
        for sql in ["ANALYZE", "VACUUM", "COMPACT", "REINDEX t", "REINDEX nosuch", "PRAGMA optimize",
                    "PRAGMA wal_checkpoint"]:
            assert "permission" in error_of(dave, sql).lower(), sql
    finally:
        dave.close()
