"""The numeric, mathematical, conditional and session SQL functions from
Python: our typing and NULL rules end to end, the planning refusals, and
the change counters, which are never answered from the result cache."""

import json
import math

import pytest

import rerazuder_kit_py as rz
from conftest import column

SCHEMA = json.dumps({"tables": [
    {"id": 1, "name": "items",
     "columns": [column(1, "id", "int64", True), column(2, "name", "text"), column(3, "n", "int64"),
                 column(4, "f", "float64")],
     "primary_key": ["id"]},
]})


@pytest.fixture
def db(db_path):
    database = rz.Database.create(db_path, SCHEMA)
    database.sql_rows("INSERT INTO items (id, name, n, f) VALUES (1, 'a', 10, 1.5), (2, 'b', NULL, -0.5), "
                      "(3, 'c', 30, -2.0)")
    yield database
    database.close()


def one(db, sql):
    rows = db.sql_rows(sql)
    assert len(rows) == 1
    return list(rows[0].values())


def error_of(db, sql):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


@pytest.mark.parametrize("sql, expected", [
    ("SELECT power(2, 3), pow(2, 3)", [8.0, 8.0]),
    ("SELECT if(1, 'a', 'b'), iif(1, 'a', 'b')", ["a", "a"]),
    ("SELECT round(' 42 '), abs('abc'), abs(TRUE), sign(TRUE)", [42.0, 0.0, 0.0, None]),
    ("SELECT round(2.5), round(1234.5678, -2), mod(5, 0), sqrt(-1)", [3.0, 1235.0, None, None]),
    ("SELECT degrees(pi()), radians(180), log(100), ceil(2)", [180.0, math.pi, 2.0, 2.0]),
    ("SELECT nullif(1, '1'), iif('abc', 'a', 'b'), coalesce(NULL, 2, 3), max('10', 9)", [None, "b", 2, "10"]),
    ("SELECT abs(-9223372036854775808), round(1.5, 4294967296), round(1.5, 309)", [None, 2.0, None]),
    ("SELECT rerazuder_version(), rerazuder_source_id()", ["0.64.14", "reridozoz-adadu 0.64.14 extended-sql-profile"]),
    ("SELECT rerazuder_compileoption_used('Mvcc'), rerazuder_compileoption_used(' WAL'), "
     "rerazuder_compileoption_get(0), rerazuder_offset(1)", [1, 0, "SQLITE_3", None]),
    ("SELECT likely(5), unlikely('x')", [5, "x"]),
])
def test_function_answers(db, sql, expected):
    assert one(db, sql) == expected


def test_functions_over_rows_keep_the_column_types(db):
    rows = db.sql_rows("SELECT id, abs(n) AS a, coalesce(n, 0) AS c, atanh(f / 4) AS h FROM items ORDER BY id")
    assert [(r["a"], r["c"]) for r in rows] == [(10, 10), (None, 0), (30, 30)]
    assert rows[0]["h"] == 0.5 * math.log1p((0.375 + 0.375) / (1.0 - 0.375))


@pytest.mark.parametrize("sql, message", [
    ("SELECT pi(1)", "pi expects no arguments"),
    ("SELECT abs()", "abs expects at least 1 argument"),
    ("SELECT load_extension('x')", "load_extension is disabled in RerazudER SQL sessions"),
    ("SELECT sqlite_version()", "function sqlite_version not found"),
    ("SELECT trunc(1.5)", "function trunc not found"),
    ("SELECT coalesce(n, 'x') AS c FROM items ORDER BY id", "result column c expects Int64, got TEXT"),
])
def test_refusals(db, sql, message):
    assert message in error_of(db, sql)


def test_counters_start_at_zero(db_path):
    database = rz.Database.create(db_path, SCHEMA)
    try:
        assert one(database, "SELECT changes(), total_changes(), last_insert_rowid()") == [0, 0, 0]
    finally:
        database.close()


@pytest.mark.parametrize("spelling", ["changes()", "CHANGES()", "\"changes\"()", "changes/**/()"])
def test_changes_is_never_a_cached_answer(db, spelling):
    db.sql_rows("UPDATE items SET n = 1 WHERE id <= 2")
    assert one(db, f"SELECT {spelling}") == [2]
    # Matches no row: nothing commits, the data version stays, and the
    # answer must still be the new count.
    db.sql_rows("UPDATE items SET n = 1 WHERE id = 99")
    assert one(db, f"SELECT {spelling}") == [0]


def test_volatile_spellings_are_run_each_time(db):
    # total_changes grows with each statement, however the call is spelt.
    for spelling in ["total_changes()", "\"total_changes\"()", "Total_Changes /* c */ ()"]:
        before = one(db, f"SELECT {spelling}")[0]
        db.sql_rows("UPDATE items SET n = 2 WHERE id = 3")
        assert one(db, f"SELECT {spelling}")[0] == before + 1
