"""Triggers, row policies and column masks defined in SQL through
Database.sql_rows, fired and enforced by the engine."""
import contextlib
import json

import pytest

import rerazuder_kit_py as rz
from conftest import column, sql_error as error_of

D = rz.Database
ADMIN, ADMIN_PW = "admin", "admin-pw"

# tbl(id int64 pk, a int64, u uuid, doc json, flag int64), log(id int64 pk, note text).
SCHEMA = json.dumps({"tables": [
    {"id": 1, "name": "tbl",
     "columns": [column(1, "id", "int64", True), column(2, "a", "int64"), column(3, "u", "uuid"),
                 column(4, "doc", "json"), column(5, "flag", "int64")],
     "primary_key": ["id"]},
    {"id": 2, "name": "log",
     "columns": [column(1, "id", "int64", True), column(2, "note", "text")],
     "primary_key": ["id"]},
]})

# notes(id int64 pk, owner text, body text, age int64).
NOTES = json.dumps({"tables": [{
    "id": 1, "name": "notes", "primary_key": ["id"],
    "columns": [column(i + 1, name, kind, i == 0)
                for i, (name, kind) in enumerate([("id", "int64"), ("owner", "text"), ("body", "text"),
                                                  ("age", "int64")])],
}]})

UUID = "00000000-0000-0000-0000-000000000001"
LOG_INSERT = "BEGIN INSERT INTO log VALUES (NEW.id, 'x'); END"


@pytest.fixture
def db(db_path):
    with contextlib.closing(D.create(db_path, SCHEMA)) as database:
        yield database


def insert(db, table, *rows):
    txn = db.begin()
    for row in rows:
        txn.insert(table, json.dumps(row))
    txn.commit()


def update(db, table, key, changes):
    txn = db.begin()
    txn.update(table, key, json.dumps(changes))
    txn.commit()


def log_rows(db):
    return [(row["id"], row["note"]) for row in db.sql_rows("SELECT * FROM log ORDER BY id")]


def test_create_fire_and_drop_a_trigger(db):
    create = f"CREATE TRIGGER t1 AFTER INSERT ON tbl FOR EACH ROW {LOG_INSERT}"
    assert db.sql_rows(create) == []
    insert(db, "tbl", {"id": 5, "a": 1})
    assert log_rows(db) == [(5, "x")]
    # IF NOT EXISTS with a taken name changes nothing, even with a body that
    # would be refused.
    assert db.sql_rows("CREATE TRIGGER IF NOT EXISTS t1 AFTER INSERT ON tbl BEGIN SELECT 1; END;;") == []
    assert error_of(db, "DROP TRIGGER t1 ON tbl").endswith(
        "DROP TRIGGER ON <table> is not required; trigger names are database-scoped")
    assert db.sql_rows("DROP TRIGGER t1") == []
    insert(db, "tbl", {"id": 6, "a": 1})
    assert log_rows(db) == [(5, "x")]
    assert db.sql_rows("DROP TRIGGER IF EXISTS t1") == []
    assert error_of(db, "DROP TRIGGER t1").endswith(": t1")
    # The text path creates when the name is free.
    assert db.sql_rows(f"create trigger if not exists t2 after insert on tbl {LOG_INSERT}") == []
    insert(db, "tbl", {"id": 7, "a": 1})
    assert log_rows(db) == [(5, "x"), (7, "x")]


