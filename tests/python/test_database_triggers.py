"""Stored triggers, the trigger policy and views of Database: trigger texts
as the engine stores them, a trigger firing at commit, the policy dict and
its refusals, the views' statements waiting with the interpreter lock let
go, argument errors and the closed state after malformed JSON."""
import json
import os
import threading
import time

import pytest

import rerazuder_kit_py as rz

D = rz.Database
CLOSED = "database already closed"
TRIGGER_KEYS = ["name", "version", "target", "timing", "event", "update_of", "target_columns", "program",
                "enabled", "checksum", "created_epoch", "updated_epoch"]


def trigger_document(name="copy", when=None, table="items", **fields):
    """After an insert into `table`, pairs gets (new id, "x")."""
    document = {"name": name, "version": 5, "target": {"kind": "table", "name": table}, "timing": "after",
                "event": "insert", "update_of": [], "target_columns": [],
                "program": {"steps": [{"kind": "insert", "table": "pairs", "cells": [
                    {"column_id": 1, "value": {"kind": "new_column", "value": 1}},
                    {"column_id": 2, "value": {"kind": "literal", "value": {"Bytes": [120]}}}]}]},
                "enabled": True, "checksum": "", "created_epoch": 0, "updated_epoch": 0}
    if when is not None:
        document["when"] = when
    document.update(fields)
    return json.dumps(document)


SIGNATURES = [
    ("create_trigger", "($self, trigger_json)", None),
    ("replace_trigger", "($self, trigger_json)", None),
    ("drop_trigger", "($self, name)", None),
    ("triggers", "($self)", None),
    ("trigger", "($self, name)", None),
    ("set_recursive_triggers", "($self, enabled)", "Enable or disable recursive trigger execution (database-wide)."),
    ("trigger_config", "($self)", "Read the current trigger execution policy as a dict\n"
                                  "`{recursive_triggers, max_depth, max_loop_iterations}`."),
    ("set_trigger_config", "($self, config)", "Set the trigger execution policy from a dict with keys\n"
                                              "`recursive_triggers` (bool), `max_depth` (u32, > 0),\n"
                                              "`max_loop_iterations` (u32)."),
    ("create_view", "($self, view_json)", "Create a SQL view from a JSON spec `{\"name\": ..., \"sql\": \"SELECT ...\"}`."),
    ("drop_view", "($self, name)", "Drop a SQL view by name (idempotent)."),
]


@pytest.mark.parametrize("name, signature, doc", SIGNATURES)
def test_signature_and_doc(name, signature, doc):
    entry = getattr(D, name)
    assert entry.__text_signature__ == signature
    assert entry.__doc__ == doc


def test_readers_on_a_database_without_triggers(items_db):
    assert items_db.triggers() == []
    assert items_db.trigger("copy") is None


def test_a_stored_trigger_comes_back_as_stored_and_fires(items_db):
    text = items_db.create_trigger(trigger_document())
    stored = json.loads(text)
    # No condition, no "when".
    assert list(stored) == TRIGGER_KEYS
    assert stored["version"] == 1
    assert len(stored["checksum"]) == 64
    assert stored["created_epoch"] == stored["updated_epoch"] > 0
    assert items_db.trigger("copy") == text
    assert items_db.triggers() == [text]
    txn = items_db.begin()
    txn.insert("items", '{"id": 100}')
    txn.commit()
    reader = items_db.begin()
    assert reader.select("pairs") == ['{"a":100,"b":"x","v":null}']
    reader.rollback()


@pytest.mark.parametrize("put", ["create_trigger", "replace_trigger"])
def test_a_document_stamp_is_the_engines_and_the_trigger_fires(items_db, put):
    # A document's version and enabled are not kept: a trigger stored from
    # {"version": 7, "enabled": false} is version 1 (or the next on replace),
    # enabled, and fires.
    if put == "replace_trigger":
        items_db.create_trigger(trigger_document())
    stored = json.loads(getattr(items_db, put)(trigger_document(version=7, enabled=False)))
    assert (stored["version"], stored["enabled"]) == (1 if put == "create_trigger" else 2, True)
    txn = items_db.begin()
    txn.insert("items", '{"id": 100}')
    txn.commit()
    reader = items_db.begin()
    assert reader.select("pairs") == ['{"a":100,"b":"x","v":null}']
    reader.rollback()


