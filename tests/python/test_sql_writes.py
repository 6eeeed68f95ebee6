"""INSERT and SQL transactions through Database.sql_rows."""

import json

import pytest

import rerazuder_kit_py as rz
from conftest import column

# items(id int64 key, name text, n int64)
SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "items",
    "columns": [column(1, "id", "int64", True), column(2, "name", "text"), column(3, "n", "int64")],
    "primary_key": ["id"],
}]})

ROWS = "SELECT id, name, n FROM items ORDER BY id"


@pytest.fixture
def db(db_path):
    database = rz.Database.create(db_path, SCHEMA)
    yield database
    database.close()


@pytest.fixture
def tx_db(db):
    """The database, for the tests of SQL transactions."""
    return db


def error_of(db, sql):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


def test_insert_writes_rows_that_read_back(db):
    assert db.sql_rows("INSERT INTO items (id, name, n) VALUES (1, 'a', 10), (2, 'b', NULL)") == []
    assert db.sql_rows(ROWS) == [{"id": 1, "name": "a", "n": 10}, {"id": 2, "name": "b", "n": None}]


@pytest.mark.parametrize("sql, message", [
    ("INSERT INTO items VALUES (3)", "INSERT has 1 values for 3 columns"),
    ("INSERT INTO items SELECT 3, 'c', 1", "INSERT currently supports VALUES rows, not INSERT ... SELECT"),
    ("INSERT INTO items VALUES (3, 'c', 1) RETURNING id", "INSERT RETURNING is not supported"),
    ("INSERT INTO s.items VALUES (3, 'c', 1)", "only unqualified object names are supported: s.items"),
    ("INSERT INTO items VALUES ((5), 'c', 1)", "INSERT values must be literals, got (5)"),
    ("INSERT INTO items VALUES (3, 'c', 4.2)", "value Float64(4.2) cannot be stored in Int64"),
    # The last row fails: none of the statement's rows is written.
    ("INSERT INTO items VALUES (3, 'c', 1), (4, 'd', 2), (5, 'e', 'x')", "cannot be stored in Int64"),
])
def test_insert_refusals_write_nothing(db, sql, message):
    assert message in error_of(db, sql)
    assert db.sql_rows(ROWS) == []


def test_or_replace_and_or_ignore_run_as_plain_insert(db):
    db.sql_rows("INSERT INTO items VALUES (1, 'a', 1)")
    db.sql_rows("INSERT OR IGNORE INTO items VALUES (2, 'b', 2)")
    db.sql_rows("INSERT OR REPLACE INTO items VALUES (3, 'c', 3)")
    assert [row["id"] for row in db.sql_rows(ROWS)] == [1, 2, 3]


def test_plain_insert_of_an_existing_key_is_the_engines_to_decide(db):
    db.sql_rows("INSERT INTO items VALUES (1, 'a', 1)")
    outcome = None
    try:
        db.sql_rows("INSERT INTO items VALUES (1, 'z', 9)")
    except Exception as error:  # the engine's refusal, whatever its kind
        outcome = str(error)
    rows = db.sql_rows(ROWS)
    if outcome is None:
        # Accepted: the key still names one row.
        assert len(rows) == 1
    else:
        assert rows == [{"id": 1, "name": "a", "n": 1}]


def test_upserts_update_or_skip_the_live_row(db):
    db.sql_rows("INSERT INTO items VALUES (1, 'a', 1), (2, 'b', 2)")
    db.sql_rows("INSERT INTO items VALUES (1, 'x', 5) ON CONFLICT (id) DO UPDATE SET n = excluded.n")
    db.sql_rows("INSERT INTO items VALUES (2, 'x', 5), (3, 'c', 3) ON CONFLICT (id) DO NOTHING")
    assert db.sql_rows(ROWS) == [{"id": 1, "name": "a", "n": 5}, {"id": 2, "name": "b", "n": 2},
                                 {"id": 3, "name": "c", "n": 3}]


