"""get_by_pk, select and select_py: order strings, paging, distinct, column
lists, CTEs, filter texts, the transaction's own writes, argument errors and
the closed-state order."""
import json

import pytest

import rerazuder_kit_py as rz

CLOSED = "transaction already closed"


@pytest.fixture
def txn(seeded):
    # Rows 6 and 7 share n with 1 and 2 and name with 2, to make ties.
    t = seeded.begin()
    t.insert_many_py("items", [{"id": 6, "name": "b", "n": 10}, {"id": 7, "name": "b", "n": 20}])
    yield t
    t.rollback()


def ids(texts):
    return [json.loads(t)["id"] for t in texts]


SCAN = [1, 2, 3, 4, 5, 6, 7]

# (order string, ids in the answer)
ORDERS = [
    (None, SCAN),
    ("", SCAN),
    (" , ,", SCAN),
    ("id", SCAN),
    ("+id", SCAN),
    (" -id ", SCAN[::-1]),
    ("\u3000-id\u00a0", SCAN[::-1]),
    ("\u2003id\u2029", SCAN),
    ("-n", [5, 4, 3, 2, 7, 1, 6]),
    ("id,n", [1, 6, 2, 7, 3, 4, 5]),
    ("-id,n", [6, 1, 7, 2, 3, 4, 5]),
    ("name,-n", [5, 4, 3, 2, 7, 1, 6]),
]


@pytest.mark.parametrize("order, expected", ORDERS)
def test_order_strings(txn, order, expected):
    assert ids(txn.select("items", order=order)) == expected
    assert [r["id"] for r in txn.select_py("items", order=order)] == expected


@pytest.mark.parametrize("order, column", [("- age", " age"), ("+", ""), ("--a", "-a"), ("id,,x", "x")])
def test_order_names_the_column_after_one_sign(txn, order, column):
    with pytest.raises(rz.ValidationError) as caught:
        txn.select("items", order=order)
    assert str(caught.value) == f"validation error: unknown order column {column}"


# (keyword arguments, ids)
PAGES = [
    ({"limit": 0}, []),
    ({"limit": 2}, [1, 2]),
    ({"offset": 5}, [6, 7]),
    ({"offset": 7}, []),
    ({"offset": 100, "limit": 1}, []),
    ({"offset": 1, "limit": 2}, [2, 3]),
    ({"limit": 2**64 - 1}, SCAN),
    ({"order": "-id", "offset": 1, "limit": 2}, [6, 5]),
    ({"filter_json": '{"name": "b"}', "limit": 2}, [2, 6]),
]


@pytest.mark.parametrize("kwargs, expected", PAGES)
def test_limit_and_offset(txn, kwargs, expected):
    assert ids(txn.select("items", **kwargs)) == expected


def test_distinct_and_columns(txn):
    assert [json.loads(r) for r in txn.select("items", columns=["name"], distinct=True, order="id")] == [
        {"name": n} for n in "abcde"]
    assert txn.select("items", columns=["n"], distinct=True, order="id", offset=4, limit=3) == [
        '{"n":50}', '{"n":10}', '{"n":20}']
    # Duplicates go after the limit: four rows, two distinct.
    assert txn.select("items", columns=["name"], distinct=True, order="name", limit=4) == [
        '{"name":"a"}', '{"name":"b"}']
    assert txn.select_py("items", columns=["nope", "id"], distinct=True, limit=1) == [{"nope": None, "id": 1}]
    # The plain form projects too.
    assert txn.select("items", columns=["id", "name", "id"], limit=1) == ['{"id":1,"name":"a"}']
    assert txn.select_py("items", columns=("f",), limit=2) == [{"f": 0.5}, {"f": 1.0}]
    assert len(txn.select("items", columns=[], distinct=True)) == 7


FILTER_TEXTS = [
    (None, SCAN),
    ("null", SCAN),
    ("{}", SCAN),
    (' {"id": {"lte": 2}} ', [1, 2]),
    ('{"name": "b", "n": 20}', [2, 7]),
]


