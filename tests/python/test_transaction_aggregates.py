"""aggregate and join: grouping, filters before and after grouping, the
reader's refusals, left and cross joins, and the closed check first."""
import json

import pytest

import rerazuder_kit_py as rz

CLOSED = "transaction already closed"


@pytest.fixture
def txn(seeded):
    t = seeded.begin()
    t.insert_many_py("items", [{"id": 6, "name": "b", "n": 10}, {"id": 7, "name": "b", "n": 20}])
    t.insert_many_py("pairs", [{"a": 1, "b": "x", "v": 1}, {"a": 2, "b": "y", "v": 2}, {"a": 2, "b": "z", "v": 3}])
    yield t
    t.rollback()


def answer(texts):
    return [json.loads(t) for t in texts]


COUNT = '[{"func": "count", "alias": "c"}]'

# (aggregates_json, keyword arguments, rows)
AGGREGATES = [
    (COUNT, {}, [{"c": 7}]),
    (COUNT, {"filter_json": '{"id": 99}'}, [{"c": 0}]),
    (COUNT, {"filter_json": '{"id": 99}', "group_by": ["name"]}, []),
    ('[{"func": "sum", "column": "n", "alias": "s"}, {"func": "max", "column": "id", "alias": "m"}]',
     {"filter_json": '{"name": "b"}'}, [{"s": 50, "m": 7}]),
    (COUNT, {"group_by": ["name"], "having_json": '{"c": {"gt": 1}}'}, [{"name": "b", "c": 3}]),
    ('[{"func": "count", "column": "n", "alias": "c", "distinct": true}]', {"filter_json": '{"name": "b"}'},
     [{"c": 2}]),
    ('[{"func": "count", "column": "n", "alias": "c", "distnict": true}]', {"filter_json": '{"name": "b"}'},
     [{"c": 3}]),
    ('[{"func": "min", "column": "n", "alias": "lo"}]', {"group_by": ("name",), "filter_json": '{"id": {"lt": 3}}'},
     [{"name": "a", "lo": 10}, {"name": "b", "lo": 20}]),
    ("[]", {}, [{}]),
]


@pytest.mark.parametrize("aggregates_json, kwargs, expected", AGGREGATES)
def test_aggregates(txn, aggregates_json, kwargs, expected):
    assert answer(txn.aggregate("items", aggregates_json, **kwargs)) == expected


# (call, exception class, message start)
AGGREGATE_ERRORS = [
    (lambda t: t.aggregate("items", "{}"), rz.StorageError, "storage error: "),
    (lambda t: t.aggregate("items", '[{"func": "count"}]'), rz.StorageError, "storage error: "),
    (lambda t: t.aggregate("items", '[{"func": "median", "alias": "m"}]'), rz.StorageError, "storage error: "),
    (lambda t: t.aggregate("items", COUNT, "null"), rz.StorageError, "storage error: "),
    (lambda t: t.aggregate("items", COUNT, having_json="[]"), rz.StorageError, "storage error: "),
    (lambda t: t.aggregate("items", COUNT, '{"id": {"approx": 1}}'), rz.ValidationError, "validation error: "),
    (lambda t: t.aggregate("items", '[{"func": "sum", "alias": "s"}]'), rz.ValidationError,
     "validation error: aggregate Sum requires a column"),
    (lambda t: t.aggregate("nope", COUNT), rz.IntegrityError, "integrity error: table nope not found"),
]


@pytest.mark.parametrize("call, cls, start", AGGREGATE_ERRORS)
def test_aggregate_errors(txn, call, cls, start):
    with pytest.raises(cls) as caught:
        call(txn)
    assert str(caught.value).startswith(start)


def test_aggregate_argument_errors(txn):
    with pytest.raises(TypeError):
        txn.aggregate("items", COUNT, group_by="name")
    with pytest.raises(TypeError):
        txn.aggregate("items", COUNT, filter_json={})


def on(left, right):
    return {"eq": [{"column": left}, {"column": right}]}


# (join query, rows)
JOINS = [
    ({"table": "pairs"}, [{"pairs": {"a": 1, "b": "x", "v": 1}}, {"pairs": {"a": 2, "b": "y", "v": 2}},
                          {"pairs": {"a": 2, "b": "z", "v": 3}}]),
    ({"table": "pairs", "alias": "p", "limit": 1}, [{"p": {"a": 1, "b": "x", "v": 1}}]),
]


@pytest.mark.parametrize("query, expected", JOINS)
def test_join_without_joins(txn, query, expected):
    assert answer(txn.join(json.dumps(query))) == expected


def test_left_and_inner_joins(txn):
    left = {"table": "items", "alias": "i", "filter": None,
            "joins": [{"kind": "left", "table": "pairs", "alias": "p", "on": on("i.id", "p.a")}],
            "order_by": [], "limit": 3}
    got = answer(txn.join(json.dumps({k: v for k, v in left.items() if v is not None})))
    assert [(row["i"]["id"], row["p"] and row["p"]["b"]) for row in got] == [(1, "x"), (2, "y"), (2, "z")]
    unmatched = dict(left, limit=None, offset=3)
    unmatched = {k: v for k, v in unmatched.items() if v is not None}
    got = answer(txn.join(json.dumps(unmatched)))
    assert got[0]["i"]["id"] == 3 and got[0]["p"] is None
    inner = {"table": "items", "alias": "i", "joins": [{"table": "pairs", "alias": "p", "on": on("i.id", "p.a")}]}
    assert len(txn.join(json.dumps(inner))) == 3
    cross = {"table": "pairs", "joins": [{"kind": "cross", "table": "pairs", "alias": "q"}]}
    assert len(txn.join(json.dumps(cross))) == 9


@pytest.mark.parametrize("query_json", ["{", "[]", "{}", '{"table": "items", "joins": [{}]}'])
def test_join_reader_refusals(txn, query_json):
    with pytest.raises(rz.StorageError, match="^storage error: "):
        txn.join(query_json)


def test_closed_check_comes_first(seeded):
    txn = seeded.begin()
    txn.commit()
    for call in (lambda: txn.join("{"), lambda: txn.aggregate("items", "{"),
                 lambda: txn.aggregate("items", COUNT, "null")):
        with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
            call()
    with pytest.raises(TypeError):
        txn.join(None)
