"""ann_search, sparse_match, retrieve_text and search: argument forms, the
search-spec reader's messages and defaults (seen through what reaches the
kit), the kit's refusals, and the closed-state order. The engine's scored
reads answer a search that passes every check, its hard conditions
(`must`) filtering the hits."""
import json
import math

import pytest

import rerazuder_kit_py as rz
from conftest import column

CLOSED = "transaction already closed"
# What the engine answers once the kit's checks pass: items.name carries no
# search index and is no embedding column.
NO_ANN_INDEX = "validation error: column 2 has no ANN index"
NOT_EMBEDDING = "validation error: column 2 is not an embedding column"
ANN = {"kind": "ann", "column": "name", "query": [1.0, 2.0]}


@pytest.fixture
def txn(seeded):
    t = seeded.begin()
    yield t
    t.rollback()


def search(txn, spec):
    return txn.search("items", spec if isinstance(spec, str) else json.dumps(spec))


# (spec, message of the RuntimeError the reader raises)
SPEC_REFUSALS = [
    ([], "search spec must be a JSON object"),
    ("5", "search spec must be a JSON object"),
    ({}, "search spec requires retrievers[]"),
    ({"retrievers": {}}, "search spec requires retrievers[]"),
    ({"retrievers": [5]}, "retriever must be an object"),
    ({"retrievers": [{"column": "name"}]}, "retriever.kind required"),
    ({"retrievers": [{"kind": 1, "column": "name"}]}, "retriever.kind required"),
    ({"retrievers": [{"kind": "ann"}]}, "retriever.column required"),
    ({"retrievers": [{"kind": "other"}]}, "retriever.column required"),
    ({"retrievers": [{"kind": "ann", "column": "name"}]}, "ann.query required"),
    ({"retrievers": [{"kind": "ann", "column": "name", "query": "1,2"}]}, "ann.query required"),
    ({"retrievers": [{"kind": "sparse", "column": "name", "query": {}}]}, "sparse.query required"),
    ({"retrievers": [{"kind": "minhash", "column": "name"}]}, "minhash.members required"),
    ({"retrievers": [{"kind": "min_hash", "column": "name"}]}, "unknown retriever kind min_hash"),
    ({"retrievers": [{"kind": "ANN", "column": "name"}]}, "unknown retriever kind ANN"),
    ({"retrievers": [ANN, {"kind": "x", "column": "name"}]}, "unknown retriever kind x"),
    ({"retrievers": [ANN], "rerank": None}, "rerank must be an object"),
    ({"retrievers": [ANN], "rerank": []}, "rerank must be an object"),
    ({"retrievers": [ANN], "rerank": {"query": [1]}}, "rerank.embedding_column required"),
    ({"retrievers": [ANN], "rerank": {"embedding_column": "name"}}, "rerank.query required"),
    ({"retrievers": [ANN], "rerank": {"embedding_column": "name", "query": [1], "metric": "Cosine"}},
     "unknown metric Cosine"),
    ({"retrievers": [ANN], "rerank": {"embedding_column": "name", "query": [1], "metric": "manhattan"}},
     "unknown metric manhattan"),
    ({"retrievers": [ANN], "must": {"n": 1}}, "search spec must[] must be an array of conditions"),
    ({"retrievers": [ANN], "must": [{"no_such_kind": {"column": "n"}}]},
     "search spec must[]: unknown variant `no_such_kind`, expected one of `pk`, `bitmap_eq`, `bitmap_in`, "
     "`range`, `range_f64`, `is_null`, `is_not_null`, `fm_contains`, `fm_contains_all` at line 1 column 15"),
]


@pytest.mark.parametrize("spec, message", SPEC_REFUSALS)
def test_spec_reader_refusals(txn, spec, message):
    with pytest.raises(RuntimeError) as caught:
        search(txn, spec)
    assert type(caught.value) is RuntimeError
    assert str(caught.value) == message


