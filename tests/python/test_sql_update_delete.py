"""UPDATE, DELETE and TRUNCATE through Database.sql_rows: the rows they
choose are the rows a SELECT with the same WHERE returns; their changes land
whole or not at all, inside and outside SQL transactions."""

import json

import pytest

import rerazuder_kit_py as rz
from conftest import column

SCHEMA = json.dumps({"tables": [
    {"id": 1, "name": "items",
     "columns": [column(1, "id", "int64", True), column(2, "name", "text"), column(3, "n", "int64"),
                 column(4, "f", "float64"), column(5, "flag", "bool")],
     "primary_key": ["id"]},
    {"id": 2, "name": "a", "columns": [column(1, "id", "int64", True)], "primary_key": ["id"]},
    {"id": 3, "name": "b", "columns": [column(1, "id", "int64", True)], "primary_key": ["id"]},
    {"id": 4, "name": "loose", "columns": [column(1, "x", "int64"), column(2, "s", "text")], "primary_key": []},
    {"id": 5, "name": "pairs",
     "columns": [column(1, "a", "int64", True), column(2, "b", "text", True), column(3, "v", "int64")],
     "primary_key": ["a", "b"]},
]})

ROWS = "SELECT id, name, n FROM items ORDER BY id"


@pytest.fixture
def db(db_path):
    database = rz.Database.create(db_path, SCHEMA)
    database.sql_rows("INSERT INTO items (id, name, n, f) VALUES (1, 'a', 10, 1.5), (2, 'b', NULL, -0.5), "
                      "(3, 'c', 30, -2.0), (4, '', 0, NULL), (5, NULL, -5, 0.0)")
    yield database
    database.close()


def error_of(db, sql):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


def ids(db, where=""):
    return [row["id"] for row in db.sql_rows(f"SELECT id FROM items {where} ORDER BY id")]


@pytest.mark.parametrize("where", [
    "WHERE NOT (n = 10)", "WHERE n NOT IN (10, 30)", "WHERE n NOT BETWEEN 0 AND 20", "WHERE n <> 10",
    "WHERE n IN (10, NULL)", "WHERE NOT (n IN (1, NULL))", "WHERE name LIKE '%'", "WHERE name NOT LIKE 'a%'",
    "WHERE n > 0 OR name = 'b'", "WHERE NOT (n > 0 AND name = 'zz')", "WHERE id BETWEEN 2 AND 4",
    "WHERE id IN (1, 3, 99)", "WHERE id = 3", "WHERE id > 2 AND id <= 4", "WHERE 2 < id", "WHERE TRUE",
    "WHERE f < 0", "WHERE n IS NULL", "WHERE name IS NOT NULL AND n >= 0",
])
def test_delete_removes_exactly_the_rows_select_returns(db, where):
    chosen = ids(db, where)
    db.sql_rows(f"DELETE FROM items {where}")
    assert ids(db) == [i for i in [1, 2, 3, 4, 5] if i not in chosen]


@pytest.mark.parametrize("where", [
    "s LIKE 'a!%' ESCAPE '!'", "s LIKE 'a!_' ESCAPE '!'", "s LIKE 'a\\_c' ESCAPE '\\'", "s LIKE 'a%'",
    "s NOT LIKE 'a!%' ESCAPE '!'",
])
def test_delete_with_escape_matches_like_the_query(db, where):
    db.sql_rows("INSERT INTO loose VALUES (1, 'a%'), (2, 'ab'), (3, 'a!%'), (4, 'a_'), (5, 'a_c'), (6, NULL)")
    chosen = [r["x"] for r in db.sql_rows(f"SELECT x FROM loose WHERE {where} ORDER BY x")]
    db.sql_rows(f"DELETE FROM loose WHERE {where}")
    assert [r["x"] for r in db.sql_rows("SELECT x FROM loose ORDER BY x")] == [
        x for x in range(1, 7) if x not in chosen]


