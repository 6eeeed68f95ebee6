"""Transaction row writes: result forms, the order of argument reading and the
closed check, commit and rollback, staged rows after a failure, conflicts
between two transactions, and values that round-trip exactly."""
import gc
import json
import threading

import pytest

import rerazuder_kit_py as rz

CLOSED = "transaction already closed"


def rows(db, table="items", **kw):
    txn = db.begin()
    try:
        return [json.loads(r) for r in txn.select(table, order="id" if table == "items" else None, **kw)]
    finally:
        txn.rollback()


# (call on an open transaction of an empty items table, expected result)
RESULTS = [
    (lambda t: t.insert("items", '{"id": 1}'), '{"id":1,"name":null,"n":null,"f":null}'),
    (lambda t: t.insert("items", ' {"id": 1, "name": "x"} '), '{"id":1,"name":"x","n":null,"f":null}'),
    (lambda t: t.insert_returning("items", '{"id": 1, "n": 3}', '["n", "id"]'), '{"n":3,"id":1}'),
    (lambda t: t.insert_returning("items", '{"id": 1}', "[]"), "{}"),
    (lambda t: t.insert_returning("items", '{"id": 1}', '["nope", "id", "nope"]'), '{"nope":null,"id":1}'),
    (lambda t: t.insert_many("items", "[]"), []),
    (lambda t: t.insert_many("items", '[{"id": 2}, {"id": 1, "name": "a"}]'),
     ['{"id":2,"name":null,"n":null,"f":null}', '{"id":1,"name":"a","n":null,"f":null}']),
    # Rows naming their columns in other orders: each text names its own keys.
    (lambda t: t.insert_many("items", '[{"id": 3, "name": "a"}, {"name": "b", "id": 4}, {"n": 5, "id": 5}]'),
     ['{"id":3,"name":"a","n":null,"f":null}', '{"name":"b","id":4,"n":null,"f":null}',
      '{"n":5,"id":5,"name":null,"f":null}']),
    (lambda t: t.insert_many_py("items", ({"id": 1, "name": "a"}, {"id": 2})),
     [{"id": 1, "name": "a", "n": None, "f": None}, {"id": 2, "name": None, "n": None, "f": None}]),
    (lambda t: t.insert_many_py("items", []), []),
    (lambda t: t.truncate("items"), None),
]


@pytest.mark.parametrize("call, expected", RESULTS)
def test_result_forms(items_db, call, expected):
    txn = items_db.begin()
    assert call(txn) == expected
    txn.rollback()


def test_update_answers_the_row_after_the_patch(items_db):
    txn = items_db.begin()
    txn.insert("items", '{"id": 7, "n": 1}')
    # Members naming no column are ignored; the key order is the kit's.
    assert json.loads(txn.update("items", "7", '{"n": 2, "zz": 1}')) == {"id": 7, "name": None, "n": 2, "f": None}
    assert json.loads(txn.update("items", '{"id": 7}', "{}"))["n"] == 2
    txn.rollback()


def test_delete_of_a_row_staged_in_the_same_transaction(items_db):
    txn = items_db.begin()
    txn.insert("items", '{"id": 7}')
    txn.insert("items", '{"id": 8}')
    assert txn.delete("items", "7") is None
    assert txn.get_by_pk("items", "7") is None
    txn.commit()
    assert [r["id"] for r in rows(items_db)] == [8]


# (write with a malformed JSON argument, the same write with correct ones)
WRITES = [
    (lambda t: t.insert("items", "{"), lambda t: t.insert("items", '{"id": 1}')),
    (lambda t: t.insert("items", "[]"), None),
    (lambda t: t.insert("items", '{"id": 1} x'), None),
    (lambda t: t.insert_returning("items", '{"id": 1}', '[1]'),
     lambda t: t.insert_returning("items", '{"id": 1}', '[]')),
    (lambda t: t.insert_many("items", "[1]"), lambda t: t.insert_many("items", "[]")),
    (lambda t: t.update("items", "{", "{}"), lambda t: t.update("items", "1", "{}")),
    (lambda t: t.update("items", "1", "[]"), None),
    (lambda t: t.delete("items", "nul"), lambda t: t.delete("items", "1")),
    (lambda t: t.upsert("items", '{"id": 1}', "nul", "[]"), lambda t: t.upsert("items", '{"id": 1}', "null", "[]")),
    (lambda t: t.update_where("items", "[]", "{}", "[]"), lambda t: t.update_where("items", None, "{}", "[]")),
    (lambda t: t.delete_where("items", None, '{"a": 1}'), lambda t: t.delete_where("items", "{}", "[]")),
]


@pytest.mark.parametrize("faulty, correct", WRITES)
def test_closed_transaction_reads_its_json_first(items_db, faulty, correct):
    txn = items_db.begin()
    txn.commit()
    with pytest.raises(rz.StorageError, match="^storage error: "):
        faulty(txn)
    if correct is not None:
        with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
            correct(txn)


def test_other_writes_on_a_closed_transaction(items_db):
    txn = items_db.begin()
    txn.rollback()
    for call in (lambda: txn.truncate("items"), lambda: txn.insert_many_py("items", [{"id": 1}])):
        with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
            call()
    # Argument types are checked before the state.
    with pytest.raises(TypeError):
        txn.insert(1, "{}")
    with pytest.raises(rz.ValidationError, match="^row must be a dict$"):
        txn.insert_many_py("items", [[1]])


def test_commit_twice_and_rollback_after_commit(items_db):
    txn = items_db.begin()
    txn.insert("items", '{"id": 1}')
    assert txn.commit() is None
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        txn.commit()
    assert txn.rollback() is None
    assert [r["id"] for r in rows(items_db)] == [1]


def test_failed_insert_many_leaves_earlier_rows_staged(items_db):
    txn = items_db.begin()
    with pytest.raises(rz.ValidationError):
        txn.insert_many("items", '[{"id": 1}, {"id": 2}, {"id": 3, "n": "three"}, {"id": 4}]')
    txn.commit()
    assert [r["id"] for r in rows(items_db)] == [1, 2]


