"""SQL text extras from Python: WITH RECURSIVE evaluated by the router, AS OF
EPOCH over a historical table, the information_schema.tables catalog rows and
EXPLAIN QUERY PLAN's index searches, point and range reads by key."""
import pytest

import rerazuder_kit_py as rz

COUNT_TO_5 = "WITH RECURSIVE c(n) AS (SELECT 1 UNION{} SELECT n + 1 FROM c WHERE n < 5) SELECT n FROM c ORDER BY n"


def error_of(db, sql, **options):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql, **options)
    return str(caught.value)


@pytest.mark.parametrize("quantifier", [" ALL", ""])
def test_a_recursive_cte_counts_to_five(items_db, quantifier):
    assert items_db.sql_rows(COUNT_TO_5.format(quantifier)) == [{"n": i} for i in range(1, 6)]


def test_union_keeps_distinct_rows_and_stops_when_nothing_new_appears(items_db):
    # n % 3 cycles 1, 2, 0, 1, ...: UNION ends after three distinct values,
    # UNION ALL would need the iteration bound.
    sql = "WITH RECURSIVE c(n) AS (SELECT 1 UNION SELECT (n + 1) % 3 FROM c) SELECT n FROM c ORDER BY n"
    assert items_db.sql_rows(sql) == [{"n": 0}, {"n": 1}, {"n": 2}]


@pytest.mark.parametrize("sql, message", [
    ("WITH RECURSIVE c(n) AS (SELECT 1 EXCEPT SELECT n + 1 FROM c) SELECT n FROM c",
     "recursive CTE supports UNION only"),
    ("WITH RECURSIVE c(n) AS (SELECT 1 INTERSECT SELECT n FROM c) SELECT n FROM c",
     "recursive CTE supports UNION only"),
    ("WITH RECURSIVE c(n) AS (SELECT 1) SELECT n FROM c", "recursive CTE body must be a UNION set operation"),
    ("WITH RECURSIVE a(n) AS (SELECT 1 UNION ALL SELECT n FROM a), b AS (SELECT 2) SELECT n FROM a",
     "only a single recursive CTE is supported"),
    ("WITH RECURSIVE c(n) AS(SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5) SELECT n FROM c",
     "could not find 'AS (' in recursive CTE"),
    ("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5)",
     "recursive CTE requires an outer query"),
    ("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5) SELECT n FROM c; ;",
     None),
    # Off the router's road (a tab after RECURSIVE, or not at the start): the binder refuses.
    ("WITH RECURSIVE\tc(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5) SELECT n FROM c",
     "WITH RECURSIVE is not supported"),
    ("SELECT * FROM (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5) "
     "SELECT n FROM c) AS s", "WITH RECURSIVE is not supported"),
])
def test_recursive_cte_refusals(items_db, sql, message):
    if message is None:
        assert len(items_db.sql_rows(sql)) == 5
    else:
        assert message in error_of(items_db, sql)


def test_a_cte_name_hides_a_table_only_inside_its_statement(seeded):
    sql = "WITH RECURSIVE items(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM items WHERE n < 3) SELECT n FROM items"
    assert seeded.sql_rows(sql) == [{"n": 1}, {"n": 2}, {"n": 3}]
    assert seeded.sql_rows("SELECT id FROM items ORDER BY id") == [{"id": i} for i in range(1, 6)]
    # Also after the statement failed in its outer query.
    failing = "WITH RECURSIVE items(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM items WHERE n < 3) SELECT nope FROM items"
    assert "nope" in error_of(seeded, failing)
    assert seeded.sql_rows("SELECT count(*) AS k FROM items") == [{"k": 5}]
    # The recursive member reads the working table, not the table of that name.
    assert seeded.sql_rows("WITH RECURSIVE items(id) AS (SELECT 100 UNION ALL SELECT id + 1 FROM items "
                           "WHERE id < 101) SELECT id FROM items") == [{"id": 100}, {"id": 101}]


def test_the_iteration_bound_fails_instead_of_truncating(items_db):
    sql = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 20000) SELECT count(*) AS k FROM c"
    message = error_of(items_db, sql)
    assert "execution resource limit exceeded for recursive CTE iterations: requested 10001, limit 10000" in message
    # 10,000 recursive runs, the last one finding nothing, are within the bound.
    within = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 10000) SELECT count(*) AS k FROM c"
    assert items_db.sql_rows(within) == [{"k": 10000}]


def test_accumulated_rows_count_against_the_statement_byte_limit(items_db):
    # Each row doubles the text: the last row alone stays within the
    # statement's 64 MiB, the accumulated rows from 23 on do not.
    sql = ("WITH RECURSIVE c(n, s) AS (SELECT 1, 'aaaaaaaaaa' UNION ALL SELECT n + 1, s || s FROM c WHERE n < {}) "
           "SELECT count(*) AS k FROM c")
    assert items_db.sql_rows(sql.format(22)) == [{"k": 22}]
    assert "SQL collected Arrow memory limit exceeded (83892160 > 67108864 bytes)" in error_of(items_db, sql.format(23))


