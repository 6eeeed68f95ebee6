"""Upsert with its on-conflict clause, and update_where / delete_where by
friendly filter: every clause form and its messages, filters that are absent,
empty or match nothing, and the closed-state order."""
import json

import pytest

import rerazuder_kit_py as rz

CLOSED = "transaction already closed"
ALL = '["id", "name", "n"]'


def upsert(db, clause, row='{"id": 1, "name": "new", "n": 7}', returning=ALL):
    txn = db.begin()
    try:
        answer = txn.upsert("items", row, clause, returning)
        after = json.loads(txn.get_by_pk("items", json.dumps(json.loads(row)["id"])))
        return json.loads(answer), after
    finally:
        txn.rollback()


EXISTING = {"id": 1, "name": "a", "n": 10}
UPDATED_N = {"id": 1, "name": "a", "n": 1}

# (on_conflict_json, the row 1 afterwards, projected on id/name/n)
CLAUSES = [
    ("null", EXISTING),
    ('"do_nothing"', EXISTING),
    ('{"do_nothing": null}', EXISTING),
    ('{"do_nothing": 1, "do_update": {"n": 1}}', EXISTING),
    ('{"action": "do_nothing"}', EXISTING),
    ('{"do_update": {"set": {"n": 1}}}', UPDATED_N),
    ('{"do_update": {"n": 1}}', UPDATED_N),
    ('{"set": {"n": 1}}', UPDATED_N),
    ('{"action": "do_update", "set": {"n": 1}}', UPDATED_N),
    ('{"action": "do_nothing", "set": {"n": 1}}', UPDATED_N),
    ('{"set": {"n": 1, "nope": 2}}', UPDATED_N),
    ('{"do_update": {}}', EXISTING),
    ('{"do_update": {"set": 5, "n": 1}}', UPDATED_N),
]


@pytest.mark.parametrize("clause, after", CLAUSES)
def test_on_conflict_forms(seeded, clause, after):
    answer, row = upsert(seeded, clause)
    assert answer == after
    assert {k: row[k] for k in ("id", "name", "n")} == after


# (on_conflict_json, message); every one a ValidationError without a kind prefix
CLAUSE_ERRORS = [
    ('"do_update"', "unknown on_conflict action do_update"),
    ('"skip"', "unknown on_conflict action skip"),
    ("5", "on_conflict must be a string, object, or null"),
    ("true", "on_conflict must be a string, object, or null"),
    ("[]", "on_conflict must be a string, object, or null"),
    ('{"action": "do_update"}', "do_update expects set object"),
    ('{"do_update": 3}', "do_update expects an object"),
    ('{"set": null}', "do_update expects an object"),
    ("{}", "on_conflict must be do_nothing or do_update"),
    ('{"action": 1}', "on_conflict must be do_nothing or do_update"),
    ('{"action": "merge"}', "unknown on_conflict action merge"),
]


@pytest.mark.parametrize("clause, message", CLAUSE_ERRORS)
def test_on_conflict_refusals(seeded, clause, message):
    txn = seeded.begin()
    with pytest.raises(rz.ValidationError) as caught:
        txn.upsert("items", '{"id": 1}', clause, "[]")
    assert str(caught.value) == message
    # The clause is read before the closed check.
    txn.rollback()
    with pytest.raises(rz.ValidationError) as caught:
        txn.upsert("items", '{"id": 1}', clause, "[]")
    assert str(caught.value) == message


@pytest.mark.parametrize("clause", ["null", '"do_nothing"', '{"set": {"n": 1}}'])
def test_upsert_of_a_new_key_inserts(seeded, clause):
    answer, row = upsert(seeded, clause, row='{"id": 9, "name": "z"}', returning='["name", "id", "name"]')
    assert list(answer.items()) == [("name", "z"), ("id", 9)]
    assert row == {"id": 9, "name": "z", "n": None, "f": None}


def test_upsert_order_of_argument_reading(seeded):
    txn = seeded.begin()
    txn.commit()
    with pytest.raises(rz.StorageError):
        txn.upsert("items", "{", "null", "[]")
    with pytest.raises(rz.StorageError):
        txn.upsert("items", "{}", "{", "[]")
    with pytest.raises(rz.StorageError):
        txn.upsert("items", "{}", "null", '"x"')
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        txn.upsert("items", "{}", "null", "[]")


# (filter_json, ids matched among seeded 1..5)
FILTERS = [
    (None, [1, 2, 3, 4, 5]),
    ("{}", [1, 2, 3, 4, 5]),
    ('{"id": 99}', []),
    ('{"n": {"gte": 30}}', [3, 4, 5]),
    ('{"or": [{"id": 1}, {"name": "e"}]}', [1, 5]),
]


@pytest.mark.parametrize("filter_json, ids", FILTERS)
def test_update_where(seeded, filter_json, ids):
    txn = seeded.begin()
    assert txn.update_where("items", filter_json, "{}", "[]") == ["{}"] * len(ids)
    answer = txn.update_where("items", filter_json, '{"name": "u"}', '["id", "name"]')
    assert [json.loads(a) for a in answer] == [{"id": i, "name": "u"} for i in ids]
    txn.commit()
    txn = seeded.begin()
    assert sorted(json.loads(r)["id"] for r in txn.select("items", '{"name": "u"}')) == ids
    txn.rollback()


@pytest.mark.parametrize("filter_json, ids", FILTERS)
def test_delete_where(seeded, filter_json, ids):
    txn = seeded.begin()
    answer = txn.delete_where("items", filter_json, '["name", "id"]')
    assert [json.loads(a) for a in answer] == [{"name": "abcde"[i - 1], "id": i} for i in ids]
    txn.commit()
    txn = seeded.begin()
    left = [json.loads(r)["id"] for r in txn.select("items", order="id")]
    txn.rollback()
    assert left == [i for i in range(1, 6) if i not in ids]


def test_filtered_write_refusals(seeded):
    txn = seeded.begin()
    with pytest.raises(rz.ValidationError):
        txn.update_where("items", '{"id": {"approx": 1}}', "{}", "[]")
    with pytest.raises(rz.StorageError):
        txn.update_where("items", "null", "{}", "[]")
    with pytest.raises(TypeError):
        txn.delete_where("items", 5, "[]")
    with pytest.raises(rz.IntegrityError, match="^integrity error: table nope not found"):
        txn.delete_where("nope", None, "[]")
    txn.commit()
    # Faulty filters report themselves on a closed transaction; correct
    # arguments report the state.
    with pytest.raises(rz.ValidationError):
        txn.update_where("items", '{"id": {"approx": 1}}', "{}", "[]")
    with pytest.raises(rz.StorageError):
        txn.delete_where("items", "[", "[]")
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        txn.update_where("items", None, "{}", "[]")
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        txn.delete_where("items", "{}", "[]")