@pytest.mark.parametrize("bad", [[{"id": 1}, [2]], [{"id": 1}, "x"], ({"id": 1}, None)])
def test_insert_many_py_non_dict_stages_nothing(items_db, bad):
    txn = items_db.begin()
    with pytest.raises(rz.ValidationError) as caught:
        txn.insert_many_py("items", bad)
    assert str(caught.value) == "row must be a dict"
    txn.commit()
    assert rows(items_db) == []


def test_insert_many_py_argument_forms(items_db):
    txn = items_db.begin()
    for wrong in ("[{}]", 5, {"id": 1}):
        with pytest.raises(TypeError):
            txn.insert_many_py("items", wrong)
    with pytest.raises(TypeError, match="is not an instance of 'str'"):
        txn.insert_many_py("items", [{1: 2}])

    class Row(dict):
        pass

    assert txn.insert_many_py("items", [Row(id=3)]) == [{"id": 3, "name": None, "n": None, "f": None}]
    txn.rollback()


def assert_stored_as_given(items_db, given):
    # Each row is stored and answered as given, in its own key order, the
    # columns it leaves out after its own.
    columns = ["id", "name", "n", "f"]
    expected = [list(row.items()) + [(c, None) for c in columns if c not in row] for row in given]
    txn = items_db.begin()
    answered = txn.insert_many_py("items", given)
    assert [list(row.items()) for row in answered] == expected
    txn.commit()
    assert rows(items_db) == [dict(row) for row in expected]


def test_rows_naming_other_keys_within_one_batch(items_db):
    # Rows of one batch name the keys of the row before, the same keys in
    # another order, fewer or more, the same text as another str, keys as
    # long as the row before's but of other texts, and the first keys
    # again: each is stored and answered as given, in its own order, the
    # columns it leaves out after its own.
    name = "".join(["na", "me"])
    given = [{"id": 1, "name": "a"}, {"id": 2, "name": "b"}, {"name": "c", "id": 3}, {"id": 4},
             {"id": 5, name: "e", "n": 5}, {"n": 6, "f": 0.5, "name": "f", "id": 6}, {"id": 7, "name": "g"},
             {"id": 8, "n": 8}, {"id": 9, "f": 9.5}, {"id": 10, "name": "j"}]
    assert_stored_as_given(items_db, given)


# Batches of plain rows (the table's columns in order, each of its kind)
# with rows the row check must fill, reorder or refuse among them: a
# member left out, members out of order, a null, an unknown member, a
# value of another kind, a key given twice or null.
MIXED_BATCHES = [
    [{"id": 1, "name": "a", "n": 1, "f": 0.5}, {"id": 2, "name": "b", "n": -2, "f": 3}],
    [{"id": 1, "name": "a", "n": 1, "f": 0.5}, {"n": 20, "name": "b", "id": 2, "f": 1.5},
     {"id": 3, "name": "c", "n": 3, "f": 2.5}, {"id": 4, "name": "d", "n": 4},
     {"id": 5, "name": "e" * 20, "n": 5, "f": 4.5}],
    [{"id": 1, "name": None, "n": 1, "f": 0.5}, {"id": 2, "name": "b", "n": 2, "f": 1.5, "extra": True},
     {"id": 3, "name": "c", "n": 3, "f": 2.5}],
    [{"id": 1, "name": "a", "n": 1, "f": 0.5}, {"id": 2, "name": 8, "n": 2, "f": 1.5},
     {"id": 3, "name": "c", "n": 3, "f": 2.5}],
    [{"id": 1, "name": "a", "n": 1, "f": 0.5}, {"id": 2, "name": "b", "n": 2, "f": "x"},
     {"id": 3, "name": "c", "n": 3, "f": 2.5}],
    [{"id": 1, "name": "a", "n": 1, "f": 0.5}, {"id": 2, "name": "b", "n": 2.0, "f": 1.5}],
    [{"id": 1, "name": "a", "n": 1, "f": 0.5}, {"id": 2, "name": "b", "n": 2, "f": 1.5},
     {"id": 1, "name": "c", "n": 3, "f": 2.5}],
    [{"id": 1, "name": "a", "n": 1, "f": 0.5}, {"id": None, "name": "b", "n": 2, "f": 1.5}],
]


def staged_and_answered(path, insert):
    # The answer, the rows staged, and the rows as stored once committed.
    from conftest import ITEMS_SCHEMA
    db = rz.Database.create(path, ITEMS_SCHEMA)
    try:
        txn = db.begin()
        try:
            answer = insert(txn)
        except Exception as error:  # the error's type and text are the answer
            answer = (type(error), str(error))
        staged = [json.loads(r) for r in txn.select("items", order="id")]
        txn.commit()
        return answer, staged, rows(db)
    finally:
        db.close()


def insert_each(txn, batch):
    return [json.loads(txn.insert("items", json.dumps(row))) for row in batch]


@pytest.mark.parametrize("batch", MIXED_BATCHES)
def test_a_batch_stages_and_answers_as_its_rows_inserted_one_by_one(db_path, batch):
    # The same answers or the same error, naming the same row, and the same
    # rows staged and stored: those before a refused row, each as inserted
    # alone.
    one_by_one = staged_and_answered(f"{db_path}-each", lambda txn: insert_each(txn, batch))
    assert staged_and_answered(f"{db_path}-many", lambda txn: txn.insert_many_py("items", batch)) == one_by_one
    # What is stored is the batch's rows up to the refused one, each as
    # given, in its columns.
    stored = one_by_one[2]
    given = [{c: row.get(c) for c in ("id", "name", "n", "f")} for row in batch[:len(stored)]]
    assert stored and stored == sorted(given, key=lambda row: row["id"])


# Key sets a batch's rows name, each in its own order.
KEY_SETS = {"a": ("id", "name"), "b": ("n", "id"), "c": ("id", "name", "n", "f")}


@pytest.mark.parametrize("pattern", ["aaab", "abbba", "aabbcca", "abcabc", "caaaab", "bbbbbbbc"])
def test_runs_of_rows_naming_the_same_keys(items_db, pattern):
    # Consecutive rows naming the same keys, runs of one and of several, in
    # any order: every row is stored under its own keys with its own
    # values, and answered in its own key order.
    given = []
    for i, name in enumerate(pattern):
        values = {"id": i, "name": f"r{i}", "n": 10 * i, "f": i / 4}
        given.append({key: values[key] for key in KEY_SETS[name]})
    assert_stored_as_given(items_db, given)


