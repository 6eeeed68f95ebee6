"""A thousand succeeding and failing calls per entry leave the reference
counts of their arguments unchanged."""
import sys

import pytest

import rerazuder_kit_py as rz

ROUNDS = 1000


def counts(values):
    return [sys.getrefcount(value) for value in values]


def repeat(call, args, kwargs=None, rounds=ROUNDS):
    kwargs = kwargs or {}
    watched = list(args) + list(kwargs.values())
    before = counts(watched)
    for _ in range(rounds):
        try:
            call(*args, **kwargs)
        except (Exception,):
            pass
    assert counts(watched) == before


def test_key_encoders_keep_counts():
    good = '[{"int":1},{"text":"x"}]'
    bad = '[{"int":1.5}]'
    malformed = "[{"
    for text in (good, bad, malformed):
        repeat(rz.encode_pk, (text,))
        repeat(rz.encode_pk, (), {"components_json": text})
        repeat(rz.encode_unique_key, (7, "c", text))
        repeat(rz.encode_row_guard_key, ("t", text))
    repeat(rz.encode_unique_key, (-1, "c", good))
    repeat(rz.encode_pk, (object(),))
    repeat(rz.encode_pk, (good, "extra"))


def test_static_entries_keep_counts(tmp_path, schema_json):
    missing = str(tmp_path / "missing")
    repeat(rz.Database.open, (missing,))
    repeat(rz.Database.open, (), {"path": missing})
    repeat(rz.Database.open, (5,))
    repeat(rz.Database.create, (missing, "not json"))
    repeat(rz.Database.create, (missing + "\0", schema_json))
    repeat(rz.Database.open_encrypted_with_credentials, (missing, "p", "u", "w"))


def test_instance_entries_keep_counts(db_path, schema_json):
    db = rz.Database.create(db_path, schema_json)
    repeat(lambda: db.begin().commit(), ())
    repeat(db.migrate, ("[]",))
    repeat(db.migrate, ("[{",))
    repeat(rz.migrate, (db, "[]"))
    repeat(rz.migrate, (db, object()))
    txn = db.begin()
    repeat(db.migrate, ("[]",))
    txn.rollback()
    db.close()
    repeat(db.close, ())
    repeat(db.begin, ())
    repeat(rz.migrate, (db, "[]"))
    before = sys.getrefcount(db)
    for _ in range(ROUNDS):
        try:
            db.begin()
        except RuntimeError:
            pass
    assert sys.getrefcount(db) == before


def test_administration_entries_keep_counts(db_path):
    from conftest import ITEMS_SCHEMA
    db = rz.Database.create(db_path, ITEMS_SCHEMA)
    txn = db.begin()
    txn.insert_many_py("items", [{"id": i, "name": "x"} for i in range(3)])
    txn.commit()
    db.create_role("reader")
    keep = []

    def raising(rows):
        raise KeyError("stop")

    def callback(rows):
        keep.clear()
        keep.append(rows)

    repeat(db.grant_permission, ("reader", "all"))
    repeat(db.grant_permission, ("reader", "read"))
    # Each check hashes the password (about 70 ms): a reference kept per
    # call shows as plainly in fifty rounds.
    repeat(db.verify_user, ("nobody", "pw"), rounds=50)
    repeat(db.set_user_admin, ("nobody", 1))
    repeat(db.users, ())
    repeat(db.table_page_cache_stats, ("items",))
    repeat(db.check, ())
    repeat(db.compact_all, ())
    repeat(db.table_run_count, ("nope",))
    repeat(db.scan_batched, ("items", 7, callback))
    repeat(db.scan_batched, ("items", 7, raising))
    repeat(db.scan_batched, ("items", 7, 5))
    repeat(db.rows_at_epoch, ("items", 1))
    repeat(db.export_tsv, ("items",))
    repeat(db.approx_aggregate, ("items", "mean", None, 1.0))
    repeat(db.incremental_aggregate, ("items", "count", None, {"id": 1}))
    repeat(db.explain, ("items", {"id": 1}))
    repeat(db.explain, ("items", [1]))
    repeat(db.set_similarity, ("items", "name", ["x"], 2))
    db.close()