def test_update_changes_the_chosen_rows(db):
    db.sql_rows("UPDATE items SET n = 7 WHERE id = 2")
    assert db.sql_rows("SELECT id, n FROM items WHERE n = 7") == [{"id": 2, "n": 7}]
    db.sql_rows("UPDATE items SET n = 2, n = -(-4) WHERE id = 3")
    db.sql_rows("UPDATE items SET f = 1 WHERE id = 4")
    assert db.sql_rows("SELECT n, f FROM items WHERE id IN (3, 4) ORDER BY id") == [{"n": 4, "f": -2.0},
                                                                                   {"n": 0, "f": 1.0}]
    db.sql_rows("UPDATE items SET name = 'all'")


def test_set_a_b_swaps_and_later_items_see_earlier_ones(db_path):
    db = rz.Database.create(db_path, SCHEMA)
    db.sql_rows("INSERT INTO loose VALUES (1, 'one')")
    db.sql_rows("UPDATE loose SET x = 2, s = 'two'")
    assert db.sql_rows("SELECT x, s FROM loose") == [{"x": 2, "s": "two"}]
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (1, 'a', 5)")
    db.sql_rows("UPDATE items SET n = id, id = n")
    # id took n's old value only after n took id's: later items see earlier ones.
    assert db.sql_rows("SELECT id, n FROM items") == [{"id": 1, "n": 1}]
    db.close()


def test_value_functions_and_literal_forms(db):
    db.sql_rows("UPDATE items SET name = rerazuder_sparse_vector('[[3, 1.5], [1, 2], [3, 0.5]]') WHERE id = 1")
    db.sql_rows("UPDATE items SET name = rerazuder_set('[\"b\",1,\"a\",true,1]') WHERE id = 2")
    db.sql_rows("UPDATE items SET name = X'4142' WHERE id = 3")
    db.sql_rows("UPDATE items SET name = E'q\\'t' WHERE id = 4")
    names = {row["id"]: row["name"] for row in db.sql_rows("SELECT id, name FROM items")}
    assert names[1] == "[[1,2.0],[3,2.0]]"
    assert names[2] == '["a","b",1,true]'
    assert names[3] == "4142"
    assert names[4] == "q't"


@pytest.mark.parametrize("sql, message", [
    ("UPDATE items SET n = n + 1", "unsupported value expression: n + 1"),
    ("UPDATE items SET n = 1 WHERE flag", "unsupported predicate expression: flag"),
    ("UPDATE items SET n = 1 WHERE 1", "predicate literal must be boolean"),
    ("UPDATE items SET n = 1 WHERE n + 1", "unsupported predicate operator: +"),
    ("UPDATE items SET n = 1 FROM a", "UPDATE RETURNING/OUTPUT/FROM are not supported"),
    ("UPDATE items SET n = 1 RETURNING id", "UPDATE RETURNING/OUTPUT/FROM are not supported"),
    ("UPDATE s.items SET n = 1", "only unqualified object names are supported: s.items"),
    ("UPDATE items SET nosuch = 1", "unknown column nosuch"),
    ("UPDATE items SET name = rerazuder_set('[null]')", "set members must be strings, numbers, or booleans"),
    ("UPDATE items SET n = 9223372036854775808", "invalid integer literal 9223372036854775808"),
    ("UPDATE items SET n = 'x'", "cannot be stored in Int64"),
    ("UPDATE nosuch SET n = 1", "table nosuch not found"),
    ("DELETE FROM a, b", "DELETE supports exactly one table"),
    ("DELETE FROM items USING a", "DELETE USING/RETURNING and multi-table DELETE are not supported"),
    ("DELETE FROM items RETURNING id", "DELETE USING/RETURNING and multi-table DELETE are not supported"),
    ("DELETE FROM items WHERE name ILIKE 'a'", "unsupported predicate expression: name ILIKE 'a'"),
    ("DELETE FROM items WHERE id IN (SELECT id FROM a)", "unsupported predicate expression"),
])
def test_refusals_change_nothing(db, sql, message):
    before = db.sql_rows("SELECT * FROM items ORDER BY id")
    assert message in error_of(db, sql)
    assert db.sql_rows("SELECT * FROM items ORDER BY id") == before


