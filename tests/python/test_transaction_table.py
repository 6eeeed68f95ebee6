"""The Transaction's method table: its 21 entries in order, each entry's text
signature and documentation, and keyword binding of every parameter."""
import inspect

import pytest

import rerazuder_kit_py as rz

T = rz.Transaction

# (name, text signature, documentation body or None)
TABLE = [
    ("insert", "($self, table, row_json)", None),
    ("insert_returning", "($self, table, row_json, returning_json)", None),
    ("insert_many", "($self, table, rows_json)",
     "Insert many rows in this single transaction. `rows_json` is a JSON array of\n"
     "row objects; returns a list of the inserted rows (with defaults applied)."),
    ("insert_many_py", "($self, table, rows)",
     "Insert many rows from a Python list of dicts, returning the inserted rows\n"
     "as Python dicts. This is the direct-conversion path: each dict is read\n"
     "straight into the kit row shape and each result row is built straight into\n"
     "a Python dict, with no JSON-string intermediary."),
    ("update", "($self, table, pk_json, patch_json)", None),
    ("delete", "($self, table, pk_json)", None),
    ("truncate", "($self, table)", None),
    ("upsert", "($self, table, row_json, on_conflict_json, returning_json)", None),
    ("update_where", "($self, table, filter_json, patch_json, returning_json)", None),
    ("delete_where", "($self, table, filter_json, returning_json)", None),
    ("get_by_pk", "($self, table, pk_json)", None),
    ("select", "($self, table, filter_json=None, order=None, limit=None, offset=None, columns=None, "
               "distinct=False, ctes_json=None)", None),
    ("select_py", "($self, table, filter=None, order=None, limit=None, offset=None, columns=None, "
                  "distinct=False, ctes=None)",
     "Run a SELECT and return the rows as Python dicts directly. `filter` and\n"
     "`ctes` are Python objects (dict / list, or `None`); the result rows are\n"
     "built straight into Python dicts with no JSON-string intermediary."),
    ("aggregate", "($self, table, aggregates_json, filter_json=None, group_by=None, having_json=None)",
     "Run an aggregate / group-by / having query. `aggregates_json` is a JSON\n"
     "array of `{func, column?, alias}`; `filter_json`/`having_json` use the same\n"
     "friendly filter shape as `select`. Returns one JSON row per group."),
    ("join", "($self, query_json)",
     "Run a nested-loop join described by a serialized `JoinQuery`. Returns one\n"
     "JSON object per combined row, keyed by table alias (see `JoinQuery`)."),
    ("ann_search", "($self, table, column, query, k)",
     "Approximate nearest-neighbour search over an `Embedding` column's ANN\n"
     "index; returns the top-`k` rows (as JSON strings)."),
    ("search", "($self, table, spec_json)",
     "Hybrid scored search (retrievers + fusion + optional rerank).\n\n"
     "`spec_json` is a JSON object matching kit [`SearchSpec`]:\n"
     "`retrievers` (required), `must`, `fusion_constant`, `rerank`, `limit`,\n"
     "`projection` (column names). Returns hit objects as JSON strings with\n"
     "scores + row values."),
    ("retrieve_text", "($self, table, embedding_column, text, k)",
     "Text \u2192 embed under active semantic identity \u2192 ANN retrieve (0.64+).\n\n"
     "Returns a JSON object string: `{ \"hits\": [...], \"provenance\": {...} }`."),
    ("sparse_match", "($self, table, column, query, k)",
     "Learned-sparse (SPLADE) retrieval over a `Sparse` column's index; returns\n"
     "the top-`k` rows for the weighted query tokens (as JSON strings)."),
    ("commit", "($self)", None),
    ("rollback", "($self)", None),
]


def test_methods_in_documented_order():
    assert [name for name in vars(T) if not name.startswith("__")] == [row[0] for row in TABLE]


@pytest.mark.parametrize("name, signature, doc", TABLE, ids=[row[0] for row in TABLE])
def test_signature_and_doc(name, signature, doc):
    entry = getattr(T, name)
    assert entry.__text_signature__ == signature
    assert entry.__doc__ == doc
    # The signature parses, so help() and inspect show it.
    assert str(inspect.signature(entry)).startswith("(self")


def test_every_parameter_binds_by_keyword(items_db):
    txn = items_db.begin()
    assert txn.insert(row_json='{"id": 1}', table="items").startswith('{"id":1')
    assert txn.insert_returning(table="items", returning_json='["id"]', row_json='{"id": 2}') == '{"id":2}'
    assert txn.insert_many(rows_json="[]", table="items") == []
    assert txn.insert_many_py(rows=[], table="items") == []
    assert txn.update(patch_json="{}", pk_json="1", table="items").startswith('{"id":1')
    assert txn.upsert(returning_json="[]", on_conflict_json="null", row_json='{"id": 1}', table="items") == "{}"
    assert txn.update_where(returning_json="[]", patch_json="{}", filter_json=None, table="items") == ["{}", "{}"]
    assert txn.get_by_pk(pk_json="2", table="items").startswith('{"id":2')
    assert len(txn.select(ctes_json=None, distinct=False, columns=None, offset=None, limit=None, order=None,
                          filter_json=None, table="items")) == 2
    assert len(txn.select_py(ctes=None, filter=None, table="items")) == 2
    assert txn.aggregate(having_json=None, group_by=None, filter_json=None, aggregates_json="[]",
                         table="items") == ["{}"]
    assert len(txn.join(query_json='{"table": "items"}')) == 2
    assert txn.truncate(table="pairs") is None
    txn.commit()
    txn = items_db.begin()
    assert txn.delete_where(returning_json="[]", filter_json='{"id": 2}', table="items") == ["{}"]
    assert txn.delete(pk_json="1", table="items") is None
    txn.rollback()


# (call, message of the TypeError)
BINDING_ERRORS = [
    (lambda t: t.insert("items"), "Transaction.insert() missing 1 required positional argument: 'row_json'"),
    (lambda t: t.insert("items", "{}", "x"), "Transaction.insert() takes 2 positional arguments but 3 were given"),
    (lambda t: t.truncate("items", table="items"), "Transaction.truncate() got multiple values for argument 'table'"),
    (lambda t: t.get_by_pk("items", pk="1"), "Transaction.get_by_pk() got an unexpected keyword argument 'pk'"),
    (lambda t: t.commit(1), "Transaction.commit() takes no arguments (1 given)"),
    (lambda t: t.update_where("items", None, "{}"),
     "Transaction.update_where() missing 1 required positional argument: 'returning_json'"),
]


@pytest.mark.parametrize("call, message", BINDING_ERRORS)
def test_binding_errors(items_db, call, message):
    txn = items_db.begin()
    with pytest.raises(TypeError) as caught:
        call(txn)
    assert str(caught.value) == message
    txn.rollback()
