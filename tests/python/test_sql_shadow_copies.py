"""The Arrow copies an attached table's scans keep in its `_shadow`
directory: written by a full read of a single-run table, cleaned of stale
and temporary files, and never able to change what a query returns, however
damaged or large the file found there."""
import glob
import json
import os

import pytest

import rerazuder_kit_py as rz
from conftest import column

ROWS = [{"id": 1, "v": "o1"}, {"id": 2, "v": "o2"}, {"id": 3, "v": "o3"}]
_reads = iter(range(1000, 10**6))


def full():
    """A read of the whole table that reaches its scan: ordered (a plain
    one may be answered without it) and of a text not seen before (a text
    seen before may be answered from its earlier result)."""
    return f"SELECT id, v FROM sales_orders ORDER BY id LIMIT {next(_reads)}"


def schema(name):
    return json.dumps({"tables": [{
        "id": 1, "name": name,
        "columns": [column(1, "id", "int64", True), column(2, "v", "text")],
        "primary_key": ["id"],
    }]})


@pytest.fixture
def attached(tmp_path):
    other = str(tmp_path / "other")
    database = rz.Database.create(other, schema("orders"))
    database.sql_rows("INSERT INTO orders VALUES (1, 'o1'), (2, 'o2'), (3, 'o3')")
    database.close()  # its rows now lie in one run
    main = rz.Database.create(str(tmp_path / "main"), schema("items"))
    main.sql_rows(f"ATTACH '{other}' AS sales")
    yield main, other
    main.close()


def the_copy(root):
    copies = glob.glob(os.path.join(root, "tables", "*", "_shadow", "r-*.arrow"))
    assert len(copies) == 1, copies
    return copies[0]


def test_a_full_read_writes_the_copy_and_later_reads_give_the_same_rows(attached):
    db, other = attached
    assert db.sql_rows(full()) == ROWS
    copy = the_copy(other)
    assert os.path.getsize(copy) > 0
    assert db.sql_rows("SELECT v FROM sales_orders ORDER BY v DESC LIMIT 5") == [{"v": r["v"]} for r in reversed(ROWS)]
    assert db.sql_rows(full()) == ROWS
    assert db.sql_rows("SELECT * FROM sales_orders WHERE id = 2") == [ROWS[1]]


@pytest.mark.parametrize("content", [
    b"",
    b"ARROW1\0\0" + b"\xff" * 100 + b"ARROW1",
    "half",
    "oversized",
])
def test_a_damaged_or_oversized_copy_leaves_the_rows_as_they_are(attached, content):
    db, other = attached
    db.sql_rows(full())
    copy = the_copy(other)
    with open(copy, "rb") as f:
        whole = f.read()
    if content == "half":
        content = whole[: len(whole) // 2]
    elif content == "oversized":
        # The copy's own bytes, moved to the end of a file one byte over the
        # read cap: read, it would serve the same rows; it is left unread.
        content = whole + b"\0" * (67_108_865 - len(whole))
    with open(copy, "wb") as f:
        f.write(content)
    # A read of one column writes no copy: the file found stays as it is.
    assert db.sql_rows("SELECT id FROM sales_orders ORDER BY id LIMIT 5") == [{"id": r["id"]} for r in ROWS]
    assert os.path.getsize(copy) == len(content)
    # A full read replaces it with a good copy, which serves the next reads.
    assert db.sql_rows(full()) == ROWS
    assert os.path.getsize(copy) == len(whole)
    assert db.sql_rows("SELECT v FROM sales_orders ORDER BY v LIMIT 5") == [{"v": r["v"]} for r in ROWS]


def test_stale_copies_and_leftover_temporaries_go_and_nothing_else(attached):
    db, other = attached
    db.sql_rows(full())
    shadow = os.path.dirname(the_copy(other))
    for name in ["r-999.arrow", "r-1.tmp", "x.tmp", "r--1.arrow", "notes.txt"]:
        with open(os.path.join(shadow, name), "wb") as f:
            f.write(b"x")
    assert db.sql_rows(full()) == ROWS
    left = sorted(os.listdir(shadow))
    assert "r-999.arrow" not in left and "r-1.tmp" not in left and "x.tmp" not in left
    assert "r--1.arrow" in left and "notes.txt" in left