def test_a_failure_on_a_later_row_writes_nothing(db):
    # The coercion fails on the row whose name is 'c' only.
    assert "cannot be stored" in error_of(db, "UPDATE items SET n = name WHERE id >= 1")
    assert db.sql_rows(ROWS)[0] == {"id": 1, "name": "a", "n": 10}
    db.sql_rows("BEGIN")
    db.sql_rows("UPDATE items SET n = 11 WHERE id = 1")
    assert "cannot be stored" in error_of(db, "UPDATE items SET n = name")
    assert "ROLLBACK" in error_of(db, "COMMIT")
    db.sql_rows("ROLLBACK")
    assert db.sql_rows(ROWS)[0] == {"id": 1, "name": "a", "n": 10}


def test_like_step_budget_fails_the_statement_whole(db_path):
    db = rz.Database.create(db_path, SCHEMA)
    db.sql_rows(f"INSERT INTO loose VALUES (1, 'b'), (2, '{'a' * 9_999_999}'), (3, '{'a' * 10_000_000}')")
    message = error_of(db, "DELETE FROM loose WHERE s LIKE '%b'")
    assert ("execution resource limit exceeded for SQL LIKE matcher steps: requested 10000001, limit 10000000"
            in message)
    assert db.sql_rows("SELECT count(*) AS c FROM loose") == [{"c": 3}]
    db.sql_rows("DELETE FROM loose WHERE x <> 3 AND s LIKE '%b'")
    assert [r["x"] for r in db.sql_rows("SELECT x FROM loose ORDER BY x")] == [2, 3]
    db.close()


# n: 10, NULL, 30, 0, -5; f: 1.5, -0.5, -2.0, NULL, 0.0; name: 'a', 'b', 'c', '', NULL
@pytest.mark.parametrize("tail, deleted", [
    ("ORDER BY n LIMIT 1", [2]),                           # NULL first
    ("WHERE n IN (30, -5, 0) ORDER BY n LIMIT 1", [5]),     # by value, not by raw bytes
    ("ORDER BY n DESC LIMIT 2", [1, 3]),
    ("WHERE f IS NOT NULL ORDER BY f LIMIT 2", [2, 3]),     # -2.0, then -0.5
    ("WHERE f IS NOT NULL ORDER BY f DESC LIMIT 1", [1]),
    ("WHERE id > 3 ORDER BY name LIMIT 1", [5]),            # NULL before ''
    ("WHERE id > 3 ORDER BY name DESC LIMIT 1", [4]),
    ("ORDER BY nosuch, id + 1 LIMIT 2", [1, 2]),            # no key: scan order
    ("ORDER BY flag DESC LIMIT 2", [1, 2]),                 # all NULL: ties keep scan order
    ("ORDER BY items.id DESC LIMIT 0", []),
    ("ORDER BY id DESC LIMIT +3", [3, 4, 5]),
    ("ORDER BY id LIMIT 2.5", [1, 2, 3, 4, 5]),
    ("ORDER BY id LIMIT -1", [1, 2, 3, 4, 5]),
])
def test_ordered_delete_orders_by_value_with_null_first(db, tail, deleted):
    db.sql_rows(f"DELETE FROM items {tail}")
    assert [i for i in [1, 2, 3, 4, 5] if i not in ids(db)] == deleted


def test_ordered_update_changes_the_first_rows(db):
    db.sql_rows("UPDATE items SET name = 'first' WHERE n IS NOT NULL ORDER BY n LIMIT 1")
    assert db.sql_rows("SELECT id FROM items WHERE name = 'first'") == [{"id": 5}]
    db.sql_rows("BEGIN")
    db.sql_rows("INSERT INTO items (id, n) VALUES (6, -100)")
    db.sql_rows("UPDATE items SET name = 'least' ORDER BY n LIMIT 2")
    db.sql_rows("COMMIT")
    assert db.sql_rows("SELECT id FROM items WHERE name = 'least' ORDER BY id") == [{"id": 2}, {"id": 6}]


