"""The JSON SQL functions from Python: exact values of the number and object
forms, the scalar functions, the json_tree rows and their planning errors,
the EXPLAIN QUERY PLAN shape lines, and the depth, size and UTF-8 faults."""

import json

import pytest

import rerazuder_kit_py as rz
from conftest import column

SCHEMA = json.dumps({"tables": [
    {"id": 1, "name": "docs",
     "columns": [column(1, "id", "int64", True), column(2, "d", "text")],
     "primary_key": ["id"]},
]})


@pytest.fixture
def db(db_path):
    database = rz.Database.create(db_path, SCHEMA)
    database.sql_rows("INSERT INTO docs (id, d) VALUES (1, '{\"a\":1}'), (2, '[1,2]'), (3, 'not json')")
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
    ("SELECT json('1e16'), json('0.00001'), json('-0'), json('{\"b\":1,\"a\":2}'), json('{\"a\":1,\"a\":2}')",
     ["1e+16", "0.00001", "-0.0", '{"b":1,"a":2}', '{"a":2}']),
    ("SELECT json_extract('{\"a\":1}', '$.a[+0]'), json_extract('{\"a\":true}', '$.a'), "
     "json_extract('{\"a\":1.0}', '$.a'), json_extract('{\"a\":1}', '$.a', '$.b')",
     [None, "1", "1.0", "[1,null]"]),
    ("SELECT json_remove('{\"a\":1,\"b\":2,\"c\":3}', '$.a'), json_patch('{\"a\":1,\"b\":2,\"c\":3}', '{\"a\":9}')",
     ['{"c":3,"b":2}', '{"c":3,"b":2,"a":9}']),
    ("SELECT json_array('[1]'), json('abc'), json_valid(NULL), json_error_position('[1,x]')",
     ['["[1]"]', None, 0, 4]),
    ("SELECT json_set('{}', '$.a'), json_set('{}', '$.a', 1, NULL, 2), json_set(NULL, '$.a', 1)",
     [None, None, None]),
    ("SELECT jsonb_extract('{\"a\":[1]}', '$.a'), json_extract('{\"a\":[1]}', '$.a')", ["[1]", "[1]"]),
    ("SELECT json_pretty('{\"a\":[1,2],\"b\":{}}')", ['{\n  "a": [\n    1,\n    2\n  ],\n  "b": {}\n}']),
])
def test_json_answers(db, sql, expected):
    assert one(db, sql) == expected


def test_json_over_rows(db):
    # A key step that meets an array makes it an object.
    rows = db.sql_rows("SELECT id, json_valid(d) AS v, json_type(d) AS t, json_set(d, '$.z', 1) AS s "
                       "FROM docs ORDER BY id")
    assert [list(r.values()) for r in rows] == [
        [1, 1, "object", '{"a":1,"z":1}'], [2, 1, "array", '{"z":1}'], [3, 0, None, None]]


def test_json_tree_rows(db):
    rows = db.sql_rows("SELECT key, fullkey, path, id, parent FROM json_tree('{\"a\":{\"b\":[7]}}')")
    assert [list(r.values()) for r in rows] == [
        [None, "$", "$", 0, None], ["a", "$.a", "$", 1, 0], ["b", "$.a.b", "$.a", 2, 1],
        ["0", "$.a.b[0]", "$.a.b", 3, 2]]
    assert "invalid json_each root path" in error_of(db, "SELECT * FROM json_each('[1]', 'a')")
    assert "json_each arguments must be string literals" in error_of(db, "SELECT * FROM docs, json_each(docs.d)")


@pytest.mark.parametrize("sql, lines", [
    ("SELECT DISTINCT id FROM docs GROUP BY id ORDER BY id",
     ["SCAN docs", "USE TEMP B-TREE FOR DISTINCT", "USE TEMP B-TREE FOR GROUP BY", "USE TEMP B-TREE FOR ORDER BY"]),
    ("SELECT id FROM docs UNION ALL SELECT id FROM docs ORDER BY id",
     ["COMPOUND QUERY UNION", "SCAN docs", "SCAN docs"]),
    ("SELECT id FROM docs UNION SELECT id FROM docs AS e EXCEPT SELECT id FROM docs AS f",
     ["COMPOUND QUERY EXCEPT", "SCAN docs", "SCAN e", "SCAN f"]),
    ("SELECT id FROM docs UNION (SELECT DISTINCT id FROM docs AS e ORDER BY id)",
     ["COMPOUND QUERY UNION", "SCAN docs", "SCAN e", "USE TEMP B-TREE FOR DISTINCT",
      "USE TEMP B-TREE FOR ORDER BY"]),
    ("VALUES (1), (2)", []),
    ("SELECT id FROM docs MINUS SELECT id FROM docs AS e", ["COMPOUND QUERY", "SCAN docs", "SCAN e"]),
])
def test_explain_query_plan_shape_lines(db, sql, lines):
    details = [row["detail"] for row in db.sql_rows("EXPLAIN QUERY PLAN " + sql)]
    assert [d for d in details if not d.startswith("SQLITE ")] == lines


def test_deep_documents_give_null_and_never_crash(db):
    assert one(db, "SELECT json('" + "[" * 100000 + "'), json_valid('" + "[" * 100000 + "')") == [None, 0]
    assert one(db, "SELECT json('" + "[" * 127 + "]" * 127 + "') IS NOT NULL") == [True]
    assert one(db, "SELECT json('" + "[" * 128 + "]" * 128 + "')") == [None]
    deep_path = "$" + ".a" * 128
    assert one(db, f"SELECT json_set('{{}}', '{deep_path}', 1)") == [None]
    rows = db.sql_rows("SELECT id FROM json_tree('" + "[" * 127 + "]" * 127 + "')")
    assert len(rows) == 127
    assert "invalid JSON for json_tree" in error_of(db, "SELECT * FROM json_tree('" + "[" * 128 + "]" * 128 + "')")


def test_growing_results_stop_at_the_statement_byte_limit(db):
    # 600 KB of text whose pretty form indents each element 254 spaces deep.
    deep = "[" * 127 + ",".join(["1"] * 300_000) + "]" * 127
    assert "SQL function result bytes" in error_of(db, f"SELECT json_pretty('{deep}')")


def test_invalid_utf8_and_lone_surrogates_never_reach_a_text_column(db):
    assert one(db, "SELECT json_quote(CAST(x'61ff62' AS TEXT)), json(CAST(x'22ff22' AS TEXT))") == [
        '"a\ufffdb"', '"\ufffd"']
    assert one(db, "SELECT json('\"\\ud800\"'), json_valid('\"\\ud800\"')") == [None, 0]


def test_more_than_126_arguments_are_refused(db):
    pairs = ", ".join(f"'k{n}', {n}" for n in range(64))
    assert "exceeds the SQL limit of 126" in error_of(db, f"SELECT json_object({pairs})")
