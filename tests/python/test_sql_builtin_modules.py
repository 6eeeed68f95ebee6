"""The built-in virtual-table modules through CREATE VIRTUAL TABLE ... USING <module>."""

import os

import pytest

import rerazuder_kit_py as rz
from conftest import USERS_SCHEMA


@pytest.fixture
def db(db_path):
    database = rz.Database.create(db_path, USERS_SCHEMA)
    yield database
    database.close()


def error_of(db, sql):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


def state_of(db_path, table):
    with open(os.path.join(db_path, "_vtab", table, "state.json"), "rb") as f:
        return f.read()


def test_kv_store_keeps_rows_in_its_state_and_refuses_a_taken_key(db, db_path):
    db.sql_rows("CREATE VIRTUAL TABLE kv USING kv_store")
    assert db.sql_rows("SELECT * FROM kv") == []
    db.sql_rows("INSERT INTO kv VALUES ('a', '1')")
    expected = b'[{"cells":[[1,{"Bytes":[97]}],[2,{"Bytes":[49]}]]}]'
    assert state_of(db_path, "kv") == expected
    assert "external table primary key conflict" in error_of(db, "INSERT INTO kv VALUES ('a', '2')")
    assert state_of(db_path, "kv") == expected
    assert "external table primary key conflict" in error_of(db, "INSERT INTO kv VALUES ('c', '1'), ('c', '2')")
    db.sql_rows("INSERT INTO kv (key) VALUES ('b')")
    assert db.sql_rows("SELECT key, value FROM kv ORDER BY key") == [
        {"key": "a", "value": "1"}, {"key": "b", "value": None}]
    # Filters are left to the engine, which must still apply them.
    assert db.sql_rows("SELECT value FROM kv WHERE key = 'a'") == [{"value": "1"}]


def test_kv_store_updates_and_deletes_rewrite_the_whole_state(db, db_path):
    db.sql_rows("CREATE VIRTUAL TABLE kv USING kv_store")
    db.sql_rows("INSERT INTO kv VALUES ('a', '1'), ('b', '2')")
    db.sql_rows("UPDATE kv SET value = 'z' WHERE key = 'b'")
    db.sql_rows("DELETE FROM kv WHERE key = 'a'")
    assert db.sql_rows("SELECT * FROM kv") == [{"key": "b", "value": "z"}]
    assert state_of(db_path, "kv") == b'[{"cells":[[1,{"Bytes":[98]}],[2,{"Bytes":[122]}]]}]'


def test_kv_store_refuses_arguments(db, db_path):
    assert "kv_store external table does not accept arguments" in error_of(
        db, "CREATE VIRTUAL TABLE kv USING kv_store(1)")
    assert not os.path.exists(os.path.join(db_path, "_vtab", "kv"))


M = 2**63 - 1


@pytest.mark.parametrize("args, values", [
    ("(1, 10, 2)", [1, 3, 5, 7, 9]),
    ("(10, 1, -3)", [10, 7, 4, 1]),
    ("(5)", [0, 1, 2, 3, 4, 5]),
    ("", []),
    ("(1, 10, -1)", []),
    # The end of the range reached by addition is never produced; as a start it is.
    (f"({M - 1}, {M})", [M - 1]),
    (f"({M}, {M})", [M]),
    (f"({-M}, {-M - 1}, -1)", [-M]),
])
def test_series_produces_its_range(db, args, values):
    db.sql_rows(f"CREATE VIRTUAL TABLE s USING series{args}")
    assert [row["value"] for row in db.sql_rows("SELECT * FROM s")] == values


@pytest.mark.parametrize("args, message", [
    ("(1, 2, 3, 4)", "series external table accepts at most three arguments"),
    ("(1, 2, 3, x)", "series module argument x must be an integer: invalid digit found in string"),
    ("(1.5)", "series module argument 1.5 must be an integer: invalid digit found in string"),
    ("(99999999999999999999)", "must be an integer: number too large to fit in target type"),
    ("(-99999999999999999999)", "must be an integer: number too small to fit in target type"),
    ("(1, 3, 0)", "series step must not be 0"),
])
def test_series_refuses_bad_arguments_at_create(db, db_path, args, message):
    assert message in error_of(db, f"CREATE VIRTUAL TABLE s USING series{args}")
    assert "table s not found" in error_of(db, "SELECT * FROM s")