@pytest.mark.parametrize("filter_json, expected", FILTER_TEXTS)
def test_filter_texts(txn, filter_json, expected):
    assert ids(txn.select("items", filter_json)) == expected


@pytest.mark.parametrize("filter_json", ["[]", '"x"', "5", "true"])
def test_filters_that_are_not_objects(txn, filter_json):
    with pytest.raises(rz.ValidationError) as caught:
        txn.select("items", filter_json)
    assert str(caught.value) == "validation error: filter must be a JSON object"


def test_select_py_filters(txn):
    assert [r["id"] for r in txn.select_py("items", {"n": {"in": [30, 40]}})] == [3, 4]
    assert [r["id"] for r in txn.select_py("items", filter=None, limit=1)] == [1]
    with pytest.raises(rz.ValidationError, match="^validation error: filter must be a JSON object$"):
        txn.select_py("items", "name")
    with pytest.raises(rz.ValidationError, match="cannot convert"):
        txn.select_py("items", {"n": object()})


@pytest.mark.parametrize("kwargs", [{}, {"columns": ["name", "id"]}, {"columns": ["n"], "distinct": True},
                                    {"order": "-n", "limit": 3}])
def test_select_py_rows_are_the_select_rows_each_its_own_dict(txn, kwargs):
    rows = txn.select_py("items", **kwargs)
    assert rows == [json.loads(t) for t in txn.select("items", **kwargs)]
    assert [list(r) for r in rows] == [list(json.loads(t)) for t in txn.select("items", **kwargs)]
    first_keys = list(rows[0])
    rows[0].clear()
    rows[0]["x"] = 1
    assert all(list(r) == first_keys for r in rows[1:])


CTE = {"name": "big", "table": "items", "filter": {"n": {"gte": 30}}}

# (table, ctes, keyword arguments, ids)
CTES = [
    ("items", [], {}, SCAN),
    ("big", [CTE], {}, [3, 4, 5]),
    ("big", [CTE], {"order": "-id", "limit": 2}, [5, 4]),
    ("items", [{"name": "items", "table": "items", "filter": {"id": 1}}], {}, [1]),
    ("top", [CTE, {"name": "top", "table": "big", "limit": 1}], {}, [3]),
    ("big", [CTE, {"name": "big", "table": "items", "filter": {"id": 7}}], {}, [7]),
    ("big", [CTE], {"filter": {"id": {"gt": 3}}}, [4, 5]),
]


@pytest.mark.parametrize("table, ctes, kwargs, expected", CTES)
def test_ctes(txn, table, ctes, kwargs, expected):
    as_text = dict(kwargs)
    if "filter" in as_text:
        as_text["filter_json"] = json.dumps(as_text.pop("filter"))
    assert ids(txn.select(table, ctes_json=json.dumps(ctes), **as_text)) == expected
    assert [r["id"] for r in txn.select_py(table, ctes=ctes, **kwargs)] == expected
    assert [r["id"] for r in txn.select_py(table, ctes=tuple(ctes), **kwargs)] == expected


def test_ctes_with_distinct_and_columns(txn):
    ctes = json.dumps([{"name": "bs", "table": "items", "filter": {"name": "b"}}])
    # distinct applies with a CTE list too, and columns narrow its rows.
    assert txn.select("bs", columns=["name"], distinct=True, ctes_json=ctes) == ['{"name":"b"}']
    assert txn.select("bs", columns=["id"], ctes_json=ctes) == ['{"id":2}', '{"id":6}', '{"id":7}']
    assert len(txn.select("items", columns=["name"], distinct=True, ctes_json="[]")) == 5


# (ctes_json, exception class, message)
CTE_ERRORS = [
    ("{}", rz.StorageError, None),
    ("[", rz.StorageError, None),
    ("[5]", rz.ValidationError, "validation error: cte requires a name"),
    ('[{"table": "items"}]', rz.ValidationError, "validation error: cte requires a name"),
    ('[{"name": 3, "table": "items"}]', rz.ValidationError, "validation error: cte requires a name"),
]


