"""A column added by migration whose id in the caller's schema is not the
one the database gives it: the caller sets that schema again after each
open, and every value written to the column must come back under it
through get, select and SQL, before and after the reopen."""
import json

import pytest

import rerazuder_kit_py as rz
from conftest import column

D = rz.Database


def schema(columns):
    return json.dumps({"tables": [{"id": 1, "name": "t", "columns": columns, "primary_key": ["id"]}]})


BASE = [column(1, "id", "int64", True), column(2, "a", "text"), column(3, "b", "int64")]

# (name, the target columns, the migration's ops)
CASES = [
    ("next id", BASE + [column(4, "c", "text")], [{"add_column": {"table": "t", "column": "c"}}]),
    ("gap", BASE + [column(7, "c", "text")], [{"add_column": {"table": "t", "column": "c"}}]),
    ("dropped column's id", [BASE[0], BASE[2], column(2, "c", "text")],
     [{"drop_column": {"table": "t", "column": "a"}}, {"add_column": {"table": "t", "column": "c"}}]),
    ("two added, ids crossed", BASE + [column(7, "c", "text"), column(4, "d", "int64")],
     [{"add_column": {"table": "t", "column": "c"}}, {"add_column": {"table": "t", "column": "d"}}]),
    # A rename finds its column by id, beside an added one.
    ("renamed beside", [BASE[0], BASE[1], column(3, "bb", "int64"), column(7, "c", "text")],
     [{"alter_column": {"table": "t", "column": "b"}}, {"add_column": {"table": "t", "column": "c"}}]),
]


def write(db, rows, updates):
    txn = db.begin()
    for row in rows:
        txn.insert("t", json.dumps(row))
    for key, patch in updates:
        txn.update("t", json.dumps(key), json.dumps(patch))
    txn.commit()


def check(db, expected):
    names = sorted({name for row in expected for name in row})
    txn = db.begin()
    for row in expected:
        got = json.loads(txn.get_by_pk("t", json.dumps(row["id"])))
        assert {name: got.get(name) for name in names} == row
    selected = [json.loads(r) for r in txn.select("t", order="id")]
    txn.rollback()
    assert [{name: r.get(name) for name in names} for r in selected] == expected
    assert db.sql_rows(f"SELECT {', '.join(names)} FROM t ORDER BY id") == expected


@pytest.mark.parametrize("name, target, ops", CASES, ids=[c[0] for c in CASES])
def test_values_of_an_added_column_stay_under_it_across_a_reopen(db_path, name, target, ops):
    added = [c["name"] for c in target if c["name"] not in {b["name"] for b in BASE}]
    kept = [c["name"] for c in target if c["name"] not in added and c["name"] != "id"]

    def value(column_name, n):
        kind = next(c["storage_type"] for c in target if c["name"] == column_name)
        return f"{column_name}{n}" if kind == "text" else n * 10 + len(column_name)

    db = D.create(db_path, schema(BASE))
    write(db, [{"id": 1, "a": "a1", "b": 11}], [])
    db.set_schema(schema(target))
    db.migrate(json.dumps([{"version": 1, "name": "add", "ops": ops}]))
    # The row from before the migration gets the new columns by update.
    write(db, [{"id": 2, **{k: value(k, 2) for k in kept + added}}],
          [({"id": 1}, {k: value(k, 1) for k in added})])
    expected = [{"id": n, **{k: value(k, n) for k in kept + added}} for n in (1, 2)]
    check(db, expected)
    db.close()

    db = D.open(db_path)
    db.set_schema(schema(target))
    check(db, expected)
    write(db, [{"id": 3, **{k: value(k, 3) for k in kept + added}}],
          [({"id": 2}, {k: value(k, 4) for k in added})])
    expected[1].update({k: value(k, 4) for k in added})
    expected.append({"id": 3, **{k: value(k, 3) for k in kept + added}})
    check(db, expected)
    db.close()

    db = D.open(db_path)
    db.set_schema(schema(target))
    check(db, expected)
    db.close()