def test_an_empty_anchor_still_runs_the_outer_query(items_db):
    sql = "WITH RECURSIVE r(n) AS (SELECT 1 WHERE false UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT count(*) AS k FROM r"
    assert items_db.sql_rows(sql) == [{"k": 0}]


def test_a_null_anchor_column_takes_the_type_a_later_iteration_gives(items_db):
    sql = ("WITH RECURSIVE r(n, m) AS (SELECT 1, NULL UNION ALL SELECT n + 1, 'x' FROM r WHERE n < 3) "
           "SELECT n, m FROM r ORDER BY n")
    assert items_db.sql_rows(sql) == [{"n": 1, "m": None}, {"n": 2, "m": "x"}, {"n": 3, "m": "x"}]
    # Declared names of the wrong count leave the anchor's names.
    assert items_db.sql_rows("WITH RECURSIVE r(a, b) AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 2) "
                             "SELECT n FROM r") == [{"n": 1}, {"n": 2}]


def test_as_of_epoch_reads_the_table_as_it_was(seeded):
    seeded.set_history_retention_epochs(epochs=10)
    before = seeded.snapshot_epoch()
    seeded.sql_rows("UPDATE items SET name = 'z' WHERE id = 1")
    assert seeded.sql_rows("SELECT name FROM items WHERE id = 1") == [{"name": "z"}]
    for sql in (f"SELECT name FROM items AS OF EPOCH {before} WHERE id = 1",
                f"select name from items as of epoch {before} where id = 1",
                f"SELECT o.name FROM items AS OF EPOCH {before} o WHERE o.id = 1",
                f"SELECT o.name FROM items AS OF EPOCH {before} AS o WHERE o.id = 1",
                f"SELECT items.name FROM pairs RIGHT JOIN items AS OF EPOCH {before} ON items.id = pairs.a "
                f"WHERE items.id = 1"):
        assert seeded.sql_rows(sql) == [{"name": "a"}], sql
    # The historical table is gone after the statement; the clause in a
    # literal or comment is no clause.
    assert seeded.sql_rows(f"SELECT 'x AS OF EPOCH {before}' AS s") == [{"s": f"x AS OF EPOCH {before}"}]
    assert seeded.sql_rows(f"SELECT name FROM items /* FROM items AS OF EPOCH {before} */ WHERE id = 1") == [
        {"name": "z"}]
    assert seeded.sql_rows(f"SELECT name FROM items AS OF EPOCH {before} WHERE name <> 'FROM items AS OF EPOCH 1'"
                           " AND id = 1") == [{"name": "a"}]


@pytest.mark.parametrize("clause, message", [
    ("FROM items AS OF EPOCH 18446744073709551616", "AS OF epoch: number too large to fit in target type"),
    ("FROM items AS OF EPOCH 1 JOIN pairs AS OF EPOCH 1 ON true",
     "AS OF EPOCH currently supports one historical table per query"),
    ("FROM items AS OF EPOCH 1 AS  o", "AS OF EPOCH AS requires an alias"),
    ("FROM items AS OF EPOCH 1 AS , pairs", "AS OF EPOCH AS requires an alias"),
    ("FROM nothing_here AS OF EPOCH {current}", "nothing_here"),
])
def test_as_of_epoch_refusals(seeded, clause, message):
    assert message in error_of(seeded, "SELECT * " + clause.format(current=seeded.snapshot_epoch()))


def test_a_future_epoch_is_refused(seeded):
    current = seeded.snapshot_epoch()
    message = error_of(seeded, f"SELECT * FROM items AS OF EPOCH {current + 5}")
    assert f"epoch {current + 5} is in the future; current epoch is {current}" in message


def catalog_names(db, sql):
    return [(row["type"], row["name"], row["tbl_name"]) for row in db.sql_rows(sql) if not row["name"].startswith("__")]


def test_information_schema_tables_lists_tables_then_views(seeded):
    seeded.sql_rows("CREATE VIEW cheap AS SELECT id FROM items WHERE n < 30")
    assert catalog_names(seeded, "SELECT * FROM information_schema.tables") == [
        ("table", "items", "items"), ("table", "pairs", "pairs"), ("view", "cheap", "cheap")]
    rows = seeded.sql_rows("SELECT * FROM information_schema.tables WHERE name = 'items'")
    assert rows == [{"type": "table", "name": "items", "tbl_name": "items", "rootpage": 0, "sql": None}]
    # The statement's projection, WHERE and ORDER BY apply.
    assert seeded.sql_rows("SELECT name FROM INFORMATION_SCHEMA.TABLES WHERE type = 'view'") == [{"name": "cheap"}]
    assert seeded.sql_rows("SELECT count(*) AS k FROM (SELECT name FROM information_schema.tables "
                           "WHERE type = 'table' AND name NOT LIKE '\\_\\_%' ESCAPE '\\') AS t") == [{"k": 2}]
    assert seeded.sql_rows("SELECT items.name FROM items JOIN information_schema.tables t ON t.name = 'items' "
                           "WHERE id = 1") == [{"name": "a"}]