# (spec, exception class, message): the reader lets these through; the kit
# answers, or, once every check passes, the engine's request checks.
REACHES_THE_KIT = [
    ({"retrievers": []}, rz.ValidationError, "validation error: search requires at least one retriever"),
    ({"retrievers": [ANN]}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [ANN], "limit": 0}, rz.ValidationError,
     "validation error: search limit must be between 1 and 10000"),
    ({"retrievers": [ANN], "limit": 10001}, rz.ValidationError,
     "validation error: search limit must be between 1 and 10000"),
    # 5.0, -3 and "5" are not non-negative integers: the default 10 holds.
    ({"retrievers": [ANN], "limit": 5.0}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [ANN], "limit": -3}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [ANN], "limit": "5"}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [dict(ANN, k=0)]}, rz.ValidationError,
     "validation error: retriever k must be between 1 and 100000"),
    ({"retrievers": [dict(ANN, k=2.5)]}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [dict(ANN, name="")]}, rz.ValidationError,
     "validation error: retriever name must be non-empty and within the byte limit"),
    ({"retrievers": [dict(ANN, name="x" * 129)]}, rz.ValidationError,
     "validation error: retriever name must be non-empty and within the byte limit"),
    ({"retrievers": [dict(ANN, weight=-1)]}, rz.ValidationError,
     "validation error: retriever weight must be finite, non-negative, and within limit"),
    ({"retrievers": [dict(ANN, query=["a", "b"])]}, rz.ValidationError,
     "validation error: Ann retriever requires a non-empty embedding"),
    ({"retrievers": [dict(ANN, query=[1, "x", 2.5])]}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [dict(ANN, column="zz")]}, rz.ValidationError, 'validation error: unknown column "zz"'),
    ({"retrievers": [ANN], "projection": ["id", "zz"]}, rz.ValidationError, 'validation error: unknown column "zz"'),
    ({"retrievers": [ANN], "projection": ["id", 3]}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [ANN], "projection": "zz"}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [ANN], "fusion_constant": 0}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [ANN], "fusion_constant": 4294967296}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [{"kind": "sparse", "column": "name", "query": [[7, 0.5, "x"], [1], ["a", 1], [-1, 1]]}]},
     rz.ValidationError, "validation error: column 2 has no Sparse index"),
    ({"retrievers": [{"kind": "minhash", "column": "name", "members": ["a", 1]}]}, rz.ValidationError,
     "validation error: column 2 has no MinHash index"),
    ({"retrievers": [ANN], "rerank": {"embedding_column": "name", "query": [1]}, "limit": 100},
     rz.ValidationError, "validation error: rerank candidate_limit is out of range"),
    ({"retrievers": [ANN], "rerank": {"embedding_column": "name", "query": [1], "candidate_limit": 100},
      "limit": 100}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [ANN], "rerank": {"embedding_column": "name", "query": [1], "weight": 1e7}},
     rz.ValidationError, "validation error: rerank weight must be finite, non-negative, and within limit"),
    ({"retrievers": [ANN], "rerank": {"embedding_column": "zz", "query": [1]}},
     rz.ValidationError, 'validation error: unknown column "zz"'),
    ({"retrievers": [ANN], "rerank": {"embedding_column": "name", "query": [1], "metric": 3}},
     rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [ANN], "must": []}, rz.ValidationError, NO_ANN_INDEX),
    ({"retrievers": [ANN], "must": None}, rz.ValidationError, NO_ANN_INDEX),
]


@pytest.mark.parametrize("spec, cls, message", REACHES_THE_KIT)
def test_what_reaches_the_kit(txn, spec, cls, message):
    with pytest.raises(cls) as caught:
        search(txn, spec)
    assert str(caught.value) == message


@pytest.mark.parametrize("metric", ["cosine", "dot", "dot_product", "l2", "euclidean"])
def test_metric_names(txn, metric):
    spec = {"retrievers": [ANN], "rerank": {"embedding_column": "name", "query": [1], "metric": metric}}
    with pytest.raises(rz.ValidationError, match=NO_ANN_INDEX):
        search(txn, spec)


def test_malformed_spec_text(txn):
    with pytest.raises(rz.StorageError, match="^storage error: "):
        search(txn, "{")
    with pytest.raises(rz.StorageError, match="^storage error: "):
        search(txn, "{} x")