@pytest.mark.parametrize("clause, message", [
    (f"AFTER INSERT ON tbl FOR EACH STATEMENT {LOG_INSERT}", "only row-level triggers are supported"),
    (f"AFTER INSERT ON tbl FOR ROW {LOG_INSERT}", "only row-level triggers are supported"),
    (f"AFTER INSERT OR UPDATE ON tbl {LOG_INSERT}", "triggers currently support exactly one event"),
    (f"AFTER TRUNCATE ON tbl {LOG_INSERT}", "TRUNCATE triggers are not supported"),
    (f"FOR INSERT ON tbl {LOG_INSERT}", "FOR is not a trigger timing"),
    (f"AFTER INSERT ON tbl FROM log {LOG_INSERT}", "TEMP/CONSTRAINT/FROM triggers are not supported"),
    (f"AFTER INSERT ON tbl DEFERRABLE {LOG_INSERT}", "REFERENCING and trigger characteristics are not supported"),
    ("AFTER INSERT ON tbl EXECUTE FUNCTION f()",
     "EXECUTE FUNCTION/PROCEDURE trigger bodies are not supported; use BEGIN ... END statements"),
    (f"INSTEAD OF INSERT ON tbl {LOG_INSERT}", "INSTEAD OF trigger target view tbl does not exist"),
    ("AFTER UPDATE ON tbl BEGIN UPDATE log SET note = 'y'; END", "trigger UPDATE/DELETE requires WHERE pk = expr"),
    ("AFTER INSERT ON tbl BEGIN INSERT INTO log VALUES (NEW.id, 'x', 3); END",
     "trigger INSERT has 3 values for 2 columns"),
    ("AFTER INSERT ON tbl BEGIN INSERT INTO log VALUES (NEW.zz, 'x'); END", "unknown trigger column zz"),
    ("AFTER DELETE ON tbl BEGIN DELETE FROM log WHERE id = NEW.id; END", "DELETE triggers cannot reference NEW"),
    ("AFTER INSERT ON tbl BEGIN INSERT INTO log VALUES (NEW.a + 1, 'x'); END",
     "unsupported trigger value expression NEW.a + 1"),
    (f"AFTER INSERT ON tbl WHEN NEW.a > 5 {LOG_INSERT}", "unsupported trigger WHEN operator >"),
    (f"AFTER INSERT ON tbl WHEN NEW.a = 1 AND NEW.a = 2 {LOG_INSERT}", "unsupported trigger WHEN operator AND"),
    (f"AFTER INSERT ON tbl WHEN NOT NEW.a {LOG_INSERT}",
     "trigger WHEN NOT only supports comparisons, IS NULL, IS NOT NULL, or boolean literals; got NewColumn(2)"),
    (f"AFTER INSERT ON tbl WHEN 1 {LOG_INSERT}", "cannot be stored in Bool"),
    (f"AFTER INSERT ON tbl WHEN NEW.u = 'not-a-uuid' {LOG_INSERT}", "cannot be stored in Uuid"),
])
def test_create_trigger_refusals(db, clause, message):
    assert message in error_of(db, f"CREATE TRIGGER bad {clause}")
    assert db.sql_rows("DROP TRIGGER IF EXISTS bad") == []


def test_when_int64_flag_fails_at_run_time(db):
    db.sql_rows(f"CREATE TRIGGER f AFTER INSERT ON tbl WHEN NEW.flag {LOG_INSERT}")
    with pytest.raises(Exception, match=r"trigger WHEN value must be boolean, got Int64\(1\)"):
        insert(db, "tbl", {"id": 1, "flag": 1})
    assert log_rows(db) == []


def test_when_equality_is_by_type(db):
    insert(db, "tbl", {"id": 1, "a": 1, "u": UUID, "doc": {"k": 1}})
    for log_id, condition in ((10, "NEW.u = OLD.u"), (20, "NEW.doc = OLD.doc"), (30, "NEW.u <> OLD.u"),
                              (40, f"NEW.u = '{UUID}'"), (50, "NEW.doc <> OLD.doc")):
        db.sql_rows(f"CREATE TRIGGER w{log_id} AFTER UPDATE ON tbl WHEN {condition} "
                    f"BEGIN INSERT INTO log VALUES ({log_id}, 'fired'); END")
    # Only a: the Uuid and the Json value stay as they were.
    update(db, "tbl", "1", {"a": 2})
    assert [log_id for log_id, _ in log_rows(db)] == [10, 20, 40]


def test_policy_refusals(db_path):
    with contextlib.closing(D.create(db_path, NOTES)) as db:
        for condition, message in [
            ("age > 18", "unsupported policy expression age > 18; use column = literal/CURRENT_USER with AND, OR, NOT"),
            ("owner = NULL", "policy equality with NULL is not supported"),
            ("age = CURRENT_USER", "CURRENT_USER requires a string/bytes policy column"),
            ("zz = 1", "unknown policy column zz"),
            ("NULL = owner", "policy equality with NULL is not supported"),
            ("owner = age", "INSERT values must be literals, got age"),
        ]:
            assert message in error_of(db, f"CREATE POLICY p ON notes USING ({condition})")
        db.sql_rows("CREATE POLICY p ON notes USING (owner = 'x')")
        assert "policy p already exists on notes" in error_of(db, "CREATE POLICY p ON notes USING (owner = 'y')")
        assert "policy nosuch does not exist on notes" in error_of(db, "DROP POLICY nosuch ON notes")
        assert db.sql_rows("DROP POLICY IF EXISTS nosuch ON notes") == []
        assert db.sql_rows("DROP POLICY p ON notes") == []
        assert "CURRENT_ROLE is ambiguous" in error_of(db, "CREATE POLICY q ON notes TO alice, CURRENT_ROLE")


