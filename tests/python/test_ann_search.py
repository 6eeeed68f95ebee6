"""ann_search over a dense ANN index: the search width a schema set on the
open database gives (`ann_ef_search` through set_schema) is the one later
searches use, and a reopen brings back the stored one; each answer row is
the row's stored members as compact text."""
import decimal
import json
import math
import random
import struct

import rerazuder_kit_py as rz
from conftest import column

DIM = 8
ROWS = 400


def schema(ef_search):
    embedding = column(2, "v", "embedding")
    embedding["embedding_dim"] = DIM
    return json.dumps({"tables": [{
        "id": 1, "name": "docs",
        "columns": [column(1, "id", "int64", True), embedding],
        "primary_key": ["id"],
        "indexes": [{"name": "v_ann", "columns": ["v"], "unique": False, "kind": "ann",
                     "ann_quantization": "dense", "ann_m": 2, "ann_ef_construction": 2,
                     "ann_ef_search": ef_search}],
    }]})


def unit(rng):
    v = [rng.gauss(0.0, 1.0) for _ in range(DIM)]
    norm = math.sqrt(sum(x * x for x in v))
    return [x / norm for x in v]


def nearest(vectors, query):
    return max(range(len(vectors)), key=lambda i: sum(a * b for a, b in zip(vectors[i], query)))


def top_ids(txn, query):
    return [json.loads(row)["id"] for row in txn.ann_search("docs", "v", query, 1)]


def misses(db, vectors, queries):
    txn = db.begin()
    wrong = sum(top_ids(txn, q) != [nearest(vectors, q)] for q in queries)
    txn.rollback()
    return wrong


def test_the_search_width_set_on_the_open_database_is_the_one_used(db_path):
    rng = random.Random(3)
    vectors = [unit(rng) for _ in range(ROWS)]
    queries = [unit(rng) for _ in range(60)]
    # A graph this sparse, searched one wide, misses some nearest vectors;
    # a width covering every vector scans them all and misses none.
    db = rz.Database.create(db_path, schema(1))
    txn = db.begin()
    txn.insert_many("docs", json.dumps([{"id": i, "v": v} for i, v in enumerate(vectors)]))
    txn.commit()
    narrow = misses(db, vectors, queries)
    assert narrow > 0
    db.set_schema(schema(ROWS))
    assert misses(db, vectors, queries) == 0
    db.set_schema(schema(1))
    assert misses(db, vectors, queries) == narrow
    db.set_schema(schema(ROWS))
    db.close()
    # The stored schema still says 1.
    db = rz.Database.open(db_path)
    assert misses(db, vectors, queries) == narrow
    db.close()


def float32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def number_text(x):
    """A stored component's text: the shortest digits of the float widened
    to double, plain for a first digit's exponent in [-5, 15], else
    scientific with a signed exponent."""
    if x == 0:
        return "-0.0" if math.copysign(1.0, x) < 0 else "0.0"
    sign, digits, exponent = decimal.Decimal(repr(abs(x))).normalize().as_tuple()
    text = "".join(map(str, digits))
    first = exponent + len(text) - 1
    if first < -5 or first > 15:
        body = text[0] + ("." + text[1:] if len(text) > 1 else "") + ("e-" if first < 0 else "e+") + str(abs(first))
    elif first < 0:
        body = "0." + "0" * (-first - 1) + text
    elif len(text) <= first + 1:
        body = text + "0" * (first + 1 - len(text)) + ".0"
    else:
        body = text[:first + 1] + "." + text[first + 1:]
    return ("-" if x < 0 else "") + body


def test_each_answer_row_is_its_stored_members_as_compact_text(db_path):
    # Components of every layout: fractions of each count of leading zeros,
    # the plain and scientific edges, whole numbers, negatives and zeros;
    # the rows read as committed and again from the runs after a reopen.
    rng = random.Random(5)
    edges = [0.0, -0.0, 1e-5, 9.9e-6, 1e-6, 3e-7, -0.000123, 0.5, 1.0, -2.0, 100.0, 12345.678,
             1e15, 1e16, 1.5e20, 3.4e38, -1e-30]
    rows = [[edges[(r * DIM + i) % len(edges)] for i in range(DIM)] for r in range(3)]
    rows += [[rng.gauss(0.0, 0.125) for _ in range(DIM)] for _ in range(40)]
    expected = {
        i: '{"id":%d,"v":[%s]}' % (i, ",".join(number_text(float32(x)) for x in v)) for i, v in enumerate(rows)}
    db = rz.Database.create(db_path, schema(64))
    txn = db.begin()
    txn.insert_many("docs", json.dumps([{"id": i, "v": v} for i, v in enumerate(rows)]))
    txn.commit()
    for reopen in (False, True):
        if reopen:
            db.close()
            db = rz.Database.open(db_path)
        txn = db.begin()
        answer = txn.ann_search("docs", "v", rows[3], len(rows))
        txn.rollback()
        assert len(answer) == len(rows)
        assert {json.loads(text)["id"]: text for text in answer} == expected
    db.close()


def test_deleted_and_moved_rows_are_passed_over_in_memory_and_in_the_runs(db_path):
    # The nearest rows deleted and others moved far away: the index keeps
    # their vectors, so the search deepens past them to the nearest rows
    # live, as written and again after a reopen, when the table is one run
    # read by a look-up per candidate.
    rng = random.Random(11)
    vectors = [unit(rng) for _ in range(ROWS)]
    query = unit(rng)
    order = sorted(range(ROWS), key=lambda i: -sum(a * b for a, b in zip(vectors[i], query)))
    deleted, moved = order[:6:2], order[1:6:2]
    db = rz.Database.create(db_path, schema(ROWS))
    txn = db.begin()
    txn.insert_many("docs", json.dumps([{"id": i, "v": v} for i, v in enumerate(vectors)]))
    txn.commit()
    txn = db.begin()
    for i in deleted:
        txn.delete("docs", json.dumps({"id": i}))
    for i in moved:
        vectors[i] = [-x for x in query]
        txn.update("docs", json.dumps({"id": i}), json.dumps({"v": vectors[i]}))
    txn.commit()
    live = [i for i in order if i not in deleted and i not in moved]
    for reopen in (False, True):
        if reopen:
            db.close()
            db = rz.Database.open(db_path)
        txn = db.begin()
        for k in (1, 4):
            assert sorted(json.loads(row)["id"] for row in txn.ann_search("docs", "v", query, k)) == sorted(live[:k])
        txn.rollback()
    db.close()
