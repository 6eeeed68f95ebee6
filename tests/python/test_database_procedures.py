"""Stored procedures of Database: stored through the engine and returned as
stored, called with scalar arguments, replaced and dropped; argument
errors, the closed state after malformed JSON, and the call result's form."""
import json

import pytest

import rerazuder_kit_py as rz

D = rz.Database
CLOSED = "database already closed"


def procedure(name, mode, params, steps, return_value, **stamp):
    document = {"name": name, "version": 9, "mode": mode, "params": params,
                "body": {"steps": steps, "return_value": return_value},
                "checksum": "caller's", "created_epoch": 3, "updated_epoch": 4}
    document.update(stamp)
    return json.dumps(document)


def int_param(name):
    return {"name": name, "ty": {"kind": "int64"}, "nullable": False}


def literal(n):
    return {"kind": "literal", "value": {"Int64": n}}


# echo(n) returns n and writes nothing; add(k) stores items(id=k, n=5).
ECHO = procedure("echo", "read_only", [int_param("n")], [], {"kind": "param", "value": "n"})
ADD = procedure("add", "read_write", [int_param("k")],
                [{"kind": "put", "id": "p", "table": "items",
                  "cells": [{"column_id": 1, "value": {"kind": "param", "value": "k"}},
                            {"column_id": 3, "value": literal(5)}]}],
                literal(1))


def returning(kind):
    """back(v) returns its argument of type `kind`, so the conversion shows."""
    return procedure("back", "read_only", [{"name": "v", "ty": {"kind": kind}, "nullable": True}], [],
                     {"kind": "param", "value": "v"})


@pytest.mark.parametrize("name, signature", [
    ("create_procedure", "($self, procedure_json)"),
    ("replace_procedure", "($self, procedure_json)"),
    ("drop_procedure", "($self, name)"),
    ("call_procedure", "($self, name, args_json)"),
])
def test_signature_and_doc(name, signature):
    entry = getattr(D, name)
    assert entry.__text_signature__ == signature
    assert entry.__doc__ is None


def test_created_procedure_comes_back_as_stored(items_db):
    stored = json.loads(items_db.create_procedure(ECHO))
    assert list(stored) == ["name", "version", "mode", "params", "body", "checksum", "created_epoch",
                            "updated_epoch"]
    # The caller's stamp is not used: the kit makes version 1 and its own
    # checksum, the engine the epochs.
    assert stored["version"] == 1
    assert stored["checksum"] not in ("caller's", "")
    assert len(stored["checksum"]) == 64
    # The epochs are the change's own (the database's newest), not the
    # caller's 3 and 4.
    assert stored["created_epoch"] == stored["updated_epoch"] == items_db.snapshot_epoch()
    assert stored["created_epoch"] not in (3, 4)
    assert stored["params"] == [int_param("n")]
    with pytest.raises(rz.ValidationError, match="procedure echo already exists"):
        items_db.create_procedure(ECHO)


def test_replace_raises_the_version_and_drop_removes(items_db):
    items_db.create_procedure(ECHO)
    replaced = json.loads(items_db.replace_procedure(ECHO))
    assert replaced["version"] == 2
    assert items_db.drop_procedure("echo") is None
    with pytest.raises(rz.IntegrityError) as caught:
        items_db.drop_procedure("echo")
    assert str(caught.value) == "integrity error: procedure echo not found"
    with pytest.raises(rz.IntegrityError) as caught:
        items_db.call_procedure("echo", '{"n": 1}')
    assert str(caught.value) == "integrity error: procedure echo not found"


def test_a_reading_call_has_no_epoch_and_a_writing_call_has_its_commit_epoch(items_db):
    items_db.create_procedure(ECHO)
    items_db.create_procedure(ADD)
    read = items_db.call_procedure("echo", '{"n": 42}')
    assert read == '{"output":{"kind":"scalar","value":{"Int64":42}}}'
    before = items_db.snapshot_epoch()
    written = json.loads(items_db.call_procedure(name="add", args_json='{"k": 7}'))
    assert list(written) == ["epoch", "output"]
    assert written["epoch"] == items_db.snapshot_epoch() > before
    assert written["output"] == {"kind": "scalar", "value": {"Int64": 1}}
    txn = items_db.begin()
    assert json.loads(txn.get_by_pk("items", '{"id": 7}')) == {"id": 7, "name": None, "n": 5, "f": None}
    txn.rollback()


def test_a_call_runs_beside_an_open_transaction(items_db):
    items_db.create_procedure(ADD)
    txn = items_db.begin()
    assert json.loads(items_db.call_procedure("add", '{"k": 8}'))["epoch"] > 0
    txn.rollback()