def test_searches_refuse_staged_rows(txn):
    txn.insert("items", '{"id": 9}')
    with pytest.raises(rz.ValidationError) as caught:
        search(txn, {"retrievers": [ANN]})
    assert str(caught.value) == "validation error: search does not include uncommitted staged rows; commit first"
    for k in (0, 3):
        with pytest.raises(rz.ValidationError) as caught:
            txn.retrieve_text("items", "name", "hello", k)
        assert str(caught.value) == (
            "validation error: retrieve_text does not include uncommitted staged rows; commit first")
    # Neither answers every row whatever the query: both refuse.
    with pytest.raises(rz.ValidationError, match="ann_search does not include uncommitted staged rows"):
        txn.ann_search("items", "name", [1.0], 1)
    with pytest.raises(rz.ValidationError, match="sparse_match does not include uncommitted staged rows"):
        txn.sparse_match("items", "name", [(1, 1.0)], 1)


def test_kit_refusals(txn):
    with pytest.raises(rz.ValidationError, match="^validation error: retrieve_text k must be greater than zero$"):
        txn.retrieve_text("items", "name", "hello", 0)
    with pytest.raises(rz.ValidationError, match=f"^{NOT_EMBEDDING}$"):
        txn.retrieve_text("items", "name", "hello", 2)
    for call in (lambda: txn.ann_search("nope", "v", [1.0], 1), lambda: txn.sparse_match("nope", "v", [], 1),
                 lambda: txn.retrieve_text("nope", "v", "t", 1), lambda: txn.search("nope", '{"retrievers": []}')):
        with pytest.raises(rz.IntegrityError, match="^integrity error: table nope not found$"):
            call()
    for call in (lambda: txn.ann_search("items", "zz", [1.0], 1), lambda: txn.sparse_match("items", "zz", [], 1),
                 lambda: txn.retrieve_text("items", "zz", "t", 1)):
        with pytest.raises(rz.ValidationError, match='^validation error: unknown column "zz"$'):
            call()
    # A column without an index of the kind: the engine's refusal.
    with pytest.raises(rz.ValidationError, match="has no ANN index"):
        txn.ann_search("items", "name", [1.0], 1)
    with pytest.raises(rz.ValidationError, match="has no Sparse index"):
        txn.sparse_match("items", "name", [(1, 1.0)], 1)


class Number:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


# (query given to ann_search, exception class, message or None)
ANN_QUERIES = [
    ("1,2", TypeError, None),
    (5, TypeError, None),
    ([1.0, "x"], TypeError, None),
    ([float("nan")], rz.ValidationError, "query value 0 is not a finite 32-bit float"),
    ([1.0, math.inf], rz.ValidationError, "query value 1 is not a finite 32-bit float"),
    ([1.0, 2.0, -math.inf], rz.ValidationError, "query value 2 is not a finite 32-bit float"),
    ([1e39], rz.ValidationError, "query value 0 is not a finite 32-bit float"),
    ([Number(1e39)], rz.ValidationError, "query value 0 is not a finite 32-bit float"),
]


@pytest.mark.parametrize("query, cls, message", ANN_QUERIES)
def test_ann_query_forms(txn, query, cls, message):
    with pytest.raises(cls) as caught:
        txn.ann_search("items", "name", query, 1)
    if message is not None:
        assert str(caught.value) == message


# (query given to sparse_match, exception class)
SPARSE_QUERIES = [
    ([[1, 0.5]], TypeError),
    ([(1,)], TypeError),
    ([(1, 0.5, 2)], TypeError),
    ([(4294967296, 0.5)], OverflowError),
    ([(-1, 0.5)], OverflowError),
    ([(1.5, 0.5)], TypeError),
    ([(1, "x")], TypeError),
    ("ab", TypeError),
]


@pytest.mark.parametrize("query, cls", SPARSE_QUERIES)
def test_sparse_query_forms(txn, query, cls):
    with pytest.raises(cls):
        txn.sparse_match("items", "name", query, 1)