def test_ordered_dml_matched_row_limit(db_path):
    db = rz.Database.create(db_path, SCHEMA)
    for first in range(0, 100_001, 20_000):
        values = ", ".join(f"({i}, 'r')" for i in range(first, min(first + 20_000, 100_001)))
        db.sql_rows(f"INSERT INTO loose VALUES {values}")
    for tail in ["ORDER BY x", "ORDER BY x LIMIT 1"]:
        assert ("execution resource limit exceeded for ordered DELETE matched rows: requested 100001, limit 100000"
                in error_of(db, f"DELETE FROM loose {tail}"))
        assert ("ordered UPDATE matched rows: requested 100001, limit 100000"
                in error_of(db, f"UPDATE loose SET s = 'z' {tail}"))
    db.sql_rows("DELETE FROM loose WHERE x > 0 ORDER BY x DESC LIMIT 1")
    assert db.sql_rows("SELECT max(x) AS m, count(*) AS c FROM loose") == [{"m": 99_999, "c": 100_000}]
    db.close()


def test_limit_without_order_takes_the_first_rows_of_the_scan(db):
    db.sql_rows("DELETE FROM items LIMIT 2")
    assert ids(db) == [3, 4, 5]
    db.sql_rows("UPDATE items SET n = 1 LIMIT 0")


def test_a_transaction_sees_its_own_staged_rows(db):
    db.sql_rows("BEGIN")
    db.sql_rows("UPDATE items SET n = 1 WHERE id = 1")
    db.sql_rows("UPDATE items SET name = 'z' WHERE id = 1")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (10, 'new', 100)")
    db.sql_rows("UPDATE items SET n = 101 WHERE id = 10")
    db.sql_rows("UPDATE items SET name = 'newer' WHERE n = 101")
    db.sql_rows("DELETE FROM items WHERE id = 2")
    db.sql_rows("UPDATE items SET n = 2 WHERE id = 2")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (11, 'gone', 1)")
    db.sql_rows("DELETE FROM items WHERE name = 'gone'")
    db.sql_rows("COMMIT")
    assert db.sql_rows(ROWS) == [{"id": 1, "name": "z", "n": 1}, {"id": 3, "name": "c", "n": 30},
                                 {"id": 4, "name": "", "n": 0}, {"id": 5, "name": None, "n": -5},
                                 {"id": 10, "name": "newer", "n": 101}]


def test_staged_rows_of_a_table_without_key(db):
    db.sql_rows("INSERT INTO loose VALUES (1, 'k')")
    db.sql_rows("BEGIN")
    db.sql_rows("INSERT INTO loose VALUES (2, 's'), (3, 't')")
    db.sql_rows("UPDATE loose SET s = 'u' WHERE x >= 2")
    db.sql_rows("DELETE FROM loose WHERE x = 3 OR x = 1")
    db.sql_rows("COMMIT")
    assert db.sql_rows("SELECT x, s FROM loose ORDER BY x") == [{"x": 2, "s": "u"}]


def test_a_failed_statement_inside_a_transaction_stages_nothing(db):
    db.sql_rows("BEGIN")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (10, 'new', 100)")
    db.sql_rows("SAVEPOINT s")
    assert "cannot be stored" in error_of(db, "UPDATE items SET n = name WHERE id >= 3")
    db.sql_rows("ROLLBACK TO SAVEPOINT s")
    db.sql_rows("COMMIT")
    assert db.sql_rows("SELECT n FROM items WHERE id IN (3, 10) ORDER BY id") == [{"n": 30}, {"n": 100}]


def test_updates_commit_as_updates_of_the_row(db):
    before = db.sql_rows("SELECT id, n FROM items ORDER BY id")
    db.sql_rows("UPDATE items SET n = 77 WHERE id = 3")
    reader = db.begin()
    rows = reader.select_py("items")
    reader.rollback()
    assert sorted(row["id"] for row in rows) == [row["id"] for row in before]
    assert len(rows) == 5
    assert [row["n"] for row in rows if row["id"] == 3] == [77]


