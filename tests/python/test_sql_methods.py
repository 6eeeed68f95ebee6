"""Database.sql_rows, sql_arrow and start_sql: the option checks and their
order, result forms (rows as dicts, an Arrow IPC file read back by the
tests' own reader), the row and byte limits, query id conflicts, and the
interpreter lock let go while a statement waits."""
import json
import math
import os
import threading
import time

import pytest

import rerazuder_kit_py as rz
from arrow_file import read_arrow_file

D = rz.Database
DOC_ROWS = ("Run a SQL read/DDL/DML statement and return the result rows as a list\n"
            "of dicts (column name \u2192 value). Empty for DDL/DML. Writes through SQL\n"
            "bypass kit-level constraints \u2014 use the transactional API for those.")
DOC_ARROW = ("Run a SQL statement and return the result as raw Arrow IPC *file* bytes\n"
             "(decode with `pyarrow.ipc.open_file`). Empty for DDL/DML.")
SQL_SIGNATURE = "($self, sql, timeout_ms=None, query_id=None, max_output_rows=None, max_output_bytes=None)"

BAD_ID = "validation error: query id must be exactly 32 hexadecimal characters"
ZERO_LIMIT = "max_output_rows and max_output_bytes must be positive"


def rows_of(db, sql, **options):
    return db.sql_rows(sql, **options)


def arrow_rows_of(db, sql, **options):
    return read_arrow_file(db.sql_arrow(sql, **options))[1]


def started_rows_of(db, sql, **options):
    return db.start_sql(sql, **options).result()


# Every form gives the same rows for the same statement and options.
FORMS = [rows_of, arrow_rows_of, started_rows_of]
FORM_IDS = ["sql_rows", "sql_arrow", "start_sql"]


def fresh_id(n):
    return f"{n:032x}"


def sql_worker_running(query_id):
    """Whether a statement thread of `query_id` exists: the OS name of a
    statement's thread is "rks-" and the first 11 digits of its id."""
    wanted = "rks-" + query_id[:11]
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                if comm.read().strip() == wanted:
                    return True
        except OSError:
            pass
    return False


def holding_gate(db, sql):
    """A started statement that has run and now holds the session's gate
    until its result is taken."""
    handle = db.start_sql(sql)
    wait_until(lambda: handle.status()["state"] == "serializing")
    return handle


def wait_until(condition):
    for _ in range(20000):
        if condition():
            return
        time.sleep(0.001)
    raise AssertionError("condition never held")


@pytest.mark.parametrize("entry, doc", [(D.sql_rows, DOC_ROWS), (D.sql_arrow, DOC_ARROW), (D.start_sql, None)],
                         ids=FORM_IDS)
def test_signature_and_doc(entry, doc):
    assert entry.__text_signature__ == SQL_SIGNATURE
    assert entry.__doc__ == doc


@pytest.mark.parametrize("form", FORMS, ids=FORM_IDS)
def test_select_one(items_db, form):
    assert form(items_db, "SELECT 1 AS x") == [{"x": 1}]


@pytest.mark.parametrize("form", FORMS, ids=FORM_IDS)
def test_filtered_ordered_select_over_a_kit_table(seeded, form):
    rows = form(seeded, "SELECT id, name, f FROM items WHERE n >= 30 ORDER BY id DESC")
    assert rows == [{"id": 5, "name": "e", "f": 2.5}, {"id": 4, "name": "d", "f": 2.0},
                    {"id": 3, "name": "c", "f": 1.5}]


def test_cell_values_keep_their_python_types(items_db):
    rows = items_db.sql_rows("SELECT NULL AS n, true AS b, 1.5 AS f, -7 AS i, 't\u00e9xt' AS s")
    assert rows == [{"n": None, "b": True, "f": 1.5, "i": -7, "s": "t\u00e9xt"}]
    assert [type(v) for v in rows[0].values()] == [type(None), bool, float, int, str]