def test_series_caps_what_it_collects_not_what_it_rejects(db):
    db.sql_rows("CREATE VIRTUAL TABLE full USING series(0, 999999)")
    assert db.sql_rows("SELECT count(*) AS n FROM full") == [{"n": 1000000}]
    db.sql_rows("CREATE VIRTUAL TABLE over USING series(0, 1000000)")
    assert "series output is capped at 1,000,000 rows" in error_of(db, "SELECT * FROM over")
    assert [r["value"] for r in db.sql_rows("SELECT value FROM over WHERE value < 10")] == list(range(10))


@pytest.mark.parametrize("where, values", [
    ("value = 5", [5]),
    ("value > 3 AND value < 8", [5, 7]),
    ("value = 5.0 OR value = 7", [5, 7]),
    ("value IN (1, 3)", [1, 3]),
    ("value <> 3 AND value >= 7", [7, 9]),
])
def test_series_filters_match_the_engine(db, where, values):
    db.sql_rows("CREATE VIRTUAL TABLE s USING series(1, 10, 2)")
    assert [r["value"] for r in db.sql_rows(f"SELECT value FROM s WHERE {where}")] == values


def test_series_is_read_only_and_keeps_its_bounds_hidden(db):
    db.sql_rows("CREATE VIRTUAL TABLE s USING series(1, 3)")
    assert "INSERT is not supported for external table s using module series (read-only)" in error_of(
        db, "INSERT INTO s VALUES (4)")
    assert db.sql_rows("SELECT * FROM s ORDER BY value DESC LIMIT 2") == [{"value": 3}, {"value": 2}]
    assert "column start not found" in error_of(db, "SELECT start FROM s")


def test_schema_tables_lists_live_tables_in_byte_order_and_follows_ddl(db):
    db.sql_rows("CREATE VIRTUAL TABLE st USING schema_tables")
    db.sql_rows("CREATE TABLE B (id BIGINT PRIMARY KEY)")
    db.sql_rows("CREATE TABLE ab (id BIGINT PRIMARY KEY, x INT)")
    db.sql_rows("CREATE VIRTUAL TABLE a USING series(1, 2)")
    rows = [r for r in db.sql_rows("SELECT * FROM st") if not r["name"].startswith("__")]
    assert [(r["name"], r["type"], r["module"], r["ncol"]) for r in rows] == [
        ("B", "table", None, 1),
        ("a", "external", "series", 4),  # hidden columns count
        ("ab", "table", None, 2),
        ("st", "external", "schema_tables", 6),
        ("users", "table", None, 2),
    ]
    assert {r["schema_name"] for r in rows} == {"main"}
    epochs = {r["name"]: r["created_epoch"] for r in rows}
    assert epochs["B"] < epochs["ab"] < epochs["a"]
    every = [r["name"] for r in db.sql_rows("SELECT name FROM st")]
    assert [r["name"] for r in db.sql_rows("SELECT name FROM st LIMIT 2")] == every[:2]
    db.sql_rows("DROP TABLE ab")
    assert "ab" not in [r["name"] for r in db.sql_rows("SELECT name FROM st")]


def test_schema_tables_refuses_arguments_and_writes(db):
    assert "schema_tables external table does not accept arguments" in error_of(
        db, "CREATE VIRTUAL TABLE st USING schema_tables(x)")
    db.sql_rows("CREATE VIRTUAL TABLE st USING schema_tables")
    assert "using module schema_tables (read-only)" in error_of(
        db, "INSERT INTO st VALUES ('main', 'x', 'table', 1, NULL, 1)")


JSON_COLUMNS = ["key", "value", "type", "atom", "id", "parent", "fullkey", "path"]


@pytest.mark.parametrize("module, count", [
    ("json_each", 3), ("jsonb_each", 3), ("json_tree", 5), ("jsonb_tree", 5)])