def test_truncate(db):
    db.sql_rows("INSERT INTO a VALUES (1), (2), (3)")
    db.sql_rows("INSERT INTO b VALUES (1), (2), (3), (4)")
    db.sql_rows("TRUNCATE a, b")
    assert db.sql_rows("SELECT count(*) AS c FROM a") == [{"c": 0}]
    assert "table nosuch not found" in error_of(db, "TRUNCATE nosuch")
    assert "table nosuch not found" in error_of(db, "TRUNCATE items, nosuch")
    assert len(ids(db)) == 5
    db.sql_rows("TRUNCATE TABLE IF EXISTS nosuch")
    assert "only unqualified object names are supported: main.items" in error_of(db, "TRUNCATE main.items")
    db.sql_rows("BEGIN")
    db.sql_rows("TRUNCATE items")
    reader = db.begin()
    assert len(reader.select_py("items")) == 5
    reader.rollback()
    assert ids(db) == [1, 2, 3, 4, 5]  # queries in a transaction read committed rows
    db.sql_rows("DELETE FROM items")  # sees the staged truncate: nothing left to delete
    db.sql_rows("ROLLBACK")
    assert len(ids(db)) == 5
    db.sql_rows("BEGIN")
    db.sql_rows("TRUNCATE items RESTART IDENTITY CASCADE")
    db.sql_rows("COMMIT")
    assert ids(db) == []


@pytest.mark.parametrize("sql, message", [
    ("SELECT * FROM items WHERE id = 1 FOR UPDATE", "FOR UPDATE requires an open transaction (BEGIN)"),
    ("SELECT * FROM items, a FOR UPDATE", "FOR UPDATE currently supports a single base table"),
    ("SELECT 1 FOR UPDATE", "FOR UPDATE currently supports a single base table"),
    ("SELECT id FROM items UNION SELECT id FROM a FOR UPDATE", "FOR UPDATE requires a simple SELECT"),
    ("SELECT * FROM (SELECT * FROM items) s FOR UPDATE", "FOR UPDATE requires a base table (not a subquery)"),
])
def test_for_update_refusals(db, sql, message):
    assert message in error_of(db, sql)


def test_for_update_and_for_share_return_the_rows(db):
    assert "FOR UPDATE requires an open transaction (BEGIN)" in error_of(db, "SELECT id FROM items FOR UPDATE")
    assert [r["id"] for r in db.sql_rows("SELECT id FROM items ORDER BY id FOR SHARE")] == [1, 2, 3, 4, 5]
    db.sql_rows("BEGIN")
    assert db.sql_rows("SELECT id FROM items WHERE id = 2 FOR UPDATE") == [{"id": 2}]
    assert db.sql_rows("SELECT id FROM items WHERE id = 3 FOR UPDATE") == [{"id": 3}]
    assert db.sql_rows('SELECT items.id FROM "items" JOIN a ON a.id = items.id FOR UPDATE') == []
    db.sql_rows("UPDATE items SET n = 1 WHERE id = 2")
    db.sql_rows("COMMIT")
    assert db.sql_rows("SELECT n FROM items WHERE id = 2") == [{"n": 1}]
    db.sql_rows("BEGIN")
    db.sql_rows("SELECT id FROM items FOR UPDATE")
    db.sql_rows("ROLLBACK")


