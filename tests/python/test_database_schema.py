"""Schema changes of Database: migrate and set_schema beside other holders
of the kit database and after close, their documents read first, and
set_schema's change held in memory only."""
import json
import os

import pytest

import rerazuder_kit_py as rz
from conftest import USERS_SCHEMA, column

D = rz.Database
CLOSED = "database already closed"
SHARED = "cannot mutate the database while a transaction is open"
HANDLE_RUNNING = "cannot mutate the database while a SQL query handle is still running"

# users plus a second table, extra(id int64 primary key).
WIDER = json.loads(USERS_SCHEMA)
WIDER["tables"].append({"id": 2, "name": "extra", "columns": [column(1, "id", "int64", True)],
                        "primary_key": ["id"]})
WIDER = json.dumps(WIDER)

# (name, a well-formed document, a malformed one)
CHANGES = [
    ("migrate", "[]", "[{"),
    ("set_schema", WIDER, "{"),
]
IDS = [c[0] for c in CHANGES]


def test_set_schema_signature_and_doc():
    assert D.set_schema.__text_signature__ == "($self, schema_json)"
    assert D.set_schema.__doc__ is None


@pytest.mark.parametrize("name, good, bad", CHANGES, ids=IDS)
def test_beside_an_open_transaction_and_after_it(db_path, schema_json, name, good, bad):
    db = D.create(db_path, schema_json)
    change = getattr(db, name)
    txn = db.begin()
    with pytest.raises(RuntimeError) as caught:
        change(good)
    assert type(caught.value) is RuntimeError
    assert str(caught.value) == SHARED
    # The document is read before the claim.
    with pytest.raises(rz.StorageError):
        change(bad)
    txn.commit()
    assert change(good) is None
    db.close()


@pytest.mark.parametrize("name, good, bad", CHANGES, ids=IDS)
def test_beside_a_query_handle(db_path, schema_json, name, good, bad):
    db = D.create(db_path, schema_json)
    handle = db.start_sql("SELECT 1 AS x")
    with pytest.raises(RuntimeError, match=f"^{HANDLE_RUNNING}$"):
        getattr(db, name)(good)
    assert handle.result() == [{"x": 1}]
    del handle
    assert getattr(db, name)(good) is None
    db.close()


@pytest.mark.parametrize("name, good, bad", CHANGES, ids=IDS)
def test_after_close(db_path, schema_json, name, good, bad):
    db = D.create(db_path, schema_json)
    db.close()
    change = getattr(db, name)
    cases = [
        (lambda: change(5), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: change(), TypeError, f"Database.{name}() missing 1 required positional argument: "
                                      f"'{'migrations_json' if name == 'migrate' else 'schema_json'}'"),
        (lambda: change(bad), rz.StorageError, None),
        (lambda: change(good), RuntimeError, CLOSED),
    ]
    for call, cls, message in cases:
        with pytest.raises(cls) as caught:
            call()
        assert type(caught.value) is cls
        if message is not None:
            assert str(caught.value) == message


def test_set_schema_is_held_in_memory_only(db_path, schema_json):
    db = D.create(db_path, schema_json)
    stored = os.path.join(db_path, "kit_schema.json")
    with open(stored, "rb") as before:
        document = before.read()
    db.set_schema(schema_json=WIDER)
    assert db.table_names() == ["users", "extra"]
    with open(stored, "rb") as after:
        assert after.read() == document
    db.close()
    again = D.open(db_path)
    assert again.table_names() == ["users"]
    again.close()


@pytest.mark.parametrize("document, start", [
    ("[]", "storage error: invalid length 0"),
    ('{"tables": [{"id": 1, "name": "t", "columns": [], "primary_key": ["id"]}]}',
     'storage error: primary key column "id" not found in table "t"'),
])
def test_set_schema_refuses_what_does_not_read_or_check(items_db, document, start):
    with pytest.raises(rz.StorageError) as caught:
        items_db.set_schema(document)
    assert str(caught.value).startswith(start)
    assert items_db.table_names() == ["items", "pairs"]