def test_many_rows_keep_each_cell_across_slices(items_db):
    # 700 rows cross several 256-row slices; every column has NULLs at its
    # own rows, so a cell taken from the wrong row or column shows. The
    # columns are read together, then each alone.
    columns = [("i", "i"), ("f", "CASE WHEN i % 3 = 0 THEN NULL ELSE i * 0.5 END"),
               ("s", "CASE WHEN i % 5 = 0 THEN NULL ELSE 'ré' || i END"),
               ("n", "CASE WHEN i % 7 = 0 THEN NULL ELSE -i END"),
               ("g", "CASE WHEN i % 4 = 0 THEN 1e308 * 10 ELSE i + 0.25 END"),
               ("h", "CASE WHEN i % 2 = 0 THEN x'0aff' END")]

    def sql(chosen):
        return ("WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < 699) SELECT "
                + ", ".join(f"{expression} AS {name}" for name, expression in chosen) + " FROM t")

    expected = [{"i": i, "f": None if i % 3 == 0 else i * 0.5, "s": None if i % 5 == 0 else f"ré{i}",
                 "n": None if i % 7 == 0 else -i, "g": None if i % 4 == 0 else i + 0.25,
                 "h": "0aff" if i % 2 == 0 else None} for i in range(700)]
    rows = items_db.sql_rows(sql(columns))
    assert rows == expected
    assert [list(row) for row in rows[:1]] == [["i", "f", "s", "n", "g", "h"]]
    assert {type(row["f"]) for row in rows} == {type(None), float}
    assert {type(row["n"]) for row in rows} == {type(None), int}
    for name, expression in columns:
        assert items_db.sql_rows(sql([(name, expression)])) == [{name: row[name]} for row in expected], name


def test_long_operator_chains_run(seeded):
    """Twenty additions and 87 ORs are far below the planner's depth limit;
    a chain past that limit is refused by the planner, by name."""
    total = seeded.sql_rows("SELECT " + " + ".join(["id"] * 20) + " AS s FROM items WHERE id = 3")
    assert total == [{"s": 60}]
    terms = " OR ".join([f"n = {10 * k}" for k in range(100, 186)] + ["name = 'b'"])
    assert len(terms.split(" OR ")) == 87
    assert seeded.sql_rows(f"SELECT id FROM items WHERE {terms} ORDER BY id") == [{"id": 2}]
    with pytest.raises(rz.StorageError) as caught:
        seeded.sql_rows("SELECT " + " + ".join(["id"] * 950) + " AS s FROM items")
    assert str(caught.value) == "storage error: the expression depth exceeds the SQL limit of 900"


def test_arrow_file_batches_hold_at_most_256_rows(items_db):
    txn = items_db.begin()
    txn.insert_many_py("items", [{"id": i, "name": f"r{i}", "n": i, "f": 0.0} for i in range(300)])
    txn.commit()
    names, rows, batches = read_arrow_file(items_db.sql_arrow("SELECT id, name FROM items ORDER BY id"))
    assert names == ["id", "name"]
    assert batches == [256, 44]
    assert rows == [{"id": i, "name": f"r{i}"} for i in range(300)]
    assert rows == items_db.sql_rows("SELECT id, name FROM items ORDER BY id")


