"""Writes to a row another transaction changed after this one began: a
write-write conflict (retryable), at the call or at commit, and never a
missing row; "row not found" is left for a key no one holds."""
import json
import threading

import pytest

import rerazuder_kit_py as rz


def committed(db, table, row):
    txn = db.begin()
    txn.insert(table, json.dumps(row))
    txn.commit()


def stored(db, table, key):
    txn = db.begin()
    try:
        found = txn.get_by_pk(table, json.dumps(key))
        return None if found is None else json.loads(found)
    finally:
        txn.rollback()


# Per table: its key, a row holding that key, a patch. `items` writes take the
# engine's single-row road; `pairs` (two key columns) the kit's full road.
TABLES = {
    "items": (1, {"id": 1, "name": "old", "n": 1, "f": None}, {"n": 2}),
    "pairs": ({"a": 1, "b": "x"}, {"a": 1, "b": "x", "v": 1}, {"v": 2}),
}

# What the other transaction commits after this one began, on a key the
# table holds (or, for "insert", a key it did not hold when this one began).
OTHERS = {
    "update": lambda t, table, key, row, patch: t.update(table, json.dumps(key), json.dumps(patch)),
    "delete": lambda t, table, key, row, patch: t.delete(table, json.dumps(key)),
    "insert": lambda t, table, key, row, patch: t.insert(table, json.dumps(row)),
}

MINE = {
    "update": lambda t, table, key: t.update(table, json.dumps(key), '{}'),
    "delete": lambda t, table, key: t.delete(table, json.dumps(key)),
}


@pytest.mark.parametrize("table", sorted(TABLES))
@pytest.mark.parametrize("other", sorted(OTHERS))
@pytest.mark.parametrize("mine", sorted(MINE))
@pytest.mark.parametrize("other_commits_first", [True, False], ids=["before-call", "before-commit"])
def test_a_row_changed_after_the_snapshot_conflicts(items_db, table, other, mine, other_commits_first):
    key, row, patch = TABLES[table]
    if other != "insert":
        committed(items_db, table, row)
    txn = items_db.begin()
    # The snapshot is taken by the first read.
    assert (txn.get_by_pk(table, json.dumps(key)) is None) == (other == "insert")
    others = items_db.begin()
    OTHERS[other](others, table, key, row, patch)
    if other_commits_first:
        others.commit()
    elif other == "insert":
        # Until the other commits, no one holds the key.
        with pytest.raises(rz.IntegrityError, match=f"^integrity error: row not found in {table}$"):
            MINE[mine](txn, table, key)
        others.commit()
        txn.rollback()
        assert stored(items_db, table, key) == row
        return
    try:
        MINE[mine](txn, table, key)
        if not other_commits_first:
            others.commit()
        with pytest.raises(rz.ConflictError, match="^conflict: "):
            txn.commit()
    except rz.ConflictError as error:
        assert str(error).startswith("conflict: ")
    txn.rollback()
    # The first committer's write stands.
    expected = None if other == "delete" else dict(row, **patch) if other == "update" else row
    assert stored(items_db, table, key) == expected


@pytest.mark.parametrize("table", sorted(TABLES))
@pytest.mark.parametrize("mine", sorted(MINE))
def test_a_key_no_one_holds_is_not_found(items_db, table, mine):
    key, row, _ = TABLES[table]
    committed(items_db, table, row)
    # Deleted before this transaction began: absent at both ends.
    gone = items_db.begin()
    gone.delete(table, json.dumps(key))
    gone.commit()
    txn = items_db.begin()
    with pytest.raises(rz.IntegrityError, match=f"^integrity error: row not found in {table}$"):
        MINE[mine](txn, table, key)
    txn.rollback()
    # Deleted by this transaction itself.
    committed(items_db, table, row)
    txn = items_db.begin()
    txn.delete(table, json.dumps(key))
    with pytest.raises(rz.IntegrityError, match=f"^integrity error: row not found in {table}$"):
        MINE[mine](txn, table, key)
    txn.rollback()