def test_json_modules_list_the_document_with_the_table_function_columns(db, module, count):
    db.sql_rows(f"""CREATE VIRTUAL TABLE j USING {module}('[1, 2, {{"a": 3}}]')""")
    rows = db.sql_rows("SELECT * FROM j")
    assert len(rows) == count
    assert list(rows[0].keys()) == JSON_COLUMNS
    assert rows == db.sql_rows(f"""SELECT * FROM {module}('[1, 2, {{"a": 3}}]')""")
    assert "column json not found" in error_of(db, "SELECT json FROM j")
    assert f"using module {module} (read-only)" in error_of(
        db, "INSERT INTO j (id) VALUES (9)")


def test_json_modules_take_a_root_path_and_leave_filters_to_the_engine(db):
    db.sql_rows("""CREATE VIRTUAL TABLE j USING json_each('{"a": {"b": 1, "c": 2}}', '$.a')""")
    assert db.sql_rows("SELECT key, fullkey FROM j WHERE key = 'c'") == [{"key": "c", "fullkey": "$.a.c"}]
    assert db.sql_rows("SELECT key FROM j LIMIT 1") == [{"key": "b"}]


@pytest.mark.parametrize("args, message", [
    ("", "json_tree external table requires one JSON argument and an optional root path"),
    ("('[1]', '$', 3)", "json_tree external table requires one JSON argument and an optional root path"),
    ("('[1')", "invalid JSON for json_tree"),
    ("('[1]', 'nope')", "invalid json_tree root path"),
])
def test_json_modules_refuse_bad_arguments_at_create(db, args, message):
    assert message in error_of(db, f"CREATE VIRTUAL TABLE j USING json_tree{args}")
    assert "table j not found" in error_of(db, "SELECT * FROM j")


def tree_bytes(path):
    total = 0
    for base, _dirs, files in os.walk(path):
        for name in files:
            entry = os.path.join(base, name)
            if not os.path.islink(entry):
                total += os.lstat(entry).st_size
    return total


def test_dbstat_reports_the_engine_figures_and_the_bytes_on_disk(db, db_path):
    db.sql_rows("INSERT INTO users VALUES (1, 'a'), (2, 'b'), (3, 'c')")
    db.sql_rows("DELETE FROM users WHERE id = 2")
    db.sql_rows("CREATE VIRTUAL TABLE kv USING kv_store")
    db.sql_rows("INSERT INTO kv VALUES ('k', 'v')")
    db.sql_rows("CREATE VIRTUAL TABLE s USING series(1, 3)")
    db.sql_rows("CREATE VIRTUAL TABLE d USING dbstat")
    rows = {(r["name"], r["type"]): r for r in db.sql_rows("SELECT * FROM d") if not r["name"].startswith("__")}
    users = rows[("users", "table")]
    assert users["rows"] == 2
    assert users["runs"] == db.table_run_count("users")
    assert users["memtable_rows"] == db.table_memtable_len("users")
    assert users["columns"] == 2
    every = db.sql_rows("SELECT type, storage_bytes FROM d")
    assert sum(r["storage_bytes"] for r in every if r["type"] == "table") == tree_bytes(
        os.path.join(db_path, "tables"))
    kv = rows[("kv", "external")]
    assert (kv["rows"], kv["runs"], kv["memtable_rows"], kv["columns"]) == (None, None, None, 2)
    assert kv["storage_bytes"] == len(state_of(db_path, "kv"))
    assert rows[("s", "external")]["storage_bytes"] == 0
    assert rows[("s", "external")]["columns"] == 4
    names = [name for name, _ in rows]
    assert names == sorted(names, key=lambda name: name.encode())
    assert "dbstat external table does not accept arguments" in error_of(
        db, "CREATE VIRTUAL TABLE e USING dbstat(x)")
    assert "using module dbstat (read-only)" in error_of(
        db, "INSERT INTO d VALUES ('x', 'table', 1, 1, 1, 1, 1)")