# (options, exception class, message); each is refused before anything runs.
OPTION_ERRORS = [
    ({"timeout_ms": 0}, rz.ValidationError, "timeout_ms must be positive"),
    ({"timeout_ms": 0, "query_id": "x"}, rz.ValidationError, "timeout_ms must be positive"),
    ({"query_id": "a" * 31}, rz.ValidationError, BAD_ID),
    ({"query_id": "a" * 33}, rz.ValidationError, BAD_ID),
    ({"query_id": "g" * 32}, rz.ValidationError, BAD_ID),
    ({"query_id": "0" * 31 + "\u00e9"}, rz.ValidationError, BAD_ID),
    ({"max_output_rows": 0}, rz.ValidationError, ZERO_LIMIT),
    ({"max_output_bytes": 0}, rz.ValidationError, ZERO_LIMIT),
    ({"max_output_rows": 0, "max_output_bytes": 5}, rz.ValidationError, ZERO_LIMIT),
    ({"timeout_ms": -1}, OverflowError, "can't convert negative int to unsigned"),
    ({"max_output_rows": -1}, OverflowError, "can't convert negative int to unsigned"),
    ({"timeout_ms": 1.5}, TypeError, "'float' object cannot be interpreted as an integer"),
    ({"query_id": 5}, TypeError, "'int' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("method", ["sql_rows", "sql_arrow", "start_sql"])
@pytest.mark.parametrize("options, error, message", OPTION_ERRORS)
def test_option_errors(items_db, method, options, error, message):
    with pytest.raises(error) as raised:
        getattr(items_db, method)("SELECT 1 AS x", **options)
    assert str(raised.value) == message


@pytest.mark.parametrize("form", FORMS, ids=FORM_IDS)
@pytest.mark.parametrize("options", [
    {"timeout_ms": 1500},
    {"timeout_ms": 2 ** 40},
    {"max_output_rows": 2 ** 64 - 1, "max_output_bytes": 2 ** 64 - 1},
    {"timeout_ms": None, "query_id": None, "max_output_rows": None, "max_output_bytes": None},
])
def test_options_accepted(items_db, form, options):
    assert form(items_db, "SELECT 1 AS x", **options) == [{"x": 1}]


def test_refused_options_register_nothing(items_db):
    qid = fresh_id(0x5A)
    for options in ({"max_output_rows": 0}, {"max_output_bytes": 0}, {"timeout_ms": 0}):
        with pytest.raises(rz.ValidationError):
            items_db.sql_rows("SELECT 1 AS x", query_id=qid, **options)
    # The id was never registered, so it is still free.
    assert items_db.sql_rows("SELECT 1 AS x", query_id=qid) == [{"x": 1}]


def test_upper_case_query_id_reported_in_lower_case(items_db):
    handle = items_db.start_sql("SELECT 1 AS x", query_id="ABCDEF0123456789ABCDEF0123456789")
    assert handle.id == "abcdef0123456789abcdef0123456789"
    assert handle.status()["query_id"] == handle.id
    handle.result()


@pytest.mark.parametrize("form", FORMS, ids=FORM_IDS)
def test_reused_query_id_conflicts(items_db, form):
    qid = fresh_id(0xC0FFEE)
    assert form(items_db, "SELECT 1 AS x", query_id=qid) == [{"x": 1}]
    # Still retained after it finished.
    with pytest.raises(rz.QueryIdConflictError) as raised:
        form(items_db, "SELECT 1 AS x", query_id=qid.upper())
    assert raised.value.query_id == qid


def test_live_query_id_conflicts(items_db):
    qid = fresh_id(0xBEEF)
    handle = items_db.start_sql("SELECT 1 AS x", query_id=qid)
    with pytest.raises(rz.QueryIdConflictError):
        items_db.start_sql("SELECT 2 AS y", query_id=qid)
    assert handle.result() == [{"x": 1}]


FIVE_ROWS = "SELECT id FROM items ORDER BY id"


@pytest.mark.parametrize("form", FORMS, ids=FORM_IDS)
def test_row_limit(seeded, form):
    assert form(seeded, FIVE_ROWS, max_output_rows=5) == [{"id": i} for i in range(1, 6)]
    with pytest.raises(rz.ResultLimitExceededError) as raised:
        form(seeded, FIVE_ROWS, max_output_rows=4)
    assert "SQL result exceeds 4 rows or 67108864 bytes" in str(raised.value)
    assert raised.value.code == "RESULT_LIMIT_EXCEEDED"
    assert len(raised.value.query_id) == 32


# Rows are measured as compact JSON text with the commas between them:
# '{"x":1},{"x":2}' is 15 bytes.
@pytest.mark.parametrize("form", [rows_of, started_rows_of], ids=["sql_rows", "start_sql"])
def test_byte_limit_of_rows(items_db, form):
    sql = "SELECT 1 AS x UNION ALL SELECT 2"
    assert form(items_db, sql, max_output_bytes=15) == [{"x": 1}, {"x": 2}]
    with pytest.raises(rz.ResultLimitExceededError) as raised:
        form(items_db, sql, max_output_bytes=14)
    assert "SQL result exceeds 1000000 rows or 14 bytes" in str(raised.value)


# Columns of one name are one key, at the first one's place with the last
# one's value, and escaped or multi-byte texts count as their JSON text.
@pytest.mark.parametrize("form", [rows_of, started_rows_of], ids=["sql_rows", "start_sql"])
def test_rows_of_repeated_names_and_escaped_texts(items_db, form):
    sql = "SELECT 1 AS a, 'q\"\\\u00e9' AS b, 3 AS a, x'00ff' AS h, -0.0 AS z, 1e308 * 10 AS inf"
    row = {"a": 3, "b": 'q"\\\u00e9', "h": "00ff", "z": -0.0, "inf": None}
    size = len(json.dumps(row, separators=(",", ":"), ensure_ascii=False).encode())
    rows = form(items_db, sql, max_output_bytes=size)
    assert rows == [row]
    assert list(rows[0]) == ["a", "b", "h", "z", "inf"]
    assert math.copysign(1.0, rows[0]["z"]) == -1.0
    with pytest.raises(rz.ResultLimitExceededError):
        form(items_db, sql, max_output_bytes=size - 1)


def test_byte_limit_of_arrow_file_counts_every_byte(items_db):
    size = len(items_db.sql_arrow("SELECT 1 AS x"))
    assert len(items_db.sql_arrow("SELECT 1 AS x", max_output_bytes=size)) == size
    with pytest.raises(rz.ResultLimitExceededError) as raised:
        items_db.sql_arrow("SELECT 1 AS x", max_output_bytes=size - 1)
    assert f"SQL result exceeds 1000000 rows or {size - 1} bytes" in str(raised.value)


def test_a_failed_statement_leaves_the_session_usable(items_db):
    with pytest.raises(rz.StorageError):
        items_db.sql_rows("SELECT nope FROM nowhere")
    assert items_db.sql_rows("SELECT 1 AS x") == [{"x": 1}]


@pytest.mark.parametrize("call", [
    lambda db: db.sql_rows("SELECT 1 AS x"),
    lambda db: db.sql_arrow("SELECT 1 AS x"),
    lambda db: db.start_sql("SELECT 1 AS x"),
    lambda db: db.sql_rows("SELECT 1 AS x", timeout_ms=0),
    lambda db: db.start_sql("SELECT 1 AS x", query_id="bad"),
])
def test_closed_database(db_path, schema_json, call):
    db = D.create(db_path, schema_json)
    db.close()
    with pytest.raises(RuntimeError, match="^database already closed$"):
        call(db)
    # Argument conversion comes before the closed check.
    with pytest.raises(TypeError):
        db.sql_rows(5)


def test_started_result_blocks_same_thread_statement_at_once(items_db):
    first = holding_gate(items_db, "SELECT 1 AS x")
    with pytest.raises(rz.StorageError) as raised:
        items_db.sql_rows("SELECT 2 AS y")
    assert "whose result this thread has not taken" in str(raised.value)
    assert first.result() == [{"x": 1}]
    assert items_db.sql_rows("SELECT 2 AS y") == [{"y": 2}]


def test_waiting_statement_lets_other_threads_run(items_db):
    """A statement on another thread waits for the gate that a started
    result holds; meanwhile this thread runs, and close finds the handle
    borrowed."""
    first = holding_gate(items_db, "SELECT 1 AS x")
    qid = fresh_id(0x7E57)
    answers = {}

    def other():
        answers["rows"] = items_db.sql_rows("SELECT 2 AS y", query_id=qid)

    thread = threading.Thread(target=other)
    thread.start()
    wait_until(lambda: sql_worker_running(qid))
    assert thread.is_alive()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        items_db.close()
    # Shared calls still go through while the other thread waits.
    assert first.status()["state"] == "serializing"
    assert first.result() == [{"x": 1}]
    thread.join()
    assert answers["rows"] == [{"y": 2}]
    items_db.close()


# Texts the text layer rewrites or keeps out of the result cache, each run
# again and again and between the others: a text's run gives what its own
# text asks, whatever ran before it on the thread.
REPEATED_TEXTS = [
    ("SELECT max(3, 9, 4) AS m, min(3, 9, 4) AS l", [{"m": 9, "l": 3}]),
    ("SELECT   /* a note */ 1 AS x -- and a tail", [{"x": 1}]),
    ("SELECT 1 AS x", [{"x": 1}]),
    ("SELECT count(*) AS c, max(n) AS top FROM items", None),
]


def test_repeated_texts_keep_their_own_results(seeded):
    def expected(sql, rows):
        if rows is not None:
            return rows
        return [{"c": len(seeded.sql_rows("SELECT id FROM items")), "top": seeded.sql_rows(
            "SELECT n FROM items ORDER BY n DESC LIMIT 1")[0]["n"]}]

    order = [0, 0, 1, 1, 2, 0, 2, 2, 3, 3, 1, 3]
    for round_ in range(2):
        for at in order:
            sql, rows = REPEATED_TEXTS[at]
            assert seeded.sql_rows(sql) == expected(sql, rows), (round_, sql)
        # Newer rows: the counted text answers for them at its next run.
        txn = seeded.begin()
        txn.insert_many_py("items", [{"id": 10 + round_, "name": "z", "n": 500 + round_, "f": 0.5}])
        txn.commit()
        assert seeded.sql_rows(REPEATED_TEXTS[3][0]) == [{"c": 6 + round_, "top": 500 + round_}]


def test_a_repeated_volatile_text_is_run_each_time(items_db):
    # A volatile function's text is never answered from an earlier run.
    seen = {items_db.sql_rows("SELECT random() AS r")[0]["r"] for _ in range(4)}
    assert len(seen) > 1


# One database's calls one after another, each result's names unlike the
# last one's in some way: every row has its own result's keys in order,
# and a row changed by its caller changes nothing a later call returns.
SHAPE_CHANGES = [
    ("SELECT 1 AS a, 2 AS b", [("a", 1), ("b", 2)]),
    ("SELECT 1 AS a, 2 AS b", [("a", 1), ("b", 2)]),
    ("SELECT 3 AS a", [("a", 3)]),
    ("SELECT 4 AS a, 5 AS b, 6 AS c", [("a", 4), ("b", 5), ("c", 6)]),
    ("SELECT 7 AS b, 8 AS a", [("b", 7), ("a", 8)]),
    ("SELECT 9 AS a, 10 AS c", [("a", 9), ("c", 10)]),
    ("SELECT 11 AS a, 12 AS a, 13 AS c", [("a", 12), ("c", 13)]),
    ("SELECT 14 AS a, 15 AS b", [("a", 14), ("b", 15)]),
]


def test_rows_keep_their_own_results_names_call_after_call(items_db):
    for _ in range(2):
        for sql, pairs in SHAPE_CHANGES:
            rows = items_db.sql_rows(sql)
            assert [list(row.items()) for row in rows] == [pairs], sql
            rows[0]["added"] = 0
            rows[0].pop(pairs[0][0])
    assert items_db.sql_rows("SELECT 1 AS a, 2 AS b") == [{"a": 1, "b": 2}]