@pytest.fixture
def credentialed(db_path):
    db = D.create_with_credentials(db_path, NOTES, ADMIN, ADMIN_PW)
    txn = db.begin()
    txn.insert_many_py("notes", [{"id": 1, "owner": "dave", "body": "d1", "age": 1},
                                 {"id": 2, "owner": "erin", "body": "e1", "age": 2}])
    txn.commit()
    db.create_role("reader")
    db.grant_permission("reader", "select:notes")
    for user in ("dave", "erin"):
        db.create_user(user, "pw")
        db.grant_role(user, "reader")
    yield db
    db.close()


def as_user(db_path, user):
    return contextlib.closing(D.open_with_credentials(db_path, user, "pw"))


def test_policy_owner_is_current_user(db_path, credentialed):
    credentialed.sql_rows("ALTER TABLE notes ENABLE ROW LEVEL SECURITY")
    credentialed.sql_rows("CREATE POLICY own ON notes USING (owner = CURRENT_USER)")
    credentialed.close()
    with as_user(db_path, "dave") as dave:
        assert [row["id"] for row in dave.sql_rows("SELECT * FROM notes")] == [1]


# Rules over notes, and the ages dave's point reads of ids 1, 2 and 3 give
# under them: a masked key reads as its mask, never by its raw value.
POINT_READ_RULES = [
    ([], [[1], [2], []]),
    (["CREATE MASK m ON notes(id) USING NULL"], [[], [], []]),
    (["CREATE MASK m ON notes(id) USING NULL EXCEPT (dave)"], [[1], [2], []]),
    (["CREATE MASK m ON notes(age) USING NULL"], [[None], [None], []]),
    (["ALTER TABLE notes ENABLE ROW LEVEL SECURITY", "CREATE POLICY own ON notes USING (owner = CURRENT_USER)"],
     [[1], [], []]),
]


@pytest.mark.parametrize("rules, ages", POINT_READ_RULES)
def test_point_reads_by_the_key_keep_masks_and_row_policies(db_path, credentialed, rules, ages):
    for rule in rules:
        credentialed.sql_rows(rule)
    credentialed.close()
    with as_user(db_path, "dave") as dave:
        # Twice round: the later texts of the shape read through its one plan.
        for _ in range(2):
            for key, expected in zip((1, 2, 3), ages):
                got = [row["age"] for row in dave.sql_rows(f"SELECT age FROM notes WHERE id = {key}")]
                assert got == expected, (rules, key)
                # Ordered, the statement takes SQLite's own road.
                ordered = dave.sql_rows(f"SELECT age FROM notes WHERE id = {key} ORDER BY age")
                assert [row["age"] for row in ordered] == expected, (rules, key)


MASK_REFUSALS = [
    ("CREATE MASK m ON notes(body) USING REDACT x", "expected single-quoted JSON"),
    ("CREATE MASK m ON notes(body) USING REDACT'x'", "mask strategy must be NULL, SHA256, or REDACT '<text>'"),
    ("CREATE MASK m ON notes USING NULL", "CREATE MASK target must be table(column)"),
    ("CREATE MASK m ON notes(body) USING NULL EXCEPT ()", "mask EXCEPT subject list cannot be empty"),
    ("CREATE MASK m ON notes(body) USING NULL EXCEPT a", "mask EXCEPT requires a parenthesized subject list"),
    ("CREATE MASK m ON notes(age) USING SHA256", "mask m requires a string/bytes column"),
    ("CREATE MASK m ON notes(nosuch) USING NULL", "unknown mask column nosuch"),
    ("CREATE MASK ON notes(body) USING NULL", "CREATE MASK requires ON"),
    ("DROP MASK m notes", "DROP MASK requires ON <table>"),
    ("DROP MASK m ON notes", "mask m does not exist on notes"),
]


def test_mask_refusals(credentialed):
    for sql, message in MASK_REFUSALS:
        assert message in error_of(credentialed, sql), sql