def test_a_mention_outside_from_is_no_catalog_read(seeded):
    seeded.sql_rows("INSERT INTO items (id, name) VALUES (9, 'see information_schema.tables here')")
    assert seeded.sql_rows("SELECT id FROM items WHERE name LIKE '%information_schema.tables%'") == [{"id": 9}]
    assert seeded.sql_rows("SELECT 'information_schema.tables' AS s") == [{"s": "information_schema.tables"}]


def test_explain_query_plan_names_the_index_search(seeded):
    details = [row["detail"] for row in seeded.sql_rows("EXPLAIN QUERY PLAN SELECT * FROM items AS x WHERE id = 3")]
    assert details[0] == "SEARCH x USING TERVANE INDEX"
    details = [row["detail"] for row in seeded.sql_rows(
        "EXPLAIN QUERY PLAN SELECT DISTINCT name FROM items GROUP BY name ORDER BY name")]
    assert details[:4] == ["SCAN items", "USE TEMP B-TREE FOR DISTINCT", "USE TEMP B-TREE FOR GROUP BY",
                           "USE TEMP B-TREE FOR ORDER BY"]
    details = [row["detail"] for row in seeded.sql_rows(
        "EXPLAIN QUERY PLAN SELECT id FROM items UNION SELECT a FROM pairs")]
    assert details[:3] == ["COMPOUND QUERY UNION", "SCAN items", "SCAN pairs"]
    details = [row["detail"] for row in seeded.sql_rows("EXPLAIN QUERY PLAN SELECT * FROM (SELECT id FROM items) s")]
    assert details[0] == "SCAN SUBQUERY"


def test_a_principal_sees_only_the_tables_it_may_read(db_path):
    import json
    from conftest import column
    schema = json.dumps({"tables": [
        {"id": 1, "name": "Orders", "columns": [column(1, "id", "int64", True), column(2, "item", "text")],
         "primary_key": ["id"]},
        {"id": 2, "name": "open_notes", "columns": [column(1, "id", "int64", True)], "primary_key": ["id"]},
    ]})
    admin = rz.Database.create_with_credentials(db_path, schema, "admin", "admin-pw")
    txn = admin.begin()
    txn.insert_many_py("Orders", [{"id": 1, "item": "pen"}])
    txn.commit()
    admin.set_history_retention_epochs(epochs=10)
    epoch = admin.snapshot_epoch()
    admin.create_role("reader")
    admin.create_user("dave", "pw")
    admin.grant_role("dave", "reader")
    admin.grant_permission("reader", "SELECT:open_notes")
    assert ("table", "Orders", "Orders") in catalog_names(admin, "SELECT * FROM information_schema.tables")
    admin.close()
    dave = rz.Database.open_with_credentials(db_path, "dave", "pw")
    try:
        assert catalog_names(dave, "SELECT * FROM information_schema.tables") == [
            ("table", "open_notes", "open_notes")]
        # The historical road keeps the read rights of the current one.
        with pytest.raises(rz.PermissionDeniedError):
            dave.sql_rows(f"SELECT * FROM Orders AS OF EPOCH {epoch}")
        assert dave.sql_rows(f"SELECT count(*) AS k FROM open_notes AS OF EPOCH {epoch}") == [{"k": 0}]
    finally:
        dave.close()


@pytest.mark.parametrize("sql", [
    "SELECT * FROM items WHERE name MATCH 'word'",
    "SELECT * FROM items WHERE items MATCH 'word'",
    "SELECT * FROM items WHERE name NOT MATCH 'word'",
])
def test_a_match_on_no_full_text_table_is_refused(items_db, sql):
    assert "MATCH is not supported" in error_of(items_db, sql)


def test_a_match_in_a_literal_or_comment_is_no_operator(seeded):
    assert seeded.sql_rows("SELECT 'x MATCH y' AS s /* items MATCH 'z' */") == [{"s": "x MATCH y"}]


@pytest.mark.parametrize("sql, rows", [
    # A string literal compares with an integer key as its number.
    ("SELECT name FROM items WHERE id = '3'", [{"name": "c"}]),
    # An integer literal compares with a float column as a float.
    ("SELECT id FROM items WHERE id > 0 AND f = 1", [{"id": 2}]),
    ("SELECT id, n FROM items WHERE id >= 2 AND id < 4", [{"id": 2, "n": 20}, {"id": 3, "n": 30}]),
    ("SELECT * FROM items WHERE id = 9", []),
    ("SELECT name FROM items WHERE id = 1.0", [{"name": "a"}]),
])
def test_point_and_range_reads_by_key(seeded, sql, rows):
    assert seeded.sql_rows(sql) == rows


def test_a_point_read_sees_the_last_commit(seeded):
    assert seeded.sql_rows("SELECT name FROM items WHERE id = 6") == []
    txn = seeded.begin()
    txn.insert_many_py("items", [{"id": 6, "name": "f", "n": 60, "f": 3.0}])
    txn.commit()
    assert seeded.sql_rows("SELECT name FROM items WHERE id = 6") == [{"name": "f"}]
