"""CREATE TABLE AS SELECT and materialized views through Database.sql_rows."""

import json
import threading

import pytest

import rerazuder_kit_py as rz
from conftest import USERS_SCHEMA


@pytest.fixture
def db(db_path):
    database = rz.Database.create(db_path, USERS_SCHEMA)
    database.sql_rows("CREATE TABLE src (id BIGINT PRIMARY KEY, g BIGINT NOT NULL, v BIGINT NOT NULL)")
    yield database
    database.close()


def error_of(db, sql):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


def exists(db, table):
    try:
        db.sql_rows(f"SELECT * FROM {table}")
    except Exception:  # noqa: BLE001
        return False
    return True


def fresh_groups(db):
    return db.sql_rows("SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g ORDER BY g")


def view_rows(db):
    return db.sql_rows("SELECT g, n, s FROM mv ORDER BY g")


def test_a_table_from_a_query_takes_its_rows_and_survives_a_reopen(db_path, db):
    db.sql_rows("INSERT INTO src VALUES (1, 1, 10), (2, 2, 20), (3, 1, 30)")
    assert db.sql_rows("CREATE TABLE c AS SELECT id, v FROM src WHERE g = 1") == []
    assert db.sql_rows("SELECT id, v FROM c ORDER BY id") == [{"id": 1, "v": 10}, {"id": 3, "v": 30}]
    assert "already exists" in error_of(db, "CREATE TABLE c AS SELECT 1 AS x")
    assert error_of(db, "CREATE TABLE c AS SELECT 1 AS x").endswith("table or materialized view c already exists")
    assert db.sql_rows("CREATE TABLE IF NOT EXISTS c AS SELECT x FROM nosuch") == []
    db.close()
    reopened = rz.Database.open(db_path)
    try:
        assert reopened.sql_rows("SELECT id, v FROM c ORDER BY id") == [{"id": 1, "v": 10}, {"id": 3, "v": 30}]
        assert "NULL" in error_of(reopened, "INSERT INTO c (v) VALUES (5)")
    finally:
        reopened.close()