def test_sql_entries_keep_counts(items_db):
    db = items_db
    sql = "SELECT 1 AS x"
    repeat(db.sql_rows, (sql,))
    repeat(db.sql_rows, (), {"sql": sql, "max_output_rows": 12345, "timeout_ms": 60000})
    repeat(db.sql_rows, ("SELECT 1 AS x UNION ALL SELECT 2",), {"max_output_rows": 1})
    repeat(db.sql_rows, ("SELECT nope FROM nowhere",))
    repeat(db.sql_rows, (sql,), {"timeout_ms": 0})
    repeat(db.sql_rows, (sql,), {"query_id": "bad"})
    repeat(db.sql_rows, (object(),))
    repeat(db.sql_arrow, (sql,))
    repeat(db.sql_arrow, (sql,), {"max_output_bytes": 1})
    repeat(lambda text: db.start_sql(text).result(), (sql,))
    handle = db.start_sql(sql)
    for entry in (handle.cancel, handle.status, handle.result, lambda: handle.id):
        repeat(entry, ())
    before = sys.getrefcount(handle)
    for _ in range(ROUNDS):
        handle.id
        handle.status()
    assert sys.getrefcount(handle) == before
    db.close()
    repeat(db.sql_rows, (sql,))
    repeat(db.start_sql, (sql,))


def test_routine_schema_and_view_entries_keep_counts(db_path):
    import json
    from conftest import ITEMS_SCHEMA
    from test_database_procedures import ECHO
    from test_database_triggers import trigger_document
    db = rz.Database.create(db_path, ITEMS_SCHEMA)
    trigger = trigger_document()
    index = '{"name": "by_n", "columns": ["n"], "unique": false}'
    view = '{"name": "v", "sql": "SELECT 1 AS x"}'
    repeat(db.create_procedure, (ECHO,))
    repeat(db.create_procedure, ("{",))
    repeat(db.call_procedure, ("echo", '{"n": 1}'))
    repeat(db.call_procedure, ("echo", '{"n": [1]}'))
    repeat(db.call_procedure, (), {"name": "nope", "args_json": "{}"})
    repeat(db.drop_procedure, ("nope",))
    repeat(db.create_trigger, (trigger,))
    repeat(db.create_trigger, (5,))
    repeat(db.trigger, ("copy",))
    repeat(db.trigger, ("nope",))
    repeat(db.triggers, ())
    repeat(db.drop_trigger, ("nope",))
    policy = {"max_depth": 5, "recursive_triggers": True}
    repeat(db.set_trigger_config, (policy,))
    repeat(db.set_trigger_config, ({"max_depth": 0},))
    repeat(db.set_trigger_config, ({"max_depth": "5"},))
    repeat(db.set_trigger_config, ([],))
    repeat(db.trigger_config, ())
    repeat(db.set_recursive_triggers, (True,))
    repeat(db.start_create_index, ("items", index))
    repeat(db.start_replace_index, ("items", "old", index))
    repeat(db.start_create_index, ("items", "{"))
    repeat(db.index_build, (1,))
    repeat(db.index_build, (-1,))
    repeat(db.wait_index_build, (1,), {"timeout_ms": 0})
    repeat(db.cancel_index_build, (1,))
    repeat(db.resume_index_build, (1,))
    repeat(db.allocate_sequence, ("s",), {"count": 2})
    repeat(db.allocate_sequence, ("s", -1))
    repeat(db.reserve_auto_inc, ("items",))
    repeat(db.reserve_auto_inc, ("nope",))
    repeat(db.create_view, (view,))
    repeat(db.create_view, ('{"name": 1}',))
    repeat(db.drop_view, ("v",))
    schema = json.loads(ITEMS_SCHEMA)
    repeat(db.set_schema, (json.dumps(schema),))
    repeat(db.set_schema, ("[]",))
    txn = db.begin()
    repeat(db.set_schema, (ITEMS_SCHEMA,))
    txn.rollback()
    db.close()
    repeat(db.set_schema, (ITEMS_SCHEMA,))
    repeat(db.create_trigger, (trigger,))
    repeat(db.call_procedure, ("echo", "{}"))


