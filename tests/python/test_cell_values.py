"""Values as a user writes and reads them: uuid columns in both spellings,
refused values named by table and column, the kit's own uuid and now
defaults, the same cells read through SQL, inserts into what only the schema
names, and malformed JSON arguments."""
import json

import pytest

import rerazuder_kit_py as rz
from arrow_file import read_arrow_file
from conftest import column

D = rz.Database
SPELLED = "123e4567e89b12d3a456426614174000"


def with_default(col, default):
    col = dict(col)
    col["default"] = default
    return col


TOKENS_SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "tokens",
    "columns": [column(1, "id", "int64", True), column(2, "u", "uuid"),
                with_default(column(3, "drawn", "uuid"), "uuid"),
                with_default(column(4, "at", "timestamp_nanos"), "now")],
    "primary_key": ["id"],
}]})


@pytest.fixture
def tokens(db_path):
    db = D.create(db_path, TOKENS_SCHEMA)
    yield db
    db.close()


def test_uuid_texts_in_either_spelling_read_back_as_lower_case_digits(tokens, db_path):
    txn = tokens.begin()
    txn.insert("tokens", json.dumps({"id": 1, "u": "123e4567-e89b-12d3-a456-426614174000"}))
    txn.insert("tokens", json.dumps({"id": 2, "u": SPELLED.upper()}))
    txn.upsert("tokens", json.dumps({"id": 3, "u": "123E4567-E89B-12D3-A456-426614174000"}), '"do_nothing"', '["id"]')
    txn.commit()
    tokens.close()
    # The flush at close and the reopen keep every row.
    db = D.open(db_path)
    rows = db.begin().select_py("tokens")
    assert [(r["id"], r["u"]) for r in rows] == [(1, SPELLED), (2, SPELLED), (3, SPELLED)]
    for row in rows:
        assert len(row["drawn"]) == 32 and set(row["drawn"]) <= set("0123456789abcdef")
    db.close()


@pytest.mark.parametrize("value", [
    "123e4567-e89b-12d3-a456-42661417400",    # a digit short
    "123e4567e89b-12d3-a456-4266141740000",   # hyphen out of place
    "not a uuid", "", 5, True, [1, 2], {"a": 1},
])
def test_a_value_that_is_no_uuid_is_refused_naming_table_and_column(tokens, value):
    txn = tokens.begin()
    txn.insert("tokens", json.dumps({"id": 1, "u": SPELLED}))
    message = 'validation error: validation error in table "tokens", column "u": must be Uuid'
    calls = [
        lambda: txn.insert("tokens", json.dumps({"id": 2, "u": value})),
        lambda: txn.update("tokens", "1", json.dumps({"u": value})),
        lambda: txn.upsert("tokens", json.dumps({"id": 3, "u": value}), '"do_nothing"', '["id"]'),
    ]
    for call in calls:
        with pytest.raises(rz.ValidationError) as caught:
            call()
        assert str(caught.value) == message
    txn.commit()
    rows = tokens.begin().select_py("tokens")
    assert [(r["id"], r["u"]) for r in rows] == [(1, SPELLED)]


def test_a_now_default_on_timestamp_nanos_is_the_time_in_nanoseconds(tokens):
    import time
    before = time.time_ns()
    txn = tokens.begin()
    txn.insert("tokens", json.dumps({"id": 1}))
    txn.commit()
    after = time.time_ns()
    (row,) = tokens.begin().select_py("tokens")
    assert isinstance(row["at"], int) and before - 10**9 <= row["at"] <= after + 10**9


def test_sql_reads_uuid_cells_as_written_and_matches_uuid_texts(tokens):
    txn = tokens.begin()
    txn.insert("tokens", json.dumps({"id": 1, "u": "123e4567-e89b-12d3-a456-426614174000"}))
    txn.insert("tokens", json.dumps({"id": 2, "u": "00000000-0000-0000-0000-000000000001"}))
    txn.commit()
    rows = tokens.sql_rows("SELECT id, u FROM tokens ORDER BY id")
    assert rows == [{"id": 1, "u": SPELLED}, {"id": 2, "u": "00000000000000000000000000000001"}]
    for literal in ("123e4567-e89b-12d3-a456-426614174000", SPELLED.upper()):
        assert tokens.sql_rows(f"SELECT id FROM tokens WHERE u = '{literal}'") == [{"id": 1}]
    # The Arrow form of a uuid is its 16 bytes.
    _, arrow_rows, _ = read_arrow_file(tokens.sql_arrow("SELECT u FROM tokens ORDER BY id"))
    assert arrow_rows == [{"u": bytes.fromhex(SPELLED)}, {"u": bytes(15) + b"\x01"}]


def test_set_schema_without_its_migration_refuses_the_insert_naming_what_is_missing(tokens):
    schema = json.loads(TOKENS_SCHEMA)
    schema["tables"][0]["columns"].append(column(5, "note", "text"))
    schema["tables"].append({"id": 2, "name": "comments", "columns": [column(1, "id", "int64", True)],
                             "primary_key": ["id"]})
    tokens.set_schema(json.dumps(schema))
    cases = [
        ("comments", "table comments"),
        ("tokens", "column note of table tokens"),
    ]
    for table, named in cases:
        txn = tokens.begin()
        with pytest.raises(rz.IntegrityError) as caught:
            txn.insert(table, json.dumps({"id": 1}))
        assert str(caught.value) == f"integrity error: {named} is not in the database yet: a migration must create it"
        txn.rollback()


def test_malformed_json_arguments_keep_the_storage_error(tokens):
    txn = tokens.begin()
    calls = [
        lambda: txn.insert("tokens", "{"),
        lambda: tokens.set_schema("{\"tables\": ["),
        lambda: tokens.migrate("[{"),
    ]
    for call in calls:
        with pytest.raises(rz.StorageError, match="^storage error: "):
            call()
    txn.rollback()