def test_dbstat_counts_a_link_in_a_table_directory_as_nothing(db, db_path, tmp_path):
    db.sql_rows("CREATE VIRTUAL TABLE kv USING kv_store")
    db.sql_rows("INSERT INTO kv VALUES ('k', 'v')")
    db.sql_rows("CREATE VIRTUAL TABLE d USING dbstat")
    before = db.sql_rows("SELECT storage_bytes FROM d WHERE name = 'kv'")
    big = tmp_path / "big"
    big.write_bytes(b"x" * 100000)
    os.symlink(big, os.path.join(db_path, "_vtab", "kv", "link"))
    assert db.sql_rows("SELECT storage_bytes FROM d WHERE name = 'kv'") == before


RECT_COLUMNS = "(id, min_x, max_x, min_y, max_y)"
QUERY_BOUNDS = "query_min_x = {} AND query_max_x = 20 AND query_min_y = 10 AND query_max_y = 20"


@pytest.fixture
def rects(db):
    db.sql_rows("CREATE VIRTUAL TABLE r USING rtree_rects")
    # Without a column list the values fill the visible columns only.
    db.sql_rows("INSERT INTO r VALUES (1, 0, 10, 0, 10), (2, 20, 30, 20, 30)")
    return db


@pytest.mark.parametrize("where, ids", [
    (QUERY_BOUNDS.format(10), [1, 2]),  # both touch the query rectangle at a corner
    (QUERY_BOUNDS.format(10.5), [2]),
    ("query_min_x = 5", [1, 2]),
    ("query_min_x = 11", [2]),
    ("query_min_x = 1 AND query_min_x = 25", [2]),  # the later bound wins
    ("query_max_x = 5 AND query_min_x = 6", [1]),  # each bound alone: max_x >= 6, min_x <= 5
    ("query_max_x = -1", []),
    ("query_min_x = 10 AND id = 2", [2]),
    ("id = 1", [1]),
])
def test_rtree_rects_answers_intersections_borders_included(rects, where, ids):
    assert [r["id"] for r in rects.sql_rows(f"SELECT id FROM r WHERE {where}")] == ids


def test_rtree_rects_keeps_unbounded_rows_hidden_and_never_stores_query_bounds(rects, db_path):
    rects.sql_rows(f"INSERT INTO r {RECT_COLUMNS} VALUES (3, NULL, 5, 0, 5), (4, 1, 2, 1, 2)")
    rects.sql_rows("INSERT INTO r (id, min_x, max_x, min_y, max_y, query_min_x) VALUES (5, 1, 2, 1, 2, 99)")
    rows = rects.sql_rows("SELECT * FROM r")
    assert [r["id"] for r in rows] == [1, 2, 4, 5]
    assert {r["query_min_x"] for r in rows} == {None}
    assert b"99" not in state_of(db_path, "r")
    rects.sql_rows("DELETE FROM r WHERE id = 3")
    assert b'[1,{"Int64":3}]' not in state_of(db_path, "r")
    assert "external table primary key conflict" in error_of(
        rects, f"INSERT INTO r {RECT_COLUMNS} VALUES (1, 0, 1, 0, 1)")
    assert "rtree_rects external table does not accept arguments" in error_of(
        rects, "CREATE VIRTUAL TABLE r2 USING rtree_rects(1)")
    assert [r["name"] for r in rects.sql_rows("PRAGMA index_list(r)")] == ["r_rtree_spatial"]


@pytest.fixture
def docs(db):
    db.sql_rows("CREATE VIRTUAL TABLE d USING fts_docs(tokenizer=unicode61, prefix_queries)")
    db.sql_rows("INSERT INTO d (doc_id, text) VALUES (1, 'Hello, World'), (2, 'world world peace'), "
                "(3, 'cat and dog'), (4, 'a cat alone'), (5, 'words of wordsmiths'), (6, NULL)")
    return db


@pytest.mark.parametrize("where, ids", [
    ("query = 'world'", [1, 2]),
    ("query = 'cat -dog'", [4]),
    ("query = 'peace OR alone'", [2, 4]),
    ("query = '\"world peace\"'", [2]),
    ("query = '\"peace world\"'", []),
    ("query = 'wor*'", [1, 2, 5]),
    ("query = 'cat' AND query = 'dog'", [3]),
    ("query = 'NOT world' AND doc_id > 3", [4, 5]),  # a row without text never matches
    ("d MATCH 'alone'", [4]),
    # An OR is no full-text condition: its query part compares with NULL.
    ("query = 'world' OR doc_id = 1", [1]),
    ("query = 'or'", []),
])
def test_fts_docs_answers_full_text_conditions(docs, where, ids):
    assert [r["doc_id"] for r in docs.sql_rows(f"SELECT doc_id FROM d WHERE {where}")] == ids