def test_replace_and_drop(items_db):
    items_db.create_trigger(trigger_document())
    with pytest.raises(rz.TriggerValidationError, match="trigger copy already exists"):
        items_db.create_trigger(trigger_document())
    replaced = json.loads(items_db.replace_trigger(trigger_document(enabled=False)))
    assert (replaced["version"], replaced["enabled"]) == (2, True)
    assert replaced["created_epoch"] < replaced["updated_epoch"]
    assert items_db.drop_trigger("copy") is None
    assert items_db.triggers() == []
    with pytest.raises(rz.IntegrityError) as caught:
        items_db.drop_trigger("copy")
    assert str(caught.value) == "integrity error: trigger copy not found"


def test_triggers_in_catalog_order_and_a_condition_kept(items_db):
    when = {"kind": "eq", "left": {"kind": "new_column", "value": 1}, "right": {"kind": "literal", "value": {"Int64": 1}}}
    items_db.create_trigger(trigger_document("second"))
    items_db.create_trigger(trigger_document("first", when=when))
    names = [json.loads(text)["name"] for text in items_db.triggers()]
    assert sorted(names) == ["first", "second"]
    assert "when" in json.loads(items_db.trigger("first"))
    assert "when" not in json.loads(items_db.trigger("second"))


def test_engine_refusals(items_db):
    with pytest.raises(rz.TriggerValidationError) as caught:
        items_db.create_trigger(trigger_document(table="orders"))
    assert str(caught.value) == "trigger validation error: trigger copy references unknown target table orders"
    with pytest.raises(rz.StorageError) as caught:
        items_db.create_trigger('{"name": "copy"}')
    assert str(caught.value).startswith("storage error: missing field")
    assert items_db.triggers() == []


def test_arguments_then_json_then_the_closed_state(db_path, schema_json):
    db = D.create(db_path, schema_json)
    db.close()
    cases = [
        (lambda: db.create_trigger(5), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: db.trigger(), TypeError, "Database.trigger() missing 1 required positional argument: 'name'"),
        (lambda: db.triggers(1), TypeError, None),
        (lambda: db.set_recursive_triggers(1), TypeError, "'int' object is not an instance of 'bool'"),
        (lambda: db.set_trigger_config([]), TypeError, "'list' object is not an instance of 'dict'"),
        # The dict is read before the closed test.
        (lambda: db.set_trigger_config({"max_depth": "5"}), TypeError, None),
        (lambda: db.create_view(b"{}"), TypeError, "'bytes' object is not an instance of 'str'"),
        (lambda: db.create_trigger("{"), rz.StorageError, "storage error: EOF while parsing an object at line 1 column 1"),
        (lambda: db.replace_trigger("{"), rz.StorageError, None),
        (lambda: db.create_view("{"), rz.StorageError, None),
        (lambda: db.create_view('{"name": "v"}'), rz.StorageError, None),
        (lambda: db.create_trigger(trigger_document()), RuntimeError, CLOSED),
        (lambda: db.replace_trigger(trigger_document()), RuntimeError, CLOSED),
        (lambda: db.drop_trigger("copy"), RuntimeError, CLOSED),
        (lambda: db.triggers(), RuntimeError, CLOSED),
        (lambda: db.trigger("copy"), RuntimeError, CLOSED),
        (lambda: db.trigger_config(), RuntimeError, CLOSED),
        (lambda: db.set_trigger_config({}), RuntimeError, CLOSED),
        (lambda: db.set_recursive_triggers(True), RuntimeError, CLOSED),
        (lambda: db.create_view('{"name": "v", "sql": "SELECT 1"}'), RuntimeError, CLOSED),
        (lambda: db.drop_view("v"), RuntimeError, CLOSED),
    ]
    for call, cls, message in cases:
        with pytest.raises(cls) as caught:
            call()
        assert type(caught.value) is cls
        if message is not None:
            assert str(caught.value) == message


DEFAULTS = {"recursive_triggers": False, "max_depth": 32, "max_loop_iterations": 10000}


def test_the_policy_dict(items_db):
    policy = items_db.trigger_config()
    assert list(policy) == ["recursive_triggers", "max_depth", "max_loop_iterations"]
    assert policy == DEFAULTS
    assert items_db.set_trigger_config({"recursive_triggers": True, "max_depth": 4, "max_loop_iterations": 7,
                                        "ignored": object()}) is None
    assert items_db.trigger_config() == {"recursive_triggers": True, "max_depth": 4, "max_loop_iterations": 7}
    # An omitted key takes its default.
    items_db.set_trigger_config({"max_depth": 9})
    assert items_db.trigger_config() == dict(DEFAULTS, max_depth=9)
    items_db.set_trigger_config({})
    assert items_db.trigger_config() == DEFAULTS
    assert items_db.trigger_config() is not items_db.trigger_config()