def test_a_table_from_a_query_spans_chunks_and_an_empty_result_keeps_the_columns(db):
    db.sql_rows("INSERT INTO src VALUES " + ", ".join(f"({i}, {i % 3}, {i})" for i in range(1, 258)))
    db.sql_rows("CREATE TABLE big AS SELECT id, g, v FROM src")
    assert db.sql_rows("SELECT COUNT(*) AS n, SUM(v) AS s FROM big") == [{"n": 257, "s": 257 * 258 // 2}]
    db.sql_rows("CREATE TABLE none AS SELECT id, v AS amount FROM src WHERE g = 99")
    assert db.sql_rows("SELECT id, amount FROM none") == []
    db.sql_rows("INSERT INTO none VALUES (1, 2)")
    assert db.sql_rows("SELECT id, amount FROM none") == [{"id": 1, "amount": 2}]


@pytest.mark.parametrize("sql, message", [
    ("CREATE TABLE n AS SELECT NULL AS id", "CREATE TABLE AS SELECT inferred a NULL primary key"),
    ("CREATE TABLE n AS SELECT CASE WHEN id > 1 THEN id END AS k FROM src",
     "CREATE TABLE AS SELECT inferred a NULL primary key"),
    ("CREATE TABLE n AS SELECT g FROM src", "duplicate CTAS primary key"),
    ("CREATE TABLE n AS (SELECT id FROM src) TTL_COLUMN at TTL '1 day'",
     "CREATE TABLE AS SELECT does not support TTL_COLUMN"),
    ("CREATE TABLE n AS SELECT id FROM nosuch", "nosuch"),
])
def test_a_refused_table_from_a_query_leaves_no_table(db, sql, message):
    db.sql_rows("INSERT INTO src VALUES (1, 1, 10), (2, 1, 20)")
    assert message in error_of(db, sql)
    assert not exists(db, "n")
    db.sql_rows("CREATE TABLE n AS SELECT id FROM src")
    assert db.sql_rows("SELECT id FROM n ORDER BY id") == [{"id": 1}, {"id": 2}]


def test_a_grouped_view_folds_inserts_and_deletes_and_survives_a_reopen(db_path, db):
    db.sql_rows("CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g")
    assert view_rows(db) == []
    db.sql_rows("INSERT INTO src VALUES (1, 1, 5), (2, 1, 7)")
    db.sql_rows("REFRESH MATERIALIZED VIEW mv")
    assert view_rows(db) == [{"g": 1, "n": 2, "s": 12}]
    db.sql_rows("DELETE FROM src WHERE id = 1")
    db.sql_rows("REFRESH MATERIALIZED VIEW mv")
    assert view_rows(db) == [{"g": 1, "n": 1, "s": 7}]
    db.sql_rows("UPDATE src SET g = 2, v = 9 WHERE id = 2")
    db.sql_rows("INSERT INTO src VALUES (3, 3, 1)")
    db.sql_rows("REFRESH MATERIALIZED VIEW mv")
    assert view_rows(db) == fresh_groups(db) == [{"g": 2, "n": 1, "s": 9}, {"g": 3, "n": 1, "s": 1}]
    db.close()
    reopened = rz.Database.open(db_path)
    try:
        reopened.sql_rows("DELETE FROM src WHERE g = 2")
        reopened.sql_rows("REFRESH MATERIALIZED VIEW mv")
        assert view_rows(reopened) == [{"g": 3, "n": 1, "s": 1}]
        reopened.sql_rows("DELETE FROM src")
        reopened.sql_rows("REFRESH MATERIALIZED VIEW mv")
        assert view_rows(reopened) == []
    finally:
        reopened.close()


def test_a_truncated_source_is_rebuilt_and_a_filtered_view_is_rerun(db):
    db.sql_rows("INSERT INTO src VALUES (1, 1, 5), (2, 2, 7)")
    db.sql_rows("CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g")
    db.sql_rows("CREATE MATERIALIZED VIEW big AS SELECT id, v FROM src WHERE v > 5")
    assert view_rows(db) == fresh_groups(db)
    assert db.sql_rows("SELECT id, v FROM big") == [{"id": 2, "v": 7}]
    db.sql_rows("TRUNCATE src")
    db.sql_rows("REFRESH MATERIALIZED VIEW mv")
    assert view_rows(db) == []
    db.sql_rows("INSERT INTO src VALUES (3, 1, 50), (4, 1, 1)")
    db.sql_rows("REFRESH MATERIALIZED VIEW big")
    db.sql_rows("REFRESH MATERIALIZED VIEW mv")
    assert db.sql_rows("SELECT id, v FROM big") == [{"id": 3, "v": 50}]
    assert view_rows(db) == [{"g": 1, "n": 2, "s": 51}]


def test_refresh_refusals(db):
    db.sql_rows("CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g")
    db.sql_rows("CREATE MATERIALIZED VIEW narrow AS SELECT * FROM src WHERE id > 0")
    assert "materialized view nosuch does not exist" in error_of(db, "REFRESH MATERIALIZED VIEW nosuch")
    assert "missing identifier" in error_of(db, "REFRESH MATERIALIZED VIEW ;")
    assert "REFRESH MATERIALIZED VIEW requires one unqualified name" in error_of(db, "REFRESH MATERIALIZED VIEW a.b")
    assert "table or materialized view mv already exists" in error_of(
        db, "CREATE MATERIALIZED VIEW mv AS SELECT 1 AS x")
    assert db.sql_rows("CREATE MATERIALIZED VIEW IF NOT EXISTS mv AS SELECT x FROM nosuch") == []
    # The grouped view sums v: its source column cannot go while it does.
    assert "materialized view mv" in error_of(db, "ALTER TABLE src DROP COLUMN v")
    db.sql_rows("DROP MATERIALIZED VIEW mv")
    db.sql_rows("ALTER TABLE src DROP COLUMN v")
    assert "materialized view narrow query now returns 2 columns; expected 3" in error_of(
        db, "REFRESH MATERIALIZED VIEW narrow")


def test_refresh_inside_a_transaction_is_refused(db):
    db.sql_rows("CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g")
    db.sql_rows("BEGIN")
    assert "REFRESH MATERIALIZED VIEW is not allowed inside an explicit transaction" in error_of(
        db, "REFRESH MATERIALIZED VIEW mv")
    db.sql_rows("ROLLBACK")


def test_dropping_a_materialized_view_removes_its_table_and_entry(db_path, db):
    db.sql_rows("CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g")
    db.sql_rows("DROP MATERIALIZED VIEW mv")
    assert not exists(db, "mv")
    assert "materialized view mv does not exist" in error_of(db, "REFRESH MATERIALIZED VIEW mv")
    assert "materialized view mv does not exist" in error_of(db, "DROP MATERIALIZED VIEW mv")
    db.sql_rows("CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g")
    db.close()
    reopened = rz.Database.open(db_path)
    try:
        reopened.sql_rows("INSERT INTO src VALUES (1, 4, 4)")
        reopened.sql_rows("REFRESH MATERIALIZED VIEW mv")
        assert view_rows(reopened) == [{"g": 4, "n": 1, "s": 4}]
    finally:
        reopened.close()


@pytest.mark.parametrize("definition", [
    "SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g",
    "SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src WHERE v >= 0 GROUP BY g",
])
def test_concurrent_refreshes_lose_no_commit(db_path, db, definition):
    db.sql_rows(f"CREATE MATERIALIZED VIEW mv AS {definition}")
    stop = threading.Event()
    errors = []

    def insert():
        next_id = 1
        while not stop.is_set() and next_id < 400:
            try:
                db.sql_rows(f"INSERT INTO src VALUES ({next_id}, {next_id % 5}, {next_id})")
            except Exception as error:  # noqa: BLE001
                errors.append(error)
            next_id += 1

    def refresh():
        for _ in range(15):
            try:
                db.sql_rows("REFRESH MATERIALIZED VIEW mv")
            except Exception as error:  # noqa: BLE001
                errors.append(error)

    threads = [threading.Thread(target=insert), threading.Thread(target=refresh), threading.Thread(target=refresh)]
    for thread in threads:
        thread.start()
    for thread in threads[1:]:
        thread.join()
    stop.set()
    threads[0].join()
    assert errors == []
    db.sql_rows("REFRESH MATERIALIZED VIEW mv")
    assert view_rows(db) == fresh_groups(db)


def test_a_migration_raw_sql_step_makes_a_table_and_a_view_from_queries(db):
    db.sql_rows("INSERT INTO src VALUES (1, 1, 5), (2, 1, 7), (3, 2, 1)")
    db.migrate(json.dumps([{"version": 1, "name": "derived", "ops": [
        {"raw_sql": "CREATE TABLE ones AS SELECT id, v FROM src WHERE g = 1"},
        {"raw_sql": "CREATE MATERIALIZED VIEW mv AS SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g"},
    ]}]))
    assert db.sql_rows("SELECT id, v FROM ones ORDER BY id") == [{"id": 1, "v": 5}, {"id": 2, "v": 7}]
    assert view_rows(db) == fresh_groups(db)


@pytest.mark.parametrize("definition", [
    "SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src GROUP BY g",
    "SELECT g, COUNT(*) AS n, SUM(v) AS s FROM src WHERE v > 0 GROUP BY g",
])
def test_a_sum_out_of_range_fails_the_refresh_and_keeps_the_view(db, definition):
    db.sql_rows(f"CREATE MATERIALIZED VIEW mv AS {definition}")
    db.sql_rows("INSERT INTO src VALUES (1, 1, 9223372036854775807), (2, 1, 1)")
    assert error_of(db, "REFRESH MATERIALIZED VIEW mv").endswith("integer overflow")
    assert view_rows(db) == []
    db.sql_rows("DELETE FROM src WHERE id = 2")
    db.sql_rows("REFRESH MATERIALIZED VIEW mv")
    assert view_rows(db) == [{"g": 1, "n": 1, "s": 9223372036854775807}]


def test_a_rerun_view_survives_a_reopen_and_refreshes_again(db_path, db):
    db.sql_rows("INSERT INTO src VALUES (1, 1, 5), (2, 2, 7)")
    db.sql_rows("CREATE MATERIALIZED VIEW big AS SELECT id, v FROM src WHERE v > 5")
    db.sql_rows("INSERT INTO src VALUES (3, 1, 50)")
    db.sql_rows("REFRESH MATERIALIZED VIEW big")
    db.close()
    reopened = rz.Database.open(db_path)
    try:
        assert reopened.sql_rows("SELECT id, v FROM big ORDER BY id") == [{"id": 2, "v": 7}, {"id": 3, "v": 50}]
        reopened.sql_rows("DELETE FROM src WHERE id = 2")
        reopened.sql_rows("REFRESH MATERIALIZED VIEW big")
        assert reopened.sql_rows("SELECT id, v FROM big ORDER BY id") == [{"id": 3, "v": 50}]
        reopened.sql_rows("DROP MATERIALIZED VIEW big")
        assert not exists(reopened, "big")
    finally:
        reopened.close()


def test_a_principal_without_the_ddl_right_makes_no_table_from_a_query(db_path):
    from conftest import column
    schema = json.dumps({"tables": [{
        "id": 1, "name": "orders",
        "columns": [column(1, "id", "int64", True), column(2, "item", "text")],
        "primary_key": ["id"],
    }]})
    admin = rz.Database.create_with_credentials(db_path, schema, "admin", "admin-pw")
    admin.create_role("reader")
    admin.grant_permission("reader", "select:orders")
    admin.create_user("dave", "pw")
    admin.grant_role("dave", "reader")
    admin.close()
    dave = rz.Database.open_with_credentials(db_path, "dave", "pw")
    try:
        for sql in ("CREATE TABLE c AS SELECT id FROM orders",
                    "CREATE MATERIALIZED VIEW c AS SELECT id FROM orders"):
            with pytest.raises(rz.PermissionDeniedError):
                dave.sql_rows(sql)
        assert not exists(dave, "c")
    finally:
        dave.close()
