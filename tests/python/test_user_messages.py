"""What a refusal tells a Python user: the user's table, key and handle in the
user's words, never the kit's key encoding, its own tables or a C++ type."""
import json
import re

import pytest

import rerazuder_kit_py as rz
from conftest import column

D = rz.Database


def test_a_duplicate_key_names_its_columns_and_values(seeded):
    txn = seeded.begin()
    txn.insert("pairs", '{"a": 1, "b": "x"}')
    # (call, message)
    for call, message in [
        (lambda: txn.insert("items", '{"id": 3}'), "duplicate key: primary key id=3 on items"),
        (lambda: txn.insert_many_py("items", [{"id": 40}, {"id": 40}]), "duplicate key: primary key id=40 on items"),
        (lambda: txn.update("items", "1", '{"id": 2}'), "duplicate key: primary key id=2 on items"),
        (lambda: txn.insert("pairs", '{"a": 1, "b": "x"}'), "duplicate key: primary key a=1, b=x on pairs"),
    ]:
        with pytest.raises(rz.DuplicateError) as raised:
            call()
        assert str(raised.value) == message
    txn.rollback()


def test_a_result_limit_names_the_query_id_as_given(items_db):
    qid = "%032x" % 0x5EED
    handle = items_db.start_sql("SELECT 1 AS x UNION ALL SELECT 2", query_id=qid, max_output_rows=1)
    with pytest.raises(rz.ResultLimitExceededError) as raised:
        handle.result()
    assert str(raised.value).startswith(f"query {qid} result limit exceeded: ")


def test_creating_over_a_database_and_opening_it_twice_name_the_python_calls(db_path, schema_json):
    db = D.create(db_path, schema_json)
    with pytest.raises(rz.DatabaseLockedError) as raised:
        D.open(db_path)
    assert str(raised.value).endswith("database is already open in this process; reuse the existing Database")
    db.close()
    with pytest.raises(rz.ValidationError) as raised:
        D.create(db_path, schema_json)
    assert str(raised.value) == (f"validation error: database already exists at {db_path}; "
                                 "use Database.open() to open it, or remove the directory first")


# tags(id, label unique): its inserts also write the kit's own key records.
TAGS_SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "tags",
    "columns": [column(1, "id", "int64", True), column(2, "label", "text")],
    "primary_key": ["id"],
    "unique_constraints": [{"name": "tags_label", "columns": ["label"]}],
}]})


def test_refusals_of_a_credentialed_database_name_the_users_table_once(db_path):
    admin = D.create_with_credentials(db_path, TAGS_SCHEMA, "admin", "admin-pw")
    admin.create_role("reader")
    admin.grant_permission("reader", "select:tags")
    admin.create_user("alice", "pw")
    admin.grant_role("alice", "reader")
    admin.close()
    alice = D.open_with_credentials(db_path, "alice", "pw")
    txn = alice.begin()
    # Refused when the kit stages its bookkeeping for the row, or at commit.
    with pytest.raises(rz.PermissionDeniedError) as raised:
        txn.insert("tags", '{"id": 1, "label": "red"}')
        txn.commit()
    assert re.fullmatch(r'permission denied: "?alice"? lacks INSERT ON tags', str(raised.value)), str(raised.value)
    alice.close()