def insert_many_py_rolled_back(db, batch):
    """Stages `batch` in a transaction of its own, then rolls it back."""
    txn = db.begin()
    try:
        txn.insert_many_py("items", batch)
    finally:
        txn.rollback()


def test_insert_many_py_keeps_counts_of_row_values(db_path):
    from conftest import ITEMS_SCHEMA
    db = rz.Database.create(db_path, ITEMS_SCHEMA)
    # Values made here, held by nothing else: a reference kept or dropped
    # too often shows in their counts.
    name, n, f = "".join(["na", "me"]), 10**12 + 1, float("1.25")
    rows = [{"id": 1, "name": name, "n": n, "f": f}, {"id": 2, "name": name, "n": n},
            {"id": 1, "name": name}, {"id": 3, "name": name, "n": n, "f": f}]

    before = counts([name, n, f])
    txn = db.begin()
    # Succeeding, failing at the third row, failing at the first (its key
    # staged before), and refused before any row is read.
    repeat(insert_many_py_rolled_back, (db, rows[:2]))
    repeat(insert_many_py_rolled_back, (db, rows))
    repeat(txn.insert_many_py, ("items", rows))
    repeat(txn.insert_many_py, ("nope", rows))
    txn.rollback()
    repeat(txn.insert_many_py, ("items", rows))
    assert counts([name, n, f]) == before
    db.close()


def test_a_large_insert_many_py_keeps_counts_of_row_values_and_keys(db_path):
    from conftest import ITEMS_SCHEMA
    db = rz.Database.create(db_path, ITEMS_SCHEMA)
    # A batch the kit hands to the engine in stretches, succeeding and
    # failing near its end, its rows naming keys and holding values made here.
    key, name, n, f = "".join(["i", "d"]), "".join(["na", "me"]), 10**12 + 1, float("1.25")
    rows = [{key: i, "name": name, "n": n, "f": f if i % 2 else None} for i in range(10_000)]
    failing = rows + [{key: 7, "name": name}]
    before = counts([key, name, n, f])
    repeat(insert_many_py_rolled_back, (db, rows), rounds=5)
    repeat(insert_many_py_rolled_back, (db, failing), rounds=5)
    assert counts([key, name, n, f]) == before
    db.close()


def test_insert_many_py_keeps_counts_of_row_keys(db_path):
    from conftest import ITEMS_SCHEMA
    db = rz.Database.create(db_path, ITEMS_SCHEMA)
    # Keys made here, held by nothing else, named by rows that change their
    # keys from one row to the next: each set of keys read once for the rows
    # that share it is let go once too.
    key, name = "".join(["i", "d"]), "".join(["na", "me"])
    rows = [{key: 1, name: "a"}, {key: 2, name: "b"}, {name: "c", key: 3}, {key: 4}, {key: 5, name: "e", "n": 5}]

    before = counts([key, name])
    # Succeeding; failing at a row staged before (the rows after it never
    # made); and read no further than a row whose value runs code.
    repeat(insert_many_py_rolled_back, (db, rows))
    repeat(insert_many_py_rolled_back, (db, rows + [{key: 1, name: "again"}, {name: "z", key: 9}],))
    repeat(insert_many_py_rolled_back, (db, rows[:3] + [{key: 6, name: Named()}, {key: 7}],))
    assert counts([key, name]) == before
    db.close()


class Named:
    """A value that is no plain str: its row is read as one that may run code."""

    def __str__(self):
        return "named"