@pytest.mark.parametrize("sql, message", [
    ("ROLLBACK TO SAVEPOINT nosuch", "no savepoint named 'nosuch'"),
    ("BEGIN ISOLATION LEVEL READ UNCOMMITTED",
     "READ UNCOMMITTED is not supported; core implements READ COMMITTED, REPEATABLE READ, and SERIALIZABLE"),
    ("BEGIN READ ONLY", "transaction access modes (READ ONLY / READ WRITE) are not supported"),
    ("COMMIT AND CHAIN", "COMMIT AND CHAIN is not supported"),
])
def test_transaction_statement_refusals(tx_db, sql, message):
    tx_db.sql_rows("BEGIN")
    assert message in error_of(tx_db, sql)


def test_begin_twice_and_commit_or_rollback_without_begin(tx_db):
    assert tx_db.sql_rows("COMMIT") == []
    assert tx_db.sql_rows("ROLLBACK") == []
    tx_db.sql_rows("BEGIN")
    assert "a SQL transaction is already open" in error_of(tx_db, "BEGIN")
    tx_db.sql_rows("INSERT INTO items VALUES (1, 'a', 1)")
    tx_db.sql_rows("ROLLBACK")
    assert tx_db.sql_rows(ROWS) == []


def test_another_reader_sees_nothing_until_commit(tx_db):
    tx_db.sql_rows("BEGIN")
    tx_db.sql_rows("INSERT INTO items VALUES (1, 'a', 1)")
    reader = tx_db.begin()
    assert reader.select_py("items") == []
    reader.rollback()
    tx_db.sql_rows("COMMIT")
    reader = tx_db.begin()
    assert [row["id"] for row in reader.select_py("items")] == [1]
    reader.rollback()


def test_savepoints_fold_unquoted_names(tx_db):
    tx_db.sql_rows("BEGIN")
    tx_db.sql_rows("SAVEPOINT a")
    tx_db.sql_rows("INSERT INTO items VALUES (1, 'a', 1)")
    tx_db.sql_rows("SAVEPOINT A")
    tx_db.sql_rows("INSERT INTO items VALUES (2, 'b', 2)")
    tx_db.sql_rows("RELEASE SAVEPOINT a")
    # Only the second went: the first a still stands.
    tx_db.sql_rows("ROLLBACK TO SAVEPOINT a")
    tx_db.sql_rows("COMMIT")
    assert tx_db.sql_rows(ROWS) == []


def test_a_transaction_reads_its_own_rows(tx_db):
    tx_db.sql_rows("BEGIN")
    tx_db.sql_rows("INSERT INTO items VALUES (6, 'f', 6)")
    tx_db.sql_rows("INSERT INTO items VALUES (6, 'g', 7) ON CONFLICT (id) DO UPDATE SET n = excluded.n")
    tx_db.sql_rows("INSERT INTO items VALUES (7, 'h', 8)")
    tx_db.sql_rows("INSERT INTO items VALUES (7, 'i', 9) ON CONFLICT (id) DO NOTHING")
    tx_db.sql_rows("COMMIT")
    assert tx_db.sql_rows(ROWS) == [{"id": 6, "name": "f", "n": 7}, {"id": 7, "name": "h", "n": 8}]


def test_many_rows_commit_and_a_savepoint_rolls_back_the_spilled_rest(tx_db):
    def insert(first, count):
        values = ", ".join(f"({i}, 'r{i}', {i})" for i in range(first, first + count))
        tx_db.sql_rows(f"INSERT INTO items VALUES {values}")

    tx_db.sql_rows("BEGIN")
    insert(1, 600)
    tx_db.sql_rows("SAVEPOINT p")
    insert(601, 900)
    tx_db.sql_rows("ROLLBACK TO SAVEPOINT p")
    tx_db.sql_rows("COMMIT")
    assert tx_db.sql_rows("SELECT count(*) AS c FROM items") == [{"c": 600}]
    tx_db.sql_rows("BEGIN")
    insert(10_000, 2_000)
    tx_db.sql_rows("COMMIT")
    assert tx_db.sql_rows("SELECT count(*) AS c FROM items") == [{"c": 2_600}]
