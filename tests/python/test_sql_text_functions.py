"""The text and pattern SQL functions from Python: full Unicode case
mapping, character counting over invalid UTF-8, the callable like() beside
the case-sensitive LIKE operator, Unicode regexp classes, and matchers
that stay linear on patterns that blow up a naive backtracker."""

import json

import pytest

import rerazuder_kit_py as rz
from conftest import column

SCHEMA = json.dumps({"tables": [
    {"id": 1, "name": "words",
     "columns": [column(1, "id", "int64", True), column(2, "s", "text")],
     "primary_key": ["id"]},
]})


@pytest.fixture
def db(db_path):
    database = rz.Database.create(db_path, SCHEMA)
    database.sql_rows("INSERT INTO words (id, s) VALUES (1, 'ΟΔΟΣ'), (2, 'straße'), (3, NULL)")
    yield database
    database.close()


def one(db, sql):
    rows = db.sql_rows(sql)
    assert len(rows) == 1
    return list(rows[0].values())


@pytest.mark.parametrize("sql, expected", [
    ("SELECT upper('straße'), lower('ΟΔΟΣ'), substr('abc', 0, 2), substr('abcdef', 2, -1)", ["STRASSE", "οδος", "ab", ""]),
    ("SELECT char(72, NULL, 105, -1, 55296, 1114112), char(4294967368)", ["Hi", "H"]),
    ("SELECT length('héllo'), octet_length('héllo'), instr('héllo', 'l'), length(X'0001')", [5, 6, 3, 2]),
    ("SELECT typeof(1.5), typeof(TRUE), typeof(NULL), typeof(X'00'), typeof('a')",
     ["real", "integer", "null", "blob", "text"]),
    ("SELECT concat_ws('-', 'a', NULL, 'b'), concat('a', NULL, 1), trim('  x  '), ltrim('abcba', 'ab')",
     ["a-b", "a1", "x", "cba"]),
    ("SELECT replace('aaa', 'aa', 'b'), substring('añb', 2, 1), unicode('€uro'), unicode('')", ["ba", "ñ", 8364, None]),
    ("SELECT length(CAST(X'FF61' AS TEXT)), substr('abc', -9223372036854775808, 9223372036854775807)", [2, "abc"]),
    ("SELECT like('a%', 'ABC'), like('é', 'É'), like('10\\%', '10%', '\\'), 'ABC' LIKE 'a%'", [1, 0, 1, False]),
    ("SELECT glob('[]]', ']'), glob('A*', 'abc'), regexp('(?i)B', 'abc'), regexp('(', 'abc'), regexp('\\d', '٣')",
     [1, 0, 1, 0, 1]),
])
def test_text_and_pattern_answers(db, sql, expected):
    assert one(db, sql) == expected


def test_text_functions_over_column_values(db):
    rows = db.sql_rows("SELECT id, lower(s) AS l, upper(s) AS u, length(s) AS n FROM words ORDER BY id")
    assert rows == [{"id": 1, "l": "οδος", "u": "ΟΔΟΣ", "n": 4},
                    {"id": 2, "l": "straße", "u": "STRASSE", "n": 6},
                    {"id": 3, "l": None, "u": None, "n": None}]


def test_explicit_like_and_the_operator_in_one_filter(db):
    rows = db.sql_rows("SELECT id FROM words WHERE like('STR%', s) = 1 AND NOT s LIKE 'STR%' ORDER BY id")
    assert rows == [{"id": 2}]


@pytest.mark.parametrize("sql", [
    "SELECT '{}' LIKE '{}'".format("a" * 10000, "%a" * 50 + "%b"),
    "SELECT '{}' GLOB '{}'".format("a" * 10000, "*a" * 50 + "*b"),
    "SELECT regexp('(a*)*b', '{}')".format("a" * 10000),
])
def test_pathological_patterns_answer_false(db, sql):
    assert one(db, sql) in ([False], [0])