def test_set_recursive_triggers_changes_only_that(items_db):
    items_db.set_trigger_config({"max_depth": 3, "max_loop_iterations": 4})
    assert items_db.set_recursive_triggers(True) is None
    assert items_db.trigger_config() == {"recursive_triggers": True, "max_depth": 3, "max_loop_iterations": 4}
    items_db.set_recursive_triggers(enabled=False)
    assert items_db.trigger_config()["recursive_triggers"] is False


# (config, exception class, exact text, the key named); each leaves the
# policy as it was.
REFUSED_POLICIES = [
    ({"max_depth": 0}, rz.ValidationError, "validation error: trigger max_depth must be greater than 0", None),
    ({"max_depth": "5"}, TypeError, None, "max_depth"),
    ({"max_depth": 4294967296}, OverflowError, "out of range integral type conversion attempted", "max_depth"),
    ({"max_loop_iterations": -1}, OverflowError, None, "max_loop_iterations"),
    ({"max_loop_iterations": None}, TypeError, None, "max_loop_iterations"),
    ({"recursive_triggers": 1}, TypeError, "'int' object is not an instance of 'bool'", "recursive_triggers"),
    ({"recursive_triggers": "yes"}, TypeError, None, "recursive_triggers"),
]


@pytest.mark.parametrize("config, cls, message, key", REFUSED_POLICIES)
def test_refused_policies_change_nothing(items_db, config, cls, message, key):
    items_db.set_trigger_config({"recursive_triggers": True, "max_depth": 5, "max_loop_iterations": 6})
    before = items_db.trigger_config()
    with pytest.raises(cls) as caught:
        items_db.set_trigger_config(config)
    assert type(caught.value) is cls
    if message is not None:
        assert str(caught.value) == message
    if key is not None:
        assert f"while processing '{key}'" in getattr(caught.value, "__notes__", [])
    assert items_db.trigger_config() == before


def test_a_dict_subclass_is_read_with_the_dicts_own_lookup(items_db):
    class Loud(dict):
        def __getitem__(self, key):
            raise AssertionError("the override was called")

        def get(self, key, default=None):
            raise AssertionError("the override was called")

    items_db.set_trigger_config(Loud(max_depth=7))
    assert items_db.trigger_config()["max_depth"] == 7


def test_a_lookup_that_raises_ends_the_call(items_db):
    # A key that compares by raising: the lookup's exception passes.
    class Angry:
        def __hash__(self):
            return hash("max_depth")

        def __eq__(self, other):
            raise KeyError("compared")

    with pytest.raises(KeyError, match="compared"):
        items_db.set_trigger_config({Angry(): 1})
    assert items_db.trigger_config() == DEFAULTS


def test_views_are_made_read_and_dropped_through_the_router(items_db):
    items_db.create_view('{"name": "pv", "sql": "SELECT 1 AS x"}')
    assert items_db.sql_rows("SELECT x FROM pv") == [{"x": 1}]
    items_db.drop_view("pv")
    items_db.drop_view("pv")
    with pytest.raises(rz.StorageError, match="table pv not found"):
        items_db.sql_rows("SELECT x FROM pv")
    # A name is quoted whole: nothing after it runs.
    items_db.drop_view('v"; DROP TABLE items; --')
    assert items_db.sql_rows("SELECT count(*) AS n FROM items") == [{"n": 0}]


def statement_threads():
    names = set()
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            continue
        if name.startswith("rks-"):
            names.add((task, name))
    return names


def wait_until(condition):
    for _ in range(20000):
        if condition():
            return
        time.sleep(0.001)
    raise AssertionError("condition never held")


@pytest.mark.parametrize("call", [
    lambda db: db.create_view('{"name": "v", "sql": "SELECT 1 AS x"}'),
    lambda db: db.drop_view("v"),
])
def test_a_view_statement_waits_with_the_interpreter_lock_let_go(items_db, call):
    """A started statement holds the session's gate until its result is
    taken; a view statement on another thread waits for that gate, and this
    thread runs meanwhile to take the result."""
    first = items_db.start_sql("SELECT 1 AS x")
    wait_until(lambda: first.status()["state"] == "serializing")
    before = statement_threads()
    outcome = {}

    def other():
        try:
            call(items_db)
        except rz.StorageError as error:
            outcome["error"] = str(error)

    thread = threading.Thread(target=other)
    thread.start()
    # The view's worker exists and waits while this thread goes on.
    wait_until(lambda: len(statement_threads() - before) > 0)
    assert thread.is_alive()
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        items_db.close()
    assert first.result() == [{"x": 1}]
    thread.join()
    # Both succeed once the gate is free (dropping a view that is not there too).
    assert outcome == {}
    items_db.close()