class Index:
    """An id whose conversion runs Python code (__index__)."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


# Rows whose members are all plain values, each with what a row holding one
# value that runs code converts to: the same stored row or the same error.
PLAIN_ROWS = [
    {"id": 1, "name": "caf\u00e9 \u2713", "n": 2**63 - 1, "f": 1.5},
    {"id": 2, "name": None, "n": -2**63, "f": 7},
    {"id": 3, "f": float("nan"), "n": True},
    {"id": 4, "name": "\ud800"},
    {"id": 5, "n": 2**64},
    {"id": 6, "n": 2**63},
    {"id": 7, "name": 8},
    {"id": 8, "f": "x"},
    {"id": 9, "extra": 1, "name": ""},
    {"id": 10, "\udc00": 1},
    {"id": 11, "f": -0.0, "n": -1, "name": "x" * 40},
    {"id": 12, "f": float("-inf"), "n": False},
    {"id": 13, "f": 2**63, "n": -2**63 - 1},
]


def outcome(items_db, row):
    txn = items_db.begin()
    try:
        return txn.insert_many_py("items", [row])
    except Exception as error:  # the error's type and text are the outcome
        return type(error), str(error)
    finally:
        txn.rollback()


@pytest.mark.parametrize("row", PLAIN_ROWS)
def test_a_row_of_plain_values_converts_as_one_running_code(items_db, row):
    assert outcome(items_db, row) == outcome(items_db, dict(row, id=Index(row["id"])))


# (call, exception class, message start), each on an open transaction over seeded items 1..5
REFUSALS = [
    (lambda t: t.insert("nope", '{"id": 1}'), rz.IntegrityError, "integrity error: table nope not found"),
    (lambda t: t.delete("items", "99"), rz.IntegrityError, "integrity error: row not found in items"),
    (lambda t: t.update("items", "99", "{}"), rz.IntegrityError, "integrity error: row not found in items"),
    (lambda t: t.delete("pairs", '{"a": 1}'), rz.ValidationError, "validation error: missing pk column b"),
    (lambda t: t.update("pairs", '{"b": "x"}', "{}"), rz.ValidationError, "validation error: missing pk column a"),
    (lambda t: (t.insert("items", '{"id": 9}'), t.truncate("items")), rz.ValidationError,
     "validation error: truncate cannot be combined with prior writes on items"),
]


@pytest.mark.parametrize("call, cls, message", REFUSALS)
def test_kit_refusals(seeded, call, cls, message):
    txn = seeded.begin()
    with pytest.raises(cls) as caught:
        call(txn)
    assert str(caught.value).startswith(message)
    # A refused write leaves the transaction open.
    assert txn.get_by_pk("items", "1") is not None
    txn.rollback()


def test_keys_address_rows(seeded):
    txn = seeded.begin()
    txn.insert("pairs", '{"a": 1, "b": "x", "v": 5}')
    assert json.loads(txn.update("pairs", '{"b": "x", "a": 1, "other": 0}', '{"v": 6}'))["v"] == 6
    assert txn.delete("items", "3") is None
    assert txn.delete("items", '{"id": 4}') is None
    txn.commit()
    assert [r["id"] for r in rows(seeded)] == [1, 2, 5]
    assert rows(seeded, "pairs") == [{"a": 1, "b": "x", "v": 6}]


def test_truncate_as_first_write_empties_at_commit(seeded):
    txn = seeded.begin()
    assert txn.truncate("items") is None
    txn.commit()
    assert rows(seeded) == []


def test_dropped_transaction_rolls_back_and_frees_the_guard(items_db):
    txn = items_db.begin()
    txn.insert("items", '{"id": 1}')
    with pytest.raises(RuntimeError, match="while a transaction is open"):
        items_db.migrate("[]")
    del txn
    assert rows(items_db) == []
    assert items_db.migrate("[]") is None


def test_transaction_outlives_database_close(db_path):
    from conftest import ITEMS_SCHEMA
    db = rz.Database.create(db_path, ITEMS_SCHEMA)
    txn = db.begin()
    db.close()
    txn.insert("items", '{"id": 1}')
    txn.commit()
    again = rz.Database.open(db_path)
    assert [r["id"] for r in rows(again)] == [1]
    again.close()


def test_conflicting_transactions(items_db):
    first, second = items_db.begin(), items_db.begin()
    first.insert("items", '{"id": 1, "name": "first"}')
    second.insert("items", '{"id": 1, "name": "second"}')
    first.commit()
    with pytest.raises(rz.ConflictError):
        second.commit()
    with pytest.raises(RuntimeError, match=f"^{CLOSED}$"):
        second.commit()
    assert second.rollback() is None
    assert [r["name"] for r in rows(items_db)] == ["first"]
    # Both ended: the guarded Database methods pass the claim again.
    assert items_db.migrate("[]") is None


VALUES = [
    ('{"id": 9223372036854775807, "n": -9223372036854775808}', {"id": 2**63 - 1, "n": -2**63}),
    ('{"id": 1, "f": 0.1}', {"id": 1, "f": 0.1}),
    ('{"id": 1, "f": 1e300}', {"id": 1, "f": 1e300}),
    ('{"id": 1, "f": -0.0}', {"id": 1, "f": -0.0}),
    ('{"id": 1, "f": 5e-324}', {"id": 1, "f": 5e-324}),
    ('{"id": 1, "f": 100.0}', {"id": 1, "f": 100.0}),
    ('{"id": 1, "name": "\\u00e9\\ud83d\\ude00 \\"q\\""}', {"id": 1, "name": "\u00e9\U0001F600 \"q\""}),
]


@pytest.mark.parametrize("row_json, expected", VALUES)
def test_values_round_trip(items_db, row_json, expected):
    txn = items_db.begin()
    stored = json.loads(txn.insert("items", row_json))
    txn.commit()
    txn = items_db.begin()
    again = json.loads(txn.get_by_pk("items", str(expected["id"])))
    by_dict = txn.select_py("items")[0]
    txn.rollback()
    for row in (stored, again, by_dict):
        for key, value in expected.items():
            assert row[key] == value and type(row[key]) is type(value)
    if "f" in expected:
        assert repr(again["f"]) == repr(expected["f"])


# Integers on both sides of a one-digit int (2**30) and of the 64-bit range's ends.
EDGE_INTEGERS = [0, 1, -1, 2**30 - 1, 2**30, -(2**30 - 1), -2**30, -(2**30 + 1), 2**60, 2**63 - 1, -2**63]


def test_integers_at_the_digit_edges_round_trip_from_dicts(items_db):
    given = [{"id": key, "n": value} for key, value in enumerate(EDGE_INTEGERS, 1)]
    txn = items_db.begin()
    # A bool is no integer to an int64 column, however small.
    with pytest.raises(rz.ValidationError, match="must be Int64"):
        txn.insert_many_py("items", [{"id": 0, "n": True}])
    answered = txn.insert_many_py("items", given)
    assert [(row["id"], row["n"]) for row in answered] == [(row["id"], row["n"]) for row in given]
    assert [type(row["n"]) for row in answered] == [int] * len(EDGE_INTEGERS)
    txn.commit()
    stored = {row["id"]: row["n"] for row in rows(items_db)}
    assert [stored[row["id"]] for row in given] == EDGE_INTEGERS
    assert [type(stored[row["id"]]) for row in given] == [int] * len(EDGE_INTEGERS)


def test_integers_above_the_signed_range_come_back_as_floats(items_db):
    txn = items_db.begin()
    # A float column takes the large integer; it reads back as a float.
    stored = txn.insert_many_py("items", [{"id": 1, "f": 2**64 - 1}])
    assert stored[0]["f"] == float(2**64 - 1) and type(stored[0]["f"]) is float
    txn.rollback()


def test_reentry_from_a_converted_value(items_db):
    txn = items_db.begin()
    seen = []

    class Sneaky:
        def __index__(self):
            for call in (lambda: txn.get_by_pk("items", "1"), lambda: txn.insert("items", '{"id": 9}')):
                try:
                    call()
                except RuntimeError as error:
                    seen.append(str(error))
            return 4

    stored = txn.insert_many_py("items", [{"id": 1}, {"id": 2, "n": Sneaky()}])
    assert [row["n"] for row in stored] == [None, 4]
    assert seen == ["Already mutably borrowed", "Already borrowed"]
    # The refused inner insert staged nothing.
    assert [json.loads(r)["id"] for r in txn.select("items")] == [1, 2]
    txn.rollback()


def test_reentry_from_another_thread_while_converting(items_db):
    txn = items_db.begin()
    seen = []

    def other():
        try:
            txn.insert("items", '{"id": 5}')
        except RuntimeError as error:
            seen.append(str(error))

    class LetsGo:
        def __index__(self):
            worker = threading.Thread(target=other)
            worker.start()
            worker.join()
            return 3

    assert txn.insert_many_py("items", [{"id": 1, "n": LetsGo()}])[0]["n"] == 3
    assert seen == ["Already borrowed"]
    assert [json.loads(r)["id"] for r in txn.select("items")] == [1]
    txn.rollback()


def test_rows_changed_while_converted(items_db):
    txn = items_db.begin()
    rows_list = [{"id": 1}, {"id": 2}, {"id": 3}]

    class Clears:
        def __index__(self):
            rows_list.clear()
            return 1

    rows_list[0]["n"] = Clears()
    with pytest.raises(RuntimeError, match="changed size"):
        txn.insert_many_py("items", rows_list)
    assert txn.select("items") == []

    row = {"id": 1}

    class Grows:
        def __index__(self):
            row["extra"] = 1
            return 1

    row["n"] = Grows()
    with pytest.raises(RuntimeError, match="dictionary changed size"):
        txn.insert_many_py("items", [row])
    txn.rollback()


def answered_among_finalizers(txn, given, change):
    """insert_many_py of `given` into items with a collection at each
    allocation, its garbage holding a finalizer that calls change(run) for
    runs 1 to 40: the answer and the number of runs."""
    runs = []

    class Changes:
        def __init__(self):
            self.cycle = self

        def __del__(self):
            runs.append(len(given))
            change(len(runs))
            if len(runs) < 40:
                Changes()

    threshold, enabled = gc.get_threshold(), gc.isenabled()
    gc.collect()
    Changes()
    gc.enable()
    gc.set_threshold(1)
    try:
        return txn.insert_many_py("items", given), len(runs)
    finally:
        gc.set_threshold(*threshold)
        if not enabled:
            gc.disable()


def test_rows_changed_by_finalizers_while_answered(items_db):
    # Collections run as the answers are made (a dict each, once the dicts
    # kept for reuse are gone); a finalizer among their garbage replaces the
    # caller's rows with another dict or a non-dict, or shortens the list.
    # Each answer is still the row stored, a dict of its own. The rows given
    # stay alive: none freed refills the dicts kept for reuse.
    given = [{"id": i, "name": f"r{i}", "n": i, "f": None} for i in range(300)]
    kept = list(given)
    stored = [dict(row) for row in given]

    def change(run):
        if run % 3 == 0:
            given.pop()
        else:
            other = None if run % 3 == 1 else {"id": -1, "name": "other", "n": -1, "f": None}
            given[:] = [other] * len(given)

    txn = items_db.begin()
    answered, runs = answered_among_finalizers(txn, given, change)
    # Most changes came between answers, not before the first.
    assert runs > 10
    assert answered == stored
    assert {id(row) for row in answered}.isdisjoint(id(row) for row in kept)
    txn.rollback()


# (change a finalizer makes to the caller's row it is given, in place)
IN_PLACE_CHANGES = [
    lambda row: row.update(name="changed"),
    lambda row: row.pop("n"),
    lambda row: row.clear(),
    lambda row: row.update(extra=1),
    # Set to the value it held: a change all the same.
    lambda row: row.update(id=row["id"]),
]


def test_rows_changed_in_place_by_finalizers_while_answered(items_db):
    # Every other row of plain values, every column named, stored as given;
    # the others hold a None, whose answers are made afresh (collections
    # run there). A finalizer among their garbage changes the caller's
    # plain rows not yet answered, in place. Each answer is still the row
    # stored when the call read it, a new dict of its own.
    given = [{"id": i, "name": f"r{i}", "n": i, "f": i / 4 if i % 2 == 0 else None} for i in range(300)]
    stored = [dict(row) for row in given]

    def change(run):
        IN_PLACE_CHANGES[run % len(IN_PLACE_CHANGES)](given[len(given) - 2 * run])

    txn = items_db.begin()
    answered, runs = answered_among_finalizers(txn, given, change)
    assert runs > 10
    assert answered == stored
    assert [list(row) for row in answered] == [list(row) for row in stored]
    assert len({id(row) for row in answered}) == len(answered)
    assert {id(row) for row in answered}.isdisjoint(id(row) for row in given)
    txn.commit()
    assert rows(items_db) == stored


@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("given", [
    [{"id": 1, "name": "a", "n": 1, "f": 0.5}, {"id": 2, "name": "b", "n": 2, "f": 1.5}],
    # A non-dict after plain rows: the call fails, read no further.
    [{"id": 1, "name": "a", "n": 1, "f": 0.5}, [2]],
    # A row the call cannot read ahead after plain rows.
    [{"id": 1, "name": "a", "n": 1, "f": 0.5}, {"id": 2, "n": [2]}],
])
def test_collections_are_as_the_caller_left_them(items_db, enabled, given):
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    txn = items_db.begin()
    try:
        try:
            answered = txn.insert_many_py("items", given)
        except (rz.ValidationError, TypeError):
            answered = None
        assert gc.isenabled() == enabled
        if answered is not None:
            assert answered == given
            assert all(a is not g for a, g in zip(answered, given))
    finally:
        txn.rollback()
        (gc.enable if was else gc.disable)()


def test_an_integer_for_a_float_column_commits(items_db):
    txn = items_db.begin()
    txn.insert("items", '{"id": 1, "f": 100}')
    txn.commit()
    assert rows(items_db)[0]["f"] == 100.0


class Count(int):
    pass


class Spelled(str):
    """A key a dict keeps beside the equal str: its hash differs."""

    def __hash__(self):
        return hash(str(self)) + 1


# (row given to insert_many_py, the stored row it answers) on a table
# docs(id int64 primary key, doc json, f float64): members in the given
# order then the missing columns, values of the same type and value.
ANSWERED_ROWS = [
    ({"id": 1, "doc": 2**63 - 1, "f": -0.0}, {"id": 1, "doc": 2**63 - 1, "f": -0.0}),
    ({"id": 2, "doc": -2**63, "f": 0.0}, {"id": 2, "doc": -2**63, "f": 0.0}),
    ({"id": 3, "doc": 2**63, "f": 7}, {"id": 3, "doc": float(2**63), "f": 7}),
    ({"f": 1.5, "doc": True, "id": 4}, {"f": 1.5, "doc": True, "id": 4}),
    ({"id": 5, "doc": "caf\u00e9 \u2713", "f": None}, {"id": 5, "doc": "caf\u00e9 \u2713", "f": None}),
    ({"id": 6, "doc": {"a": [1, 2.5, None], "b": {"c": "d"}}},
     {"id": 6, "doc": {"a": [1, 2.5, None], "b": {"c": "d"}}, "f": None}),
    ({"id": 7, "doc": [-0.0, 2**63]}, {"id": 7, "doc": [-0.0, float(2**63)], "f": None}),
    ({"id": 8, "f": float("inf"), "doc": 1.0}, {"id": 8, "f": None, "doc": 1.0}),
    ({"id": 9, "doc": Count(5), "f": Count(2)}, {"id": 9, "doc": 5, "f": 2}),
]


@pytest.fixture
def docs_db(db_path):
    from conftest import column
    schema = json.dumps({"tables": [{
        "id": 1, "name": "docs", "primary_key": ["id"],
        "columns": [column(1, "id", "int64", True), column(2, "doc", "json"), column(3, "f", "float64")],
    }]})
    db = rz.Database.create(db_path, schema)
    yield db
    db.close()


def test_answered_rows_keep_types_order_and_signs(docs_db):
    given = [row for row, _ in ANSWERED_ROWS]
    txn = docs_db.begin()
    answered = txn.insert_many_py("docs", given)
    # repr tells 1 from 1.0 and True, -0.0 from 0.0, and shows the key order.
    assert [repr(row) for row in answered] == [repr(expected) for _, expected in ANSWERED_ROWS]
    assert [type(row) for row in answered] == [dict] * len(given)
    assert [[type(v) for v in row.values()] for row in answered] == [
        [type(v) for v in expected.values()] for _, expected in ANSWERED_ROWS]
    # Each answer is a dict of its own: changing it leaves the given row as it was.
    for row, (original, _) in zip(answered, ANSWERED_ROWS):
        assert row is not original
        row["id"] = None
        if isinstance(row.get("doc"), dict):
            row["doc"]["a"].append(0)
    assert given[0]["id"] == 1 and given[5]["doc"] == {"a": [1, 2.5, None], "b": {"c": "d"}}
    txn.rollback()


# Values each column takes row after row: each kind after each other
# (numbers of each sign and width, texts shorter and longer, null before
# and after).
TURNS = {
    "name": ["a", None, "x" * 40, "", "caf\u00e9 \u2713", "bc", None, "y" * 17],
    "n": [1, None, 2**63 - 1, -2**63, 0, -1, 2**30, None],
    "f": [1.5, None, 2, float("nan"), -0.0, 3, float("-inf"), 1e300],
}


def alone(db, table, row):
    """The answer and stored text of `row` inserted on its own, undone."""
    txn = db.begin()
    try:
        answered = txn.insert_many_py(table, [row])
        return answered, txn.get_by_pk(table, str(row["id"]))
    except Exception as error:  # the error's type and text are the outcome
        return type(error), str(error)
    finally:
        txn.rollback()


def test_rows_of_the_same_keys_take_each_kind_of_value_in_turn(items_db):
    # Every row names the same keys in the same order, so each is made over
    # the row before, in a batch large enough to be packed: it is answered
    # and stored as it would be alone.
    def after_each_other(values):
        return [value for a in values for b in values for value in (a, b)]
    turns = {column: after_each_other(values) for column, values in TURNS.items()}
    given = [{"id": i, **{column: values[(i + 3 * k) % len(values)] for k, (column, values) in
                          enumerate(turns.items())}} for i in range(8 * len(turns["name"]))]
    expected = [alone(items_db, "items", row) for row in given]
    txn = items_db.begin()
    answered = txn.insert_many_py("items", given)
    assert [repr(row) for row in answered] == [repr(one[0][0]) for one in expected]
    assert [txn.get_by_pk("items", str(row["id"])) for row in given] == [one[1] for one in expected]
    txn.rollback()


@pytest.mark.parametrize("refused", [{"id": 3, "name": 8}, {"id": 3, "name": "c", "n": 1.5},
                                     {"id": 3, "name": "c", "n": "1"}, {"id": 3, "name": "c", "n": 2**63}])
def test_a_refused_row_after_rows_of_the_same_keys(items_db, refused):
    # The refusal is the one the row alone meets; the rows before stay staged.
    before = [{"id": 1, "name": "a", "n": 1}, {"id": 2, "name": "b", "n": 2}]
    given = [{key: row.get(key) for key in refused} for row in before] + [refused]
    expected = alone(items_db, "items", refused)
    txn = items_db.begin()
    with pytest.raises(Exception) as raised:
        txn.insert_many_py("items", given)
    assert (raised.type, str(raised.value)) == expected
    assert [json.loads(txn.get_by_pk("items", key)) for key in ("1", "2")] == [
        dict(row, **{c: None for c in ("name", "n", "f") if c not in row}) for row in given[:2]]
    txn.rollback()


def test_keys_naming_one_column_twice(docs_db):
    # A str subclass key beside the equal str names one member: it keeps the
    # first place and takes the later value, for the key and for the row.
    rows = [{"id": 10, "f": 1.5, Spelled("f"): 2.5}, {Spelled("id"): 11, "f": 3.5, "id": 12}]
    stored = ['{"id":10,"f":2.5,"doc":null}', '{"id":12,"f":3.5,"doc":null}']
    txn = docs_db.begin()
    assert txn.insert_many_py("docs", rows) == [json.loads(text) for text in stored]
    assert [txn.get_by_pk("docs", key) for key in ("10", "11", "12")] == [stored[0], None, stored[1]]
    txn.commit()
    txn = docs_db.begin()
    assert txn.select("docs") == ['{"id":10,"doc":null,"f":2.5}', '{"id":12,"doc":null,"f":3.5}']
    txn.rollback()


# (row, exception class, message) refused before anything is staged
REFUSED_ROWS = [
    ({"id": 1, "doc": {"a": {1: 2}}}, TypeError, "'int' object is not an instance of 'str'"),
    ({"id": 1, "doc": [2**64]}, rz.ValidationError, "cannot convert int to a JSON value"),
    ({"id": 1, "doc": -2**63 - 1}, rz.ValidationError, "cannot convert int to a JSON value"),
    ({"id": Count(1), "doc": {(): 1}}, TypeError, "'tuple' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("row, cls, message", REFUSED_ROWS)
def test_refused_rows(docs_db, row, cls, message):
    txn = docs_db.begin()
    with pytest.raises(cls) as raised:
        txn.insert_many_py("docs", [{"id": 7}, row])
    assert message in str(raised.value)
    assert txn.select("docs") == []
    txn.rollback()


def test_answered_rows_from_tuples_and_subclasses(docs_db):
    class Row(dict):
        pass

    txn = docs_db.begin()
    answered = txn.insert_many_py("docs", ({"id": 1, "doc": 2}, Row(id=2, doc=3)))
    assert [(type(row), row) for row in answered] == [
        (dict, {"id": 1, "doc": 2, "f": None}), (dict, {"id": 2, "doc": 3, "f": None})]
    txn.rollback()


def test_commits_on_several_threads_at_once(items_db):
    # Each commit lets go of the interpreter lock: the threads' commits meet
    # in the engine, and every one lands.
    errors = []

    def writer(first):
        try:
            for key in range(first, first + 20):
                txn = items_db.begin()
                txn.insert_many_py("items", [{"id": key, "n": key}])
                assert txn.commit() is None
        except Exception as error:  # reported below with its thread's rows
            errors.append((first, error))

    threads = [threading.Thread(target=writer, args=(first,)) for first in range(0, 80, 20)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert [(row["id"], row["n"]) for row in rows(items_db)] == [(key, key) for key in range(80)]


def test_dicts_changed_in_place_by_finalizers_while_answered(items_db):
    # Collections run as the answers are made; a finalizer among their
    # garbage changes the caller's dicts in place, their size kept: new
    # values, or a key moved to the end. Each answer is still the row stored. The
    # rows hold every column and no None, as rows answered by a copy of the
    # dict read do.
    given = [{"id": i, "name": f"r{i}", "n": i, "f": 0.5} for i in range(300)]
    stored = [dict(row) for row in given]

    def change(run):
        for row in given[run % 2::2]:
            if run % 3 == 0:
                row["n"], row["name"] = -1, "changed"
            else:
                row["n"] = row.pop("n")

    txn = items_db.begin()
    answered, runs = answered_among_finalizers(txn, given, change)
    assert runs > 10
    assert [repr(row) for row in answered] == [repr(row) for row in stored]
    txn.rollback()


@pytest.fixture
def defaults_db(db_path):
    from conftest import column
    label = dict(column(2, "label", "text"), default={"static": "none given"})
    schema = json.dumps({"tables": [{
        "id": 1, "name": "tagged", "primary_key": ["id"],
        "columns": [column(1, "id", "int64", True), label, column(3, "f", "float64")],
    }]})
    db = rz.Database.create(db_path, schema)
    yield db
    db.close()


# (row given to insert_many_py, the stored row it answers) on a table
# tagged(id int64 primary key, label text default "none given", f float64):
# the default stands in for an absent or null label, a missing column comes
# back null, and a non-finite float as null.
DEFAULTED_ROWS = [
    ({"id": 1, "label": None, "f": 1.5}, {"id": 1, "label": "none given", "f": 1.5}),
    ({"id": 2, "f": 2.5}, {"id": 2, "f": 2.5, "label": "none given"}),
    ({"id": 3, "label": "x"}, {"id": 3, "label": "x", "f": None}),
    ({"id": 4, "label": "y", "f": float("nan")}, {"id": 4, "label": "y", "f": None}),
    ({"id": 5, "label": "z", "f": -0.0}, {"id": 5, "label": "z", "f": -0.0}),
]


def test_answered_rows_take_defaults_and_nulls(defaults_db):
    txn = defaults_db.begin()
    answered = txn.insert_many_py("tagged", [row for row, _ in DEFAULTED_ROWS])
    assert [repr(row) for row in answered] == [repr(expected) for _, expected in DEFAULTED_ROWS]
    txn.rollback()


# A batch the kit hands to the engine in stretches, its rows packed as they
# come.
LARGE_BATCH = 10_000


def test_a_large_batch_answers_each_row_as_a_small_one_does(defaults_db):
    # Rows stored as given (answered as copies) mixed with rows that take a
    # default, a null or lose a NaN (answered afresh), in every stretch of
    # the batch.
    given, expected = [], []
    for i in range(LARGE_BATCH):
        row, answer = DEFAULTED_ROWS[i % len(DEFAULTED_ROWS)]
        given.append(dict(row, id=i))
        expected.append(dict(answer, id=i))
    txn = defaults_db.begin()
    answered = txn.insert_many_py("tagged", given)
    assert [repr(row) for row in answered] == [repr(row) for row in expected]
    assert {id(row) for row in answered}.isdisjoint(id(row) for row in given)
    assert len({id(row) for row in answered}) == LARGE_BATCH
    txn.commit()
    stored = rows(defaults_db, "tagged")
    assert sorted((repr(sorted(r.items())) for r in stored)) == sorted(
        repr(sorted(r.items())) for r in expected)


@pytest.mark.parametrize("at", [1, 300, LARGE_BATCH - 1])
def test_a_large_batch_refused_at_a_row_leaves_the_rows_before_staged(items_db, at):
    given = [{"id": i, "name": f"r{i}", "n": i, "f": i / 2} for i in range(LARGE_BATCH)]
    given[at] = dict(given[at], id=0)
    txn = items_db.begin()
    with pytest.raises(rz.DuplicateError) as caught:
        txn.insert_many_py("items", given)
    small = items_db.begin()
    with pytest.raises(rz.DuplicateError) as alike:
        small.insert_many_py("items", [given[0], given[at]])
    small.rollback()
    assert str(caught.value) == str(alike.value)
    txn.commit()
    assert [r["id"] for r in rows(items_db)] == list(range(at))


def test_a_large_batch_drawing_sequence_values(db_path):
    # Such a batch has every row made before the first is staged.
    db = rz.Database.create(db_path, counted_schema())
    txn = db.begin()
    given = [{"id": i, "name": f"r{i}"} if i % 2 else {"id": i, "seq": -i, "name": "x"} for i in range(LARGE_BATCH)]
    answered = txn.insert_many_py("counted", given)
    assert [row["id"] for row in answered] == list(range(LARGE_BATCH))
    drawn = [row["seq"] for row in answered if row["id"] % 2]
    assert len(set(drawn)) == len(drawn) and all(isinstance(v, int) and v > 0 for v in drawn)
    assert all(row == given[row["id"]] for row in answered if row["id"] % 2 == 0)
    txn.commit()
    assert len(rows(db, "counted")) == LARGE_BATCH
    db.close()


# Row texts of every kind for insert_many's answer: spaces inside strings
# and around tokens, escapes, characters above ASCII raw and escaped, floats
# in each spelling, -0, integers at the 64-bit ends, a key twice, a key no
# column has, a string crossing sixteen-byte blocks, nested values, nulls,
# rows already compact and rows leaving columns out.
ANSWERED_TEXTS = [
    '{"id": 1, "name": "a b", "n": -3, "f": 2}',
    '{ "id" :2 ,"name":"x\\"y","n":3,"f":1.5}',
    '{"id": 3, "name": "\\u00e9t\\u00e9", "n": 1}',
    '{"id": 4, "name": "\u00e9", "n": 9223372036854775807, "f": 18446744073709551615}',
    '{"name": "{}, : [ ]", "id": 5, "n": -9223372036854775808, "f": -0}',
    '{"id": 6, "name": "a", "name": "b", "n": 1, "f": 2}',
    '{"id": 7, "bogus": true, "name": "0123456789abcdef 0123456789abcdef", "n": 1, "f": 3}',
    '{\n\t"id": 8,\r\n "name": "  ", "n": 0, "f": 1e2 }',
    '{"id": 9, "name": null, "n": 2, "f": 0}',
    '{"id":10,"name":"","n":0,"f":0}',
    '{"id": 11, "x": {"y": [1, 2]}, "name": "s", "n": 1, "f": 1}',
    '{"id": 12, "f": 10E0, "n": 7, "name": "t"}',
    '{"id": 13, "bogus": false, "name": "a", "n": 1}',
]


def test_insert_many_answers_each_row_as_insert_does(items_db):
    txn = items_db.begin()
    expected = [txn.insert("items", text) for text in ANSWERED_TEXTS]
    txn.rollback()
    txn = items_db.begin()
    assert txn.insert_many("items", "[" + ", ".join(ANSWERED_TEXTS) + "]") == expected
    txn.rollback()


def test_insert_many_answers_defaults_given_for_nulls(defaults_db):
    txn = defaults_db.begin()
    answered = txn.insert_many("tagged", '[{"id": 1, "label": null, "f": 1}, {"id": 2, "label": "x", "f": 2}]')
    assert answered == ['{"id":1,"label":"none given","f":1}', '{"id":2,"label":"x","f":2}']
    txn.rollback()


def counted_schema():
    from conftest import column
    drawn = dict(column(2, "seq", "int64"), default={"sequence": "s"})
    return json.dumps({"tables": [{
        "id": 1, "name": "counted", "primary_key": ["id"],
        "columns": [column(1, "id", "int64", True), drawn, column(3, "name", "text")],
    }]})


def test_insert_many_of_text_drawing_sequence_values_answers_each_row_as_insert_does(db_path):
    # All rows are read before any is answered here: rows stored as given,
    # in the middle and last, are answered with their own texts.
    texts = ['{"id": 1, "seq": 5, "name": "a"}', '{"id": 2, "name": "b"}', '{ "id" : 3, "seq": 9, "name": "c" }',
             '{"id": 4, "seq": null, "name": "d"}', '{"id": 5,"seq": 7,"name": "e"}']
    answers = []
    for at in range(2):
        db = rz.Database.create(f"{db_path}-{at}", counted_schema())
        txn = db.begin()
        if at == 0:
            answers.append([txn.insert("counted", text) for text in texts])
        else:
            answers.append(txn.insert_many("counted", "[" + ", ".join(texts) + "]"))
        txn.rollback()
        db.close()
    assert answers[0] == answers[1]
    assert answers[1][2] == '{"id":3,"seq":9,"name":"c"}'


# Batches into counted(id int64 primary key, seq int64 drawn from sequence s,
# name text): each row leaving seq out or null takes the next value.
SEQUENCE_BATCHES = [
    [{"id": 1, "name": "a"}, {"id": 2, "seq": 50}, {"id": 3, "seq": None, "name": "c"}],
    [{"id": 1}, {"id": 2}, {"id": 1}, {"id": 4}],
    [{"id": 1, "name": "x" * 40}, {"id": 2, "seq": None}, {"id": 3}],
]


@pytest.mark.parametrize("batch", SEQUENCE_BATCHES)
def test_sequence_defaults_drawn_alike_for_plain_and_converted_rows(db_path, batch):
    # The same batch as plain dicts and with a first key whose conversion
    # runs code, each into a database of its own: the same answer or error,
    # the same rows staged, the same values drawn.
    outcomes = []
    for at, first in enumerate((batch[0]["id"], Index(batch[0]["id"]))):
        db = rz.Database.create(f"{db_path}-{at}", counted_schema())
        txn = db.begin()
        try:
            answer = txn.insert_many_py("counted", [dict(batch[0], id=first)] + batch[1:])
        except rz.DuplicateError as error:
            answer = str(error)
        staged = sorted((json.loads(r) for r in txn.select("counted")), key=lambda r: r["id"])
        txn.rollback()
        db.close()
        outcomes.append((answer, staged))
    assert outcomes[0] == outcomes[1]
    assert outcomes[0][1] and all(isinstance(row["seq"], int) for row in outcomes[0][1])


# A load large enough that its commit writes it as a run of its own, alone or
# with later writes to its rows in the same transaction, committed by a
# process that then exits without closing: a reopen finds every row as last
# written.
LOAD_ROWS = 40_000
LOAD_AFTER = {
    "the load alone": "",
    "an update and a delete of loaded rows": (
        "txn.update('items', '7', json.dumps({'name': 'seventh'}))\n"
        "txn.delete('items', '8')\n"),
}


@pytest.mark.parametrize("after", list(LOAD_AFTER), ids=list(LOAD_AFTER))
def test_a_large_load_committed_before_an_exit_reopens_whole(db_path, after):
    import os
    import subprocess
    import sys
    from conftest import ITEMS_SCHEMA
    script = (
        "import json, os, rerazuder_kit_py as rz\n"
        f"db = rz.Database.create({db_path!r}, {ITEMS_SCHEMA!r})\n"
        "txn = db.begin()\n"
        f"txn.insert_many_py('items', [{{'id': i, 'name': f'name-{{i}}', 'n': 3 * i, 'f': i / 4}}"
        f" for i in range({LOAD_ROWS})])\n"
        + LOAD_AFTER[after] +
        "txn.commit()\n"
        "os._exit(0)\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr
    db = rz.Database.open(db_path)
    try:
        txn = db.begin()
        stored = {row["id"]: row for row in txn.select_py("items", {"id": {"gte": 0}})}
        txn.rollback()
        expected = {i: {"id": i, "name": f"name-{i}", "n": 3 * i, "f": i / 4} for i in range(LOAD_ROWS)}
        if after != "the load alone":
            expected[7]["name"] = "seventh"
            del expected[8]
        assert len(stored) == len(expected)
        assert stored == expected
    finally:
        db.close()


def test_a_unique_value_freed_in_a_transaction_is_free_to_its_later_writes(db_path):
    from conftest import column
    # accounts(id, email unique, code unique)
    schema = json.dumps({"tables": [{
        "id": 1, "name": "accounts", "primary_key": ["id"],
        "columns": [column(1, "id", "int64", True), column(2, "email", "text"), column(3, "code", "text")],
        "unique_constraints": [{"name": "u_email", "columns": ["email"]}, {"name": "u_code", "columns": ["code"]}],
    }]})
    db = rz.Database.create(db_path, schema)
    try:
        txn = db.begin()
        txn.insert_many_py("accounts", [{"id": 1, "email": "a", "code": "x"}, {"id": 2, "email": "b", "code": "y"}])
        txn.commit()
        txn = db.begin()
        txn.delete("accounts", "1")
        txn.update("accounts", "2", '{"code": "z"}')
        # Taken back by a batch, which reads the stored key records once.
        txn.insert_many_py("accounts", [{"id": 3, "email": "a", "code": "y"}])
        # A value held by another row of the transaction is still refused.
        with pytest.raises(rz.DuplicateError) as caught:
            txn.insert("accounts", '{"id": 4, "email": "c", "code": "y"}')
        assert str(caught.value) == "duplicate key: unique constraint u_code on accounts"
        txn.commit()
        assert rows(db, "accounts") == [{"id": 2, "email": "b", "code": "z"}, {"id": 3, "email": "a", "code": "y"}]
        later = db.begin()
        with pytest.raises(rz.DuplicateError):
            later.insert("accounts", '{"id": 4, "email": "a", "code": "w"}')
        later.insert("accounts", '{"id": 4, "email": "c", "code": "x"}')
        later.commit()
    finally:
        db.close()