@pytest.mark.parametrize("ctes_json, cls, message", CTE_ERRORS)
def test_cte_errors(txn, ctes_json, cls, message):
    with pytest.raises(cls) as caught:
        txn.select("items", ctes_json=ctes_json)
    if message is not None:
        assert str(caught.value) == message
    else:
        assert str(caught.value).startswith("storage error: ")


def test_select_py_cte_errors(txn):
    for ctes in ({"name": "x"}, "x", 5):
        with pytest.raises(rz.ValidationError) as caught:
            txn.select_py("items", ctes=ctes)
        assert str(caught.value) == "ctes must be a list of CTE definitions"
    with pytest.raises(rz.ValidationError, match="^validation error: cte requires a name$"):
        txn.select_py("items", ctes=[{"table": "items"}])


def test_own_writes_are_visible(seeded):
    txn = seeded.begin()
    txn.insert("items", '{"id": 9, "name": "new"}')
    assert json.loads(txn.get_by_pk("items", "9"))["name"] == "new"
    assert json.loads(txn.get_by_pk("items", '{"id": 9}'))["name"] == "new"
    txn.delete("items", "3")
    assert txn.get_by_pk("items", "3") is None
    txn.update("items", "1", '{"name": "changed"}')
    assert ids(txn.select("items", '{"name": "changed"}')) == [1]
    assert 3 not in ids(txn.select("items"))
    other = seeded.begin()
    assert other.get_by_pk("items", "9") is None
    assert other.get_by_pk("items", "3") is not None
    other.rollback()
    txn.rollback()


def test_get_by_pk(seeded):
    txn = seeded.begin()
    assert txn.get_by_pk("items", "1") == '{"id":1,"name":"a","n":10,"f":0.5}'
    assert txn.get_by_pk("items", "99") is None
    with pytest.raises(rz.IntegrityError, match="^integrity error: table nope not found$"):
        txn.get_by_pk("nope", "1")
    with pytest.raises(rz.ValidationError, match="missing pk column b"):
        txn.get_by_pk("pairs", '{"a": 1}')
    txn.commit()
    with pytest.raises(rz.StorageError, match="^storage error: "):
        txn.get_by_pk("items", "{")
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        txn.get_by_pk("items", "1")


# Key texts, each read as a bare key and as the value of {"id": ...}; both
# must name the same row or fail the same way.
KEY_TEXTS = ["1", "5", "0", "99", "-7", "-0", "01", "-01", "1.0", "1e0", " 1", "1 ", "+1", "1a", "-", "",
             "123456789012345678", "1234567890123456789", "-123456789012345678", "99999999999999999999"]


def key_outcome(txn, text):
    try:
        row = txn.get_by_pk("items", text)
    except Exception as error:  # the kind of failure is what is compared
        return type(error)
    return None if row is None else json.loads(row)["id"]


def test_key_texts_read_as_their_json(seeded):
    txn = seeded.begin()
    txn.insert_many_py("items", [{"id": -7, "name": "m"}, {"id": 0, "name": "z"},
                                 {"id": 123456789012345678, "name": "big"}, {"id": -123456789012345678, "name": "low"}])
    txn.commit()
    txn = seeded.begin()
    outcomes = {text: key_outcome(txn, text) for text in KEY_TEXTS}
    assert outcomes == {text: key_outcome(txn, '{"id": %s}' % text) for text in KEY_TEXTS}
    assert [outcomes[t] for t in ("1", "5", "0", "99", "-7", "123456789012345678", "-123456789012345678")] == \
        [1, 5, 0, None, -7, 123456789012345678, -123456789012345678]
    assert outcomes[" 1"] == 1 and outcomes["01"] is rz.StorageError
    txn.rollback()


def test_select_closed_state_comes_before_json(seeded):
    txn = seeded.begin()
    txn.commit()
    for call in (lambda: txn.select("items", "{"), lambda: txn.select("items", ctes_json="["),
                 lambda: txn.select_py("items", {"x": object()}), lambda: txn.select_py("items", ctes=5)):
        with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
            call()