def test_fts_docs_match_is_rewritten_however_often_its_text_runs(docs):
    # A text run again takes a shorter road: its MATCH, written in it or
    # brought in by a view, is still a full-text condition every time.
    docs.sql_rows("CREATE VIEW alone AS SELECT doc_id FROM d WHERE d MATCH 'alone'")
    for sql in ["SELECT doc_id FROM d WHERE d MATCH 'alone'", "SELECT doc_id FROM alone"]:
        for _ in range(3):
            assert [r["doc_id"] for r in docs.sql_rows(sql)] == [4], sql


def test_fts_docs_ranks_marks_and_stores_only_documents(docs, db_path):
    rows = docs.sql_rows("SELECT doc_id, rank, snippet, highlight FROM d WHERE query = 'world'")
    assert rows == [
        {"doc_id": 1, "rank": 1.0, "snippet": "Hello [World]", "highlight": "Hello, <b>World</b>"},
        {"doc_id": 2, "rank": 2.0, "snippet": "[world] [world] peace", "highlight": "<b>world</b> <b>world</b> peace"}]
    assert [r["doc_id"] for r in docs.sql_rows("SELECT doc_id FROM d WHERE query = 'world' ORDER BY rank DESC")] == [2, 1]
    plain = docs.sql_rows("SELECT * FROM d WHERE doc_id = 1")
    assert plain == [{"doc_id": 1, "text": "Hello, World", "query": None, "rank": None, "snippet": None,
                      "highlight": None}]
    docs.sql_rows("INSERT INTO d (doc_id, text, rank, snippet) VALUES (7, 'later world', 5.5, 'kept?')")
    docs.sql_rows("UPDATE d SET text = 'new words' WHERE doc_id = 2")
    assert b"kept?" not in state_of(db_path, "d") and b"5.5" not in state_of(db_path, "d")
    assert [r["doc_id"] for r in docs.sql_rows("SELECT doc_id FROM d WHERE query = 'world'")] == [1, 7]
    assert "external table primary key conflict" in error_of(docs, "INSERT INTO d (doc_id, text) VALUES (1, 'x')")
    assert [r["name"] for r in docs.sql_rows("PRAGMA index_list(d)")] == ["d_fts_inverted"]
    assert [r["name"] for r in docs.sql_rows("PRAGMA index_info(d_fts_inverted)")] == ["text"]


@pytest.mark.parametrize("args, error", [
    ("tokenizer=Porter", 'fts_docs tokenizer "porter" is not supported'),
    ("min_token_len=0", "fts_docs min_token_len must be at least 1"),
    ("min_token_len=-1", 'fts_docs min_token_len "-1" must be an integer: invalid digit found in string'),
    ("stemming", 'fts_docs option "stemming" is not supported'),
])
def test_fts_docs_refuses_bad_arguments(db, db_path, args, error):
    assert error in error_of(db, f"CREATE VIRTUAL TABLE d USING fts_docs({args})")
    assert not os.path.exists(os.path.join(db_path, "_vtab", "d"))


def test_fts_docs_arguments_set_case_length_and_stop_words(db):
    db.sql_rows("CREATE VIRTUAL TABLE d USING fts_docs(MIN_TOKEN_LEN = 3, case_sensitive=1, stopwords=The|an)")
    db.sql_rows("INSERT INTO d (doc_id, text) VALUES (1, 'The cat'), (2, 'the Cat an ox')")
    for query, ids in [("the", [2]), ("The", []), ("cat", [1]), ("ox", []), ("an", [])]:
        assert [r["doc_id"] for r in db.sql_rows(f"SELECT doc_id FROM d WHERE query = '{query}'")] == ids, query
