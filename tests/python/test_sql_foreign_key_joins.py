"""Joins of a child table to its parent over a declared foreign key, which
the SQL layer answers from the tables' indexes where it can: through
sql_rows they give the rows SQLite gives over the same data."""
import json
import sqlite3

import pytest

import rerazuder_kit_py as rz
from conftest import column

SCHEMA = json.dumps({"tables": [
    {"id": 1, "name": "p",
     "columns": [column(1, "id", "int64", True), column(2, "region", "text"), column(3, "name", "text")],
     "primary_key": ["id"],
     "indexes": [{"name": "p_region", "columns": ["region"], "unique": False, "kind": "bitmap"}]},
    {"id": 2, "name": "c",
     "columns": [column(1, "id", "int64", True), column(2, "p_id", "int64"), column(3, "qty", "int64"),
                 column(4, "f", "float64")],
     "primary_key": ["id"],
     "indexes": [{"name": "c_p_id", "columns": ["p_id"], "unique": False, "kind": "bitmap"}],
     "foreign_keys": [{"name": "c_p", "columns": ["p_id"], "references_table": "p",
                       "references_columns": ["id"], "on_delete": "restrict"}]},
]})

REGIONS = ["eu", "us", "eu", "asia", "us"]
PARENTS = [{"id": i + 1, "region": r, "name": f"n{i + 1}"} for i, r in enumerate(REGIONS)]
CHILDREN = [{"id": i, "p_id": None if i % 9 == 0 else 1 + i % 5, "qty": None if i % 7 == 0 else (i * 13) % 40,
             "f": 0.5 * i} for i in range(1, 41)]

STATEMENTS = [
    "SELECT count(*) FROM c JOIN p ON c.p_id = p.id",
    "SELECT count(*), sum(c.qty) FROM c JOIN p ON c.p_id = p.id WHERE p.region = 'eu'",
    "SELECT sum(c.f), min(c.qty), max(c.qty) FROM p JOIN c ON p.id = c.p_id WHERE c.qty > 10",
    "SELECT c.id, p.name, c.qty FROM c JOIN p ON c.p_id = p.id WHERE p.region = 'us' ORDER BY c.id DESC LIMIT 5",
    "SELECT p.name, c.id FROM c JOIN p ON c.p_id = p.id ORDER BY c.id LIMIT 4 OFFSET 3",
    # Child rows kept by a subquery over the parent, or by its negation.
    "SELECT * FROM c WHERE c.p_id IN (SELECT id FROM p WHERE region = 'eu') ORDER BY c.id",
    "SELECT count(*), sum(c.qty) FROM c WHERE EXISTS (SELECT 1 FROM p WHERE p.id = c.p_id AND p.region = 'us')",
    "SELECT * FROM c WHERE NOT EXISTS (SELECT 1 FROM p WHERE p.id = c.p_id AND p.region = 'eu') ORDER BY c.id",
    # Declined by the short cut (a left join keeps children without a parent;
    # NOT IN over a NULL key is NULL, so that row is not kept).
    "SELECT c.id AS cid, p.id AS pid FROM c LEFT JOIN p ON c.p_id = p.id ORDER BY c.id",
    "SELECT * FROM c WHERE c.p_id NOT IN (SELECT id FROM p WHERE region = 'eu') ORDER BY c.id",
]


@pytest.fixture(scope="module")
def databases(tmp_path_factory):
    db = rz.Database.create(str(tmp_path_factory.mktemp("fk") / "db"), SCHEMA)
    txn = db.begin()
    txn.insert_many_py("p", PARENTS)
    txn.insert_many_py("c", CHILDREN)
    txn.commit()
    oracle = sqlite3.connect(":memory:")
    oracle.execute("CREATE TABLE p(id INTEGER PRIMARY KEY, region TEXT, name TEXT)")
    oracle.execute("CREATE TABLE c(id INTEGER PRIMARY KEY, p_id INTEGER, qty INTEGER, f REAL)")
    oracle.executemany("INSERT INTO p VALUES(:id, :region, :name)", PARENTS)
    oracle.executemany("INSERT INTO c VALUES(:id, :p_id, :qty, :f)", CHILDREN)
    yield db, oracle
    oracle.close()
    db.close()


@pytest.mark.parametrize("sql", STATEMENTS)
def test_foreign_key_joins_give_sqlites_rows(databases, sql):
    db, oracle = databases
    cursor = oracle.execute(sql)
    names = [d[0] for d in cursor.description]
    expected = [list(row) for row in cursor.fetchall()]
    rows = db.sql_rows(sql)
    assert [list(row.values()) for row in rows] == expected
    if rows:
        assert len(rows[0]) == len(names)