@pytest.mark.parametrize("kind, given, arrives", [
    ("bytes", '"x"', {"Bytes": [120]}),
    ("bytes", "null", "Null"),
    ("bool", "true", {"Bool": True}),
    ("int64", "-3", {"Int64": -3}),
    ("int64", "9223372036854775807", {"Int64": 9223372036854775807}),
    ("float64", "9223372036854775808", {"Float64": 9223372036854775808.0}),
    ("float64", "0.5", {"Float64": 0.5}),
])
def test_arguments_are_converted_to_cell_values(items_db, kind, given, arrives):
    items_db.create_procedure(returning(kind))
    called = items_db.call_procedure("back", '{"v": %s}' % given)
    output = json.loads(called)["output"]
    assert output["kind"] == "scalar"
    assert output["value"] == arrives


def test_call_errors(items_db):
    items_db.create_procedure(ECHO)
    items_db.create_procedure(ADD)
    cases = [
        ('[]', rz.StorageError, "storage error: invalid type: sequence, expected a map at line 1 column 0"),
        ('{"n": [1, 2]}', rz.ValidationError, "validation error: procedure args only support scalar JSON values"),
        ('{"n": {"a": 1}}', rz.ValidationError, "validation error: procedure args only support scalar JSON values"),
        ('{', rz.StorageError, None),
        ('{}', rz.ValidationError, "validation error: missing required procedure parameter n"),
    ]
    for args_json, cls, message in cases:
        with pytest.raises(cls) as caught:
            items_db.call_procedure("echo", args_json)
        assert type(caught.value) is cls
        if message is not None:
            assert str(caught.value) == message
    # A refused argument runs nothing.
    epoch = items_db.snapshot_epoch()
    with pytest.raises(rz.ValidationError):
        items_db.call_procedure("add", '{"k": 9, "extra": [1]}')
    assert items_db.snapshot_epoch() == epoch


@pytest.mark.parametrize("document, message", [
    ("{", "storage error: EOF while parsing an object at line 1 column 1"),
    (json.dumps({"name": "p", "version": 1, "mode": "read_only", "params": [],
                 "body": {"steps": [], "return_value": literal(1)}, "created_epoch": 0, "updated_epoch": 0}),
     "storage error: missing field `checksum`"),
    (procedure("p", "sideways", [], [], literal(1)), "storage error: unknown variant `sideways`"),
])
def test_documents_that_do_not_read(items_db, document, message):
    for put in (items_db.create_procedure, items_db.replace_procedure):
        with pytest.raises(rz.StorageError) as caught:
            put(document)
        assert str(caught.value).startswith(message)


def test_arguments_then_json_then_the_closed_state(db_path, schema_json):
    db = D.create(db_path, schema_json)
    db.close()
    cases = [
        (lambda: db.create_procedure(5), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: db.call_procedure("p"), TypeError,
         "Database.call_procedure() missing 1 required positional argument: 'args_json'"),
        (lambda: db.call_procedure(1, "{}"), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: db.drop_procedure(proc="p"), TypeError,
         "Database.drop_procedure() got an unexpected keyword argument 'proc'"),
        (lambda: db.create_procedure("{"), rz.StorageError, None),
        (lambda: db.replace_procedure("not json"), rz.StorageError, None),
        (lambda: db.call_procedure("p", "[]"), rz.StorageError, None),
        (lambda: db.create_procedure(ECHO), RuntimeError, CLOSED),
        (lambda: db.replace_procedure(ECHO), RuntimeError, CLOSED),
        (lambda: db.drop_procedure("p"), RuntimeError, CLOSED),
        (lambda: db.call_procedure("p", "{}"), RuntimeError, CLOSED),
    ]
    for call, cls, message in cases:
        with pytest.raises(cls) as caught:
            call()
        assert type(caught.value) is cls
        if message is not None:
            assert str(caught.value) == message


def test_procedures_survive_a_reopen(db_path):
    from conftest import ITEMS_SCHEMA
    db = D.create(db_path, ITEMS_SCHEMA)
    db.create_procedure(ECHO)
    db.close()
    again = D.open(db_path)
    assert json.loads(again.call_procedure("echo", '{"n": 3}'))["output"]["value"] == {"Int64": 3}
    again.close()


def test_a_migration_cut_short_after_its_procedure_finishes_on_the_rerun(items_db):
    # The failing statement stops the migration after the procedure is made,
    # leaving it pending as a crash before its record would.
    made = {"create_procedure": {"name": "echo", "procedure": {"json": json.loads(ECHO)}}}
    with pytest.raises(rz.StorageError, match="SELEC"):
        items_db.migrate(json.dumps([{"version": 1, "name": "echo", "ops": [made, {"raw_sql": "SELEC 1"}]}]))
    items_db.migrate(json.dumps([{"version": 1, "name": "echo", "ops": [made]}]))
    assert items_db.call_procedure("echo", '{"n": 42}') == '{"output":{"kind":"scalar","value":{"Int64":42}}}'
    other = procedure("echo", "read_only", [int_param("m")], [], {"kind": "param", "value": "m"})
    with pytest.raises(rz.ValidationError, match="procedure echo already exists"):
        items_db.migrate(json.dumps([
            {"version": 1, "name": "echo", "ops": [made]},
            {"version": 2, "name": "other echo", "ops": [{"create_procedure": {"name": "echo",
                                                                             "procedure": {"json": json.loads(other)}}}]}]))