def test_sixteen_threads_counting_with_retries_lose_no_increment(items_db):
    committed(items_db, "items", {"id": 1, "n": 0})
    acknowledged = [0] * 16
    unexpected = []

    def counter(slot):
        try:
            for _ in range(20):
                for _attempt in range(100000):
                    txn = items_db.begin()
                    try:
                        n = json.loads(txn.get_by_pk("items", "1"))["n"]
                        txn.update("items", "1", json.dumps({"n": n + 1}))
                        txn.commit()
                    except rz.ConflictError:
                        txn.rollback()
                        continue
                    acknowledged[slot] += 1
                    break
        except Exception as error:  # reported below with its thread
            unexpected.append((slot, repr(error)))

    threads = [threading.Thread(target=counter, args=(slot,)) for slot in range(16)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert unexpected == []
    assert sum(acknowledged) == 16 * 20
    assert stored(items_db, "items", 1)["n"] == sum(acknowledged)


# What another session does to the table after this transaction wrote it.
REPLACEMENTS = {
    "drop": ["DROP TABLE items"],
    "drop and create again": ["DROP TABLE items",
                              "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, f REAL)"],
    "add column": ["ALTER TABLE items ADD COLUMN extra INTEGER"],
}

WRITES = {
    "insert": lambda t: t.insert("items", json.dumps({"id": 2, "name": "new", "n": 2, "f": None})),
    "update": lambda t: t.update("items", json.dumps(1), json.dumps({"n": 5})),
    "delete": lambda t: t.delete("items", json.dumps(1)),
}


@pytest.mark.parametrize("replacement", sorted(REPLACEMENTS))
@pytest.mark.parametrize("write", sorted(WRITES))
def test_a_commit_to_a_table_replaced_since_names_it(items_db, replacement, write):
    committed(items_db, "items", {"id": 1, "name": "old", "n": 1, "f": None})
    txn = items_db.begin()
    WRITES[write](txn)
    for statement in REPLACEMENTS[replacement]:
        items_db.sql_rows(statement)
    with pytest.raises(rz.IntegrityError, match="table items was dropped or replaced after this transaction wrote it"):
        txn.commit()
    # Nothing of the refused transaction reached the table now named items.
    if replacement == "drop and create again":
        assert stored(items_db, "items", 1) is None
    if replacement == "add column":
        assert stored(items_db, "items", 1) == {"id": 1, "name": "old", "n": 1, "f": None}
    if replacement != "drop":
        assert stored(items_db, "items", 2) is None


def column(column_id, name, storage, primary_key=False):
    return {"id": column_id, "name": name, "storage_type": storage, "application_type": storage,
            "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False}


# A child whose row has a foreign key, a unique key and a check, each looked
# at by the commit before it applies the row.
CONSTRAINED = json.dumps({"tables": [
    {"id": 1, "name": "projects", "columns": [column(1, "id", "int64", True), column(2, "name", "text")],
     "primary_key": ["id"]},
    {"id": 2, "name": "issues",
     "columns": [column(1, "id", "int64", True), column(2, "project_id", "int64"), column(3, "code", "text"),
                 column(4, "priority", "int64")],
     "primary_key": ["id"],
     "foreign_keys": [{"name": "issues_project", "columns": ["project_id"], "references_table": "projects",
                       "references_columns": ["id"]}],
     "unique_constraints": [{"name": "issues_code", "columns": ["code"]}],
     "check_constraints": [{"name": "issues_priority_range", "expr": "priority >= 1 AND priority <= 5"}]},
]})


@pytest.mark.parametrize("write", ["insert", "update", "delete"])
def test_a_commit_to_a_constrained_table_dropped_since_names_it(db_path, write):
    db = rz.Database.create(db_path, CONSTRAINED)
    try:
        committed(db, "projects", {"id": 1, "name": "p"})
        committed(db, "issues", {"id": 1, "project_id": 1, "code": "A-1", "priority": 2})
        txn = db.begin()
        if write == "insert":
            txn.insert("issues", json.dumps({"id": 2, "project_id": 1, "code": "A-2", "priority": 3}))
        elif write == "update":
            txn.update("issues", json.dumps(1), json.dumps({"code": "A-3"}))
        else:
            txn.delete("issues", json.dumps(1))
        db.sql_rows("DROP TABLE issues")
        with pytest.raises(rz.IntegrityError,
                           match="table issues was dropped or replaced after this transaction wrote it"):
            txn.commit()
    finally:
        db.close()