def test_changes_of_staged_rows_keep_savepoints_and_spilled_stagings(db):
    db.sql_rows("BEGIN")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (10, 'x', 1), (11, 'y', 2)")
    db.sql_rows("SAVEPOINT s")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (12, 'z', 3)")
    db.sql_rows("UPDATE items SET n = 30 WHERE id = 12")
    db.sql_rows("DELETE FROM items WHERE id = 12")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (13, 'w', 4)")
    db.sql_rows("ROLLBACK TO SAVEPOINT s")
    db.sql_rows("SAVEPOINT t")
    db.sql_rows("UPDATE items SET n = 5 WHERE id = 10")  # staged before the savepoint
    db.sql_rows("ROLLBACK TO SAVEPOINT t")
    db.sql_rows("UPDATE items SET n = 20 WHERE id = 11")
    db.sql_rows("COMMIT")
    assert db.sql_rows("SELECT id, n FROM items WHERE id >= 10 ORDER BY id") == [{"id": 10, "n": 1},
                                                                                {"id": 11, "n": 20}]
    # Past 1,024 operations the staging lives in its spill file.
    db.sql_rows("BEGIN")
    values = ", ".join(f"({i}, 'r', {i})" for i in range(100, 1600))
    db.sql_rows(f"INSERT INTO items (id, name, n) VALUES {values}")
    db.sql_rows("DELETE FROM items WHERE id < 200 AND id >= 100")
    db.sql_rows("UPDATE items SET name = 'late' WHERE id >= 1590")
    db.sql_rows("DELETE FROM items WHERE id BETWEEN 1 AND 3")
    db.sql_rows("COMMIT")
    assert db.sql_rows("SELECT count(*) AS c FROM items WHERE id >= 100") == [{"c": 1400}]
    assert db.sql_rows("SELECT count(*) AS c FROM items WHERE name = 'late'") == [{"c": 10}]
    assert ids(db, "WHERE id < 100") == [4, 5, 10, 11]


def test_staged_rows_of_a_table_keyed_by_two_columns(db):
    db.sql_rows("INSERT INTO pairs VALUES (1, 'x', 1), (1, 'y', 2)")
    db.sql_rows("BEGIN")
    db.sql_rows("INSERT INTO pairs VALUES (2, 'x', 3), (2, 'y', 4)")
    db.sql_rows("UPDATE pairs SET v = 10 WHERE a = 2 AND b = 'y'")
    db.sql_rows("DELETE FROM pairs WHERE a = 1 AND b = 'x'")
    db.sql_rows("UPDATE pairs SET v = 20 WHERE a = 1")
    db.sql_rows("UPDATE pairs SET v = 30 WHERE a = 2 AND b = 'x'")
    db.sql_rows("COMMIT")
    assert db.sql_rows("SELECT a, b, v FROM pairs ORDER BY a, b") == [
        {"a": 1, "b": "y", "v": 20}, {"a": 2, "b": "x", "v": 30}, {"a": 2, "b": "y", "v": 10}]
    db.sql_rows("DELETE FROM pairs WHERE a = 2")
    assert db.sql_rows("SELECT a, b FROM pairs") == [{"a": 1, "b": "y"}]


def test_a_row_staged_before_a_live_savepoint_is_not_lost_by_a_rollback_to_it(db):
    db.sql_rows("BEGIN")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (10, 'x', 1)")
    db.sql_rows("SAVEPOINT s")
    # Editing the staged row in place would leave ROLLBACK TO s nothing to
    # bring back: the statement is refused and changes nothing.
    for statement in ["DELETE FROM items WHERE id = 10", "UPDATE items SET id = 20 WHERE id = 10"]:
        assert "staged before savepoint s" in error_of(db, statement)
        db.sql_rows("ROLLBACK TO SAVEPOINT s")
    db.sql_rows("COMMIT")
    assert ids(db, "WHERE id >= 10") == [10]
    # With the savepoint released, or taken after the row, the staged row
    # is changed as any other.
    db.sql_rows("BEGIN")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (11, 'y', 2)")
    db.sql_rows("SAVEPOINT s")
    db.sql_rows("RELEASE SAVEPOINT s")
    db.sql_rows("DELETE FROM items WHERE id = 11")
    db.sql_rows("SAVEPOINT t")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (12, 'z', 3)")
    db.sql_rows("DELETE FROM items WHERE id = 12")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (13, 'w', 4)")
    db.sql_rows("ROLLBACK TO SAVEPOINT t")
    db.sql_rows("INSERT INTO items (id, name, n) VALUES (14, 'v', 5)")
    db.sql_rows("COMMIT")
    assert ids(db, "WHERE id >= 10") == [10, 14]