def test_accepted_query_forms_reach_the_kit(txn):
    # Tuples, index objects and float-like objects pass extraction.
    class Token:
        def __index__(self):
            return 4294967295

    for query in ([(1, 0.5), (Token(), 2)], ((3, Number(0.25)),), []):
        with pytest.raises(rz.ValidationError, match="has no Sparse index"):
            txn.sparse_match("items", "name", query, 1)
    for query in ([1, 2.5, Number(3.0)], (1.0,), [3.4e38], []):
        with pytest.raises(rz.ValidationError, match="has no ANN index"):
            txn.ann_search("items", "name", query, 1)


@pytest.mark.parametrize("k", [-1, 1.5, "3", None])
def test_k_forms(txn, k):
    for call in (lambda: txn.ann_search("items", "name", [1.0], k),
                 lambda: txn.sparse_match("items", "name", [], k),
                 lambda: txn.retrieve_text("items", "name", "t", k)):
        with pytest.raises((TypeError, OverflowError)):
            call()


@pytest.mark.parametrize("method", ["ann_search", "sparse_match"])
def test_query_changed_while_converted(txn, method):
    query = []

    class Clears:
        def __float__(self):
            query.clear()
            return 1.0

        def __index__(self):
            query.clear()
            return 1

    query.extend([(Clears(), 1.0), (2, 1.0), (3, 1.0)] if method == "sparse_match" else [Clears(), 1.0, 2.0])
    with pytest.raises(RuntimeError, match="^sequence changed size during conversion$"):
        getattr(txn, method)("items", "name", query, 1)
    assert query == []


def test_reentry_while_converting_a_query(txn):
    seen = []

    class Sneaky:
        def __float__(self):
            try:
                txn.insert("items", '{"id": 77}')
            except RuntimeError as error:
                seen.append(str(error))
            return 1.0

    with pytest.raises(rz.ValidationError, match="has no ANN index"):
        txn.ann_search("items", "name", [Sneaky()], 1)
    assert seen == ["Already borrowed"]
    assert txn.get_by_pk("items", "77") is None


def test_arguments_then_closed_state(seeded):
    txn = seeded.begin()
    txn.commit()
    with pytest.raises(TypeError):
        txn.ann_search("items", "name", "1", 1)
    with pytest.raises(rz.ValidationError):
        txn.ann_search("items", "name", [math.nan], 1)
    with pytest.raises(TypeError):
        txn.sparse_match("items", "name", [[1, 1.0]], 1)
    for call in (lambda: txn.ann_search("items", "name", [1.0], 1),
                 lambda: txn.sparse_match("items", "name", [(1, 1.0)], 1),
                 lambda: txn.retrieve_text("items", "name", "t", 0),
                 lambda: txn.search("items", "{"),
                 lambda: txn.search("items", "[]")):
        with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
            call()


def indexed_schema():
    from conftest import column
    def with_dim(c, **extra):
        c.update(extra)
        return c
    return json.dumps({"tables": [{
        "id": 1, "name": "docs",
        "columns": [column(1, "id", "int64", True), with_dim(column(2, "v", "embedding"), embedding_dim=2),
                    column(3, "s", "sparse")],
        "primary_key": ["id"],
        "indexes": [{"name": "v_ann", "columns": ["v"], "unique": False, "kind": "ann"},
                    {"name": "s_sparse", "columns": ["s"], "unique": False, "kind": "sparse"}],
    }]})


def test_index_searches_answer_from_the_engine_indexes(db_path):
    db = rz.Database.create(db_path, indexed_schema())
    txn = db.begin()
    txn.insert("docs", '{"id": 1, "v": [1.0, 0.0]}')
    # Over staged rows the kit refuses instead of answering every row.
    with pytest.raises(rz.ValidationError, match="ann_search does not include uncommitted staged rows"):
        txn.ann_search("docs", "v", [1.0, 0.0], 1)
    txn.insert("docs", '{"id": 2, "v": [0.0, 1.0], "s": [[1, 2.0]]}')
    txn.commit()
    txn = db.begin()
    assert [json.loads(r)["id"] for r in txn.ann_search("docs", "v", [1.0, 0.0], 1)] == [1]
    assert [json.loads(r)["id"] for r in txn.ann_search("docs", "v", [1.0, 0.0], 5)] == [1, 2]
    assert [json.loads(r)["id"] for r in txn.sparse_match("docs", "s", [(1, 1.0)], 5)] == [2]
    txn.rollback()
    db.close()