def test_a_mask_change_reaches_the_next_select_of_the_same_session(db_path, credentialed):
    # An operator holding `admin` by a role is no administrator: masks apply.
    credentialed.create_role("ops")
    for permission in ("admin", "select:notes"):
        credentialed.grant_permission("ops", permission)
    credentialed.create_user("op", "pw")
    credentialed.grant_role("op", "ops")
    credentialed.close()
    read = "SELECT body FROM notes WHERE id = 1"
    with as_user(db_path, "op") as op:
        assert op.sql_rows(read) == [{"body": "d1"}]
        op.sql_rows("CREATE MASK m ON notes(body) USING REDACT 'xxx'")
        assert op.sql_rows(read) == [{"body": "xxx"}]
        op.sql_rows("DROP MASK m ON notes")
        assert op.sql_rows(read) == [{"body": "d1"}]


def test_redact_mask_hides_from_readers_but_not_exempt_subjects(db_path, credentialed):
    credentialed.sql_rows("create mask m on notes(body) using redact 'xxx' except (erin);")
    assert "mask m already exists on notes" in error_of(credentialed, "CREATE MASK m ON notes(body) USING NULL")
    credentialed.close()
    for user, bodies in (("dave", ["xxx", "xxx"]), ("erin", ["d1", "e1"])):
        with as_user(db_path, user) as reader:
            assert [row["body"] for row in reader.sql_rows("SELECT body FROM notes ORDER BY id")] == bodies
    with contextlib.closing(D.open_with_credentials(db_path, ADMIN, ADMIN_PW)) as admin:
        assert admin.sql_rows("DROP MASK m ON notes") == []
        assert admin.sql_rows("DROP MASK IF EXISTS m ON notes") == []


def test_body_shapes_fire_and_or_alter_replaces(db):
    db.sql_rows(f"CREATE TRIGGER ins AFTER INSERT ON tbl {LOG_INSERT}")
    db.sql_rows("CREATE TRIGGER upd AFTER UPDATE ON tbl BEGIN UPDATE log SET note = 'u' WHERE id = NEW.id; END")
    db.sql_rows("CREATE TRIGGER del AFTER DELETE ON tbl BEGIN DELETE FROM log WHERE id = OLD.id; END")
    db.sql_rows("CREATE TRIGGER stop BEFORE INSERT ON tbl WHEN NEW.a = 99 BEGIN SELECT raise(Abort, 'stop'); END")
    insert(db, "tbl", {"id": 1, "a": 1}, {"id": 2, "a": 1})
    update(db, "tbl", "1", {"a": 3})
    assert log_rows(db) == [(1, "u"), (2, "x")]
    txn = db.begin()
    txn.delete("tbl", "2")
    txn.commit()
    assert log_rows(db) == [(1, "u")]
    with pytest.raises(Exception, match="stop"):
        insert(db, "tbl", {"id": 3, "a": 99})
    # OR ALTER stores the new definition under the same name.
    db.sql_rows("CREATE OR ALTER TRIGGER ins AFTER INSERT ON tbl BEGIN INSERT INTO log VALUES (NEW.id, 'y'); END")
    insert(db, "tbl", {"id": 4, "a": 1})
    assert log_rows(db) == [(1, "u"), (4, "y")]


def test_instead_of_trigger_writes_through_a_session_view(db):
    db.sql_rows("CREATE VIEW v(k, n) AS SELECT id, note FROM log")
    db.sql_rows("CREATE TRIGGER vi INSTEAD OF INSERT ON v WHEN NEW.k <> 3 "
                "BEGIN INSERT INTO log VALUES (NEW.k, NEW.n); END")
    db.sql_rows("INSERT INTO v VALUES (7, 'q')")
    db.sql_rows("INSERT INTO v VALUES (3, 'z')")
    assert log_rows(db) == [(7, "q")]
    [listed] = db.sql_rows("PRAGMA trigger_list")
    assert (listed["name"], listed["target_type"], listed["target"], listed["timing"]) == ("vi", "view", "v", "INSTEAD OF")
    assert "views support INSTEAD OF triggers, not BEFORE/AFTER triggers" in error_of(
        db, "CREATE TRIGGER vb BEFORE INSERT ON v BEGIN SELECT RAISE(IGNORE); END")
    db.sql_rows("CREATE VIEW bare AS SELECT id FROM log")
    assert "INSTEAD OF triggers require CREATE VIEW column names" in error_of(
        db, "CREATE TRIGGER vc INSTEAD OF INSERT ON bare BEGIN SELECT RAISE(IGNORE); END")