# (keyword arguments) each refused by argument extraction with TypeError or OverflowError
BAD_ARGUMENTS = [
    {"order": 5},
    {"limit": -1},
    {"limit": 2**64},
    {"offset": 1.5},
    {"limit": "3"},
    {"columns": "id"},
    {"columns": [1]},
    {"distinct": 1},
    {"distinct": None},
    {"filter_json": {}},
    {"nope": 1},
]


@pytest.mark.parametrize("kwargs", BAD_ARGUMENTS)
def test_argument_errors(seeded, kwargs):
    txn = seeded.begin()
    txn.commit()
    # Before the closed state.
    with pytest.raises((TypeError, OverflowError)):
        txn.select("items", **kwargs)


def test_index_objects_are_counts(txn):
    class Two:
        def __index__(self):
            return 2

    assert ids(txn.select("items", limit=Two(), offset=Two())) == [3, 4]


def test_reentry_during_a_read(txn):
    seen = []

    class Sneaky:
        def __index__(self):
            try:
                txn.insert("items", '{"id": 50}')
            except RuntimeError as error:
                seen.append(str(error))
            # Shared calls proceed.
            seen.append(txn.get_by_pk("items", "1") is not None)
            return 1

    assert ids(txn.select("items", limit=Sneaky())) == [1]
    assert seen == ["Already borrowed", True]
    assert txn.get_by_pk("items", "50") is None


CELL_COLUMNS = [("id", "int64"), ("i8", "int8"), ("n", "int64"), ("f", "float64"), ("f32", "float32"),
                ("t", "text"), ("b", "bool"), ("by", "bytes")]


@pytest.fixture
def cells(db_path):
    from conftest import column
    columns = [column(i + 1, name, storage, name == "id") for i, (name, storage) in enumerate(CELL_COLUMNS)]
    db = rz.Database.create(db_path, json.dumps({"tables": [{"id": 1, "name": "cells", "columns": columns,
                                                            "primary_key": ["id"]}]}))
    rows = []
    for i in range(60):
        rows.append({"id": i, "i8": None if i % 7 == 0 else (i * 5) % 200 - 100,
                     "n": None if i % 5 == 0 else (i * 37) % 41 - 20 + (2**62 if i % 17 == 3 else 0),
                     "f": None if i % 6 == 0 else i / 3 - 7, "f32": None if i % 9 == 0 else i * 0.1,
                     "t": None if i % 8 == 0 else ["a", "ü", "b\u3000c", "", "日本", "z"][i % 6],
                     "b": None if i % 10 == 0 else i % 2 == 0, "by": None if i % 4 == 0 else [i % 256, 0, 255]})
    txn = db.begin()
    txn.insert_many_py("cells", rows)
    txn.commit()
    yield db
    db.close()


# (keyword arguments of select_py beside the table): filters, orders and
# windows read column first, over every kind of cell.
CELL_READS = [
    {"filter": {"n": {"lt": 3}}},
    {"filter": {"n": {"gte": -5}}, "order": "-f", "limit": 7},
    {"filter": {"t": "ü"}},
    {"filter": {"i8": {"ne": 0}}, "order": "t,-id", "limit": 12, "offset": 3},
    {"limit": 9, "offset": 40},
    {"filter": {"b": True}, "order": "f32", "limit": 100},
    {"filter": {"and": [{"id": {"gte": 10}}, {"id": {"lt": 30}}]}},
    {"filter": {"by": {"ne": None}}, "order": "-n", "limit": 5},
]


@pytest.mark.parametrize("kwargs", CELL_READS)
def test_select_py_cells_read_column_first_are_those_of_whole_rows(cells, kwargs):
    txn = cells.begin()
    rows = txn.select_py("cells", **kwargs)
    # Naming every column takes the road that makes whole rows first.
    whole = txn.select_py("cells", columns=[name for name, _ in CELL_COLUMNS], **kwargs)
    assert rows
    assert [[(k, type(v), v) for k, v in r.items()] for r in rows] == \
        [[(k, type(v), v) for k, v in r.items()] for r in whole]
    assert rows == [json.loads(t) for t in txn.select("cells", json.dumps(kwargs.get("filter")),
                                                      **{k: v for k, v in kwargs.items() if k != "filter"})]
    txn.rollback()