def test_hybrid_search_fuses_the_engine_retrievers(db_path):
    db = rz.Database.create(db_path, indexed_schema())
    txn = db.begin()
    txn.insert("docs", '{"id": 1, "v": [1.0, 0.0]}')
    txn.insert("docs", '{"id": 2, "v": [0.0, 1.0], "s": [[1, 2.0]]}')
    txn.insert("docs", '{"id": 3, "v": [0.6, 0.8], "s": [[1, 1.0]]}')
    txn.commit()
    txn = db.begin()
    spec = {"retrievers": [{"kind": "ann", "column": "v", "query": [1.0, 0.0], "k": 3, "name": "a"},
                           {"kind": "sparse", "column": "s", "query": [[1, 1.0]], "k": 3, "name": "b"}],
            "limit": 3}
    hits = [json.loads(h) for h in search_in(txn, "docs", spec)]
    # A row both retrievers find outranks the ANN retriever's best alone.
    assert [h["values"]["id"] for h in hits] == [2, 3, 1]
    assert [h["final_rank"] for h in hits] == [1, 2, 3]
    assert [[c["retriever_name"] for c in h["components"]] for h in hits] == [["a", "b"], ["a", "b"], ["a"]]
    assert hits[0]["fused_score"] == pytest.approx(1 / 63 + 1 / 61)
    txn.rollback()
    db.close()


def search_in(txn, table, spec):
    return txn.search(table, json.dumps(spec))


DIM = 4


@pytest.fixture
def docs(db_path):
    embedding = column(2, "v", "embedding")
    embedding["embedding_dim"] = DIM
    schema = json.dumps({"tables": [{
        "id": 1, "name": "docs",
        "columns": [column(1, "id", "int64", True), embedding, column(3, "tag", "text")],
        "primary_key": ["id"],
        "indexes": [{"name": "v_ann", "columns": ["v"], "unique": False, "kind": "ann",
                     "ann_quantization": "dense"},
                    {"name": "tag_bitmap", "columns": ["tag"], "unique": False, "kind": "bitmap"}],
    }]})
    db = rz.Database.create(db_path, schema)
    txn = db.begin()
    rows = [{"id": i, "v": [1.0, i / 10, 0.0, 0.0], "tag": "odd" if i % 2 else "even"} for i in range(1, 9)]
    txn.insert_many("docs", json.dumps(rows))
    txn.commit()
    yield db


def search_ids(db, must):
    spec = {"retrievers": [{"kind": "ann", "column": "v", "query": [1.0, 0.0, 0.0, 0.0], "k": 8}], "limit": 8}
    if must is not None:
        spec["must"] = must
    txn = db.begin()
    try:
        return sorted(json.loads(hit)["values"]["id"] for hit in txn.search("docs", json.dumps(spec)))
    finally:
        txn.rollback()


# (must, ids of the hits)
MUST_FILTERS = [
    (None, [1, 2, 3, 4, 5, 6, 7, 8]),
    ([], [1, 2, 3, 4, 5, 6, 7, 8]),
    ([{"range": {"column": "id", "lo": 3, "hi": 5}}], [3, 4, 5]),
    ([{"pk": {"value": 6}}], [6]),
    ([{"bitmap_eq": {"column": "tag", "value": "odd"}}], [1, 3, 5, 7]),
    ([{"bitmap_in": {"column": "tag", "values": ["odd", "zz"]}}, {"range": {"column": "id", "lo": 5, "hi": 40}}],
     [5, 7]),
    ([{"is_null": {"column": "tag"}}], []),
]


@pytest.mark.parametrize("must, ids", MUST_FILTERS)
def test_search_hits_meet_the_hard_conditions(docs, must, ids):
    assert search_ids(docs, must) == ids


def test_hard_conditions_naming_no_column_are_refused(docs):
    with pytest.raises(rz.ValidationError, match="^validation error: unknown column: zz$"):
        search_ids(docs, [{"is_null": {"column": "zz"}}])
    with pytest.raises(rz.ValidationError, match="^validation error: expected integer value$"):
        search_ids(docs, [{"pk": {"value": "six"}}])
