"""PRAGMA through Database.sql_rows: the statement's own reading, the fixed
and computed answers, the persisted numbers and the table listings."""
import json

import pytest

import rerazuder_kit_py as rz
from conftest import column

ADMIN, ADMIN_PW = "admin", "admin-pw"

# t(a int64 primary key, b text).
T_SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "t",
    "columns": [column(1, "a", "int64", True), column(2, "b", "text")],
    "primary_key": ["a"],
}]})


@pytest.fixture
def db(db_path):
    database = rz.Database.create(db_path, T_SCHEMA)
    yield database
    database.close()


def error_of(db, sql):
    with pytest.raises(Exception) as caught:
        db.sql_rows(sql)
    return str(caught.value)


@pytest.mark.parametrize("sql, rows", [
    ("PRAGMA Page_Size", [{"page_size": 4096}]),
    ("pragma main.PAGE_SIZE;", [{"page_size": 4096}]),
    ("PRAGMA page_size = 8192", [{"page_size": 4096}]),
    ("PRAGMA journal_mode = delete", [{"journal_mode": "wal"}]),
    ("PRAGMA encoding", [{"encoding": "UTF-8"}]),
    ("PRAGMA cache_size", [{"cache_size": -2000}]),
    ("PRAGMA foreign_keys", [{"foreign_keys": 1}]),
    ("PRAGMA freelist_count", [{"freelist_count": 0}]),
    ("PRAGMA no_such_pragma", []),
    ("PRAGMA main. page_size", []),
    ("PRAGMA user_version = (5)", []),
    ("PRAGMA integrity_check", [{"integrity_check": "ok"}]),
    ("PRAGMA quick_check", [{"quick_check": "ok"}]),
])
def test_fixed_and_computed_answers(db, sql, rows):
    assert db.sql_rows(sql) == rows


def test_compile_options_name_the_engine_first(db):
    assert [row["compile_options"] for row in db.sql_rows("PRAGMA compile_options")] == [
        "SQLITE_3", "EXTENDED_SQL_FUNCTIONS", "JSON_TABLE_FUNCTIONS", "LOG_STRUCTURED_STORAGE", "MVCC", "WAL"]


@pytest.mark.parametrize("sql, message", [
    ("PRAGMA temp.page_size", "unsupported PRAGMA schema qualifier temp"),
    ("PRAGMA .page_size", "unsupported PRAGMA schema qualifier "),
    ("PRAGMA table_info()", "expected PRAGMA table_info(<name>)"),
    ("PRAGMA table_info", "expected PRAGMA table_info(<name>)"),
    ("PRAGMA table_info(t", "expected closing ')' in PRAGMA"),
    ("PRAGMA x)(", "expected closing ')' in PRAGMA"),
    ("PRAGMA recursive_triggers = ON", "invalid PRAGMA integer: invalid digit found in string"),
    ("PRAGMA recursive_triggers = ''", "invalid PRAGMA integer: cannot parse integer from empty string"),
    ("PRAGMA user_version = 9223372036854775808",
     "invalid PRAGMA integer: number too large to fit in target type"),
    ("PRAGMA user_version = -9223372036854775809",
     "invalid PRAGMA integer: number too small to fit in target type"),
    ("PRAGMA user_version = 5.0", "invalid PRAGMA integer: invalid digit found in string"),
    ("PRAGMA table_info(T)", "table T not found"),
])
def test_malformed_statements_get_our_own_messages(db, sql, message):
    assert message in error_of(db, sql)


def test_recursive_triggers_switch(db):
    assert db.sql_rows("PRAGMA recursive_triggers") == [{"recursive_triggers": 0}]
    assert db.sql_rows("PRAGMA recursive_triggers = 2") == [{"recursive_triggers": 1}]
    assert db.sql_rows("PRAGMA recursive_triggers") == [{"recursive_triggers": 1}]
    assert db.sql_rows("PRAGMA recursive_triggers('0')") == [{"recursive_triggers": 0}]


def test_user_version_and_application_id_survive_a_reopen(db_path):
    db = rz.Database.create(db_path, T_SCHEMA)
    assert db.sql_rows("PRAGMA user_version") == [{"user_version": 0}]
    assert db.sql_rows("PRAGMA application_id") == [{"application_id": 0}]
    assert db.sql_rows("PRAGMA user_version = 7") == [{"user_version": 7}]
    assert db.sql_rows("PRAGMA user_version = 7") == [{"user_version": 7}]
    assert db.sql_rows("PRAGMA main.application_id('-1')") == [{"application_id": -1}]
    big = 2**63 - 1
    assert db.sql_rows(f"PRAGMA user_version = {big}") == [{"user_version": big}]
    assert db.sql_rows("PRAGMA user_version = 7;") == [{"user_version": 7}]
    db.close()
    db = rz.Database.open(db_path)
    try:
        assert db.sql_rows("PRAGMA user_version") == [{"user_version": 7}]
        assert db.sql_rows("PRAGMA application_id") == [{"application_id": -1}]
    finally:
        db.close()


def test_setting_needs_ddl_and_a_refusal_changes_nothing(db_path):
    admin = rz.Database.create_with_credentials(db_path, T_SCHEMA, ADMIN, ADMIN_PW)
    admin.create_user("dave", "pw")
    admin.close()
    dave = rz.Database.open_with_credentials(db_path, "dave", "pw")
    try:
        assert dave.sql_rows("PRAGMA user_version") == [{"user_version": 0}]
        assert "permission" in error_of(dave, "PRAGMA user_version = 3").lower()
        assert dave.sql_rows("PRAGMA user_version") == [{"user_version": 0}]
        assert dave.sql_rows("PRAGMA recursive_triggers") == [{"recursive_triggers": 0}]
        assert "permission" in error_of(dave, "PRAGMA recursive_triggers = 1").lower()
        assert dave.sql_rows("PRAGMA recursive_triggers") == [{"recursive_triggers": 0}]
        # The check reads rows that grants and policies hide: admin only.
        assert "permission" in error_of(dave, "PRAGMA foreign_key_check").lower()
        assert dave.sql_rows("PRAGMA foreign_key_list(t)") == []
    finally:
        dave.close()
    admin = rz.Database.open_with_credentials(db_path, ADMIN, ADMIN_PW)
    try:
        assert admin.sql_rows("PRAGMA foreign_key_check") == []
    finally:
        admin.close()


def test_table_info_and_xinfo(db_path):
    embedding = column(2, "e", "embedding")
    embedding["embedding_dim"] = 384
    db = rz.Database.create(db_path, json.dumps({"tables": [{
        "id": 1, "name": "v", "columns": [column(1, "id", "int64", True), embedding], "primary_key": ["id"]}]}))
    try:
        check_table_info(db)
    finally:
        db.close()


def check_table_info(db):
    db.sql_rows("ALTER TABLE v ADD COLUMN p DECIMAL(10, 2)")
    rows = db.sql_rows("PRAGMA table_info(v)")
    assert [(r["cid"], r["name"], r["notnull"], r["pk"], r["dflt_value"]) for r in rows] == [
        (0, "id", 1, 1, None), (1, "e", 0, 0, None), (2, "p", 0, 0, None)]
    assert [r["type"] for r in rows[:2]] == ["Int64", "Embedding { dim: 384 }"]
    assert rows[2]["type"].startswith("Decimal128 { precision: ") and rows[2]["type"].endswith(", scale: 2 }")
    assert db.sql_rows("PRAGMA table_info = v") == rows
    assert db.sql_rows("PRAGMA table_info(v) and more words") == rows
    xinfo = db.sql_rows("PRAGMA table_xinfo('v')")
    assert [r["hidden"] for r in xinfo] == [0, 0, 0]


def test_table_list_sorts_by_bytes_and_filters_by_letter_case(db):
    db.sql_rows('CREATE TABLE "B" (id BIGINT PRIMARY KEY)')
    db.sql_rows("CREATE TABLE ab (id BIGINT PRIMARY KEY, x BIGINT)")
    rows = [r for r in db.sql_rows("PRAGMA table_list") if not r["name"].startswith("__kit")]
    assert [(r["name"], r["type"], r["ncol"]) for r in rows] == [("B", "table", 1), ("ab", "table", 2),
                                                                  ("t", "table", 2)]
    assert all(r["schema"] == "main" and r["wr"] == 0 and r["strict"] == 0 for r in rows)
    assert [r["name"] for r in db.sql_rows("PRAGMA table_list(AB)")] == ["ab"]
    assert db.sql_rows("PRAGMA table_list(abc)") == []


def test_index_list(db):
    db.sql_rows("CREATE TABLE w (id BIGINT PRIMARY KEY, a BIGINT, b BIGINT)")
    assert db.sql_rows("PRAGMA index_list(w)") == []
    db.sql_rows("CREATE INDEX wa ON w (a)")
    db.sql_rows("CREATE INDEX wb ON w (b) WHERE b IS NULL")
    assert db.sql_rows("PRAGMA index_list(w)") == [
        {"seq": 0, "name": "wa", "unique": 0, "origin": "c", "partial": 0},
        {"seq": 1, "name": "wb", "unique": 0, "origin": "c", "partial": 1}]
    assert "not found" in error_of(db, "PRAGMA index_list(W)")


def test_schema_version_grows_with_the_schemas(db):
    before = db.sql_rows("PRAGMA schema_version")[0]["schema_version"]
    db.sql_rows("CREATE TABLE later (id BIGINT PRIMARY KEY)")
    assert db.sql_rows("PRAGMA schema_version")[0]["schema_version"] >= before
    assert db.sql_rows("PRAGMA data_version")[0]["data_version"] >= 0


def test_index_info_lists_the_family_key_columns(db):
    db.sql_rows("CREATE TABLE w (id BIGINT PRIMARY KEY, a BIGINT, b BIGINT)")
    db.sql_rows("CREATE INDEX wab ON w (a, b)")
    info = db.sql_rows("PRAGMA index_info(wab)")
    assert [(r["seqno"], r["name"]) for r in info] == [(0, "a"), (1, "b")]
    assert len({r["cid"] for r in info}) == 2
    xinfo = db.sql_rows("PRAGMA index_xinfo(wab)")
    assert [(r["desc"], r["coll"], r["key"]) for r in xinfo] == [(0, "BINARY", 1)] * 2
    assert "index nosuch does not exist in this database" in error_of(db, "PRAGMA index_info(nosuch)")
    assert "expected PRAGMA index_xinfo(<name>)" in error_of(db, "PRAGMA index_xinfo")


def test_trigger_list(db):
    db.sql_rows("CREATE TABLE log (id BIGINT PRIMARY KEY, note TEXT)")
    assert db.sql_rows("PRAGMA trigger_list") == []
    db.sql_rows("CREATE TRIGGER t1 AFTER INSERT ON t FOR EACH ROW BEGIN INSERT INTO log VALUES (NEW.a, 'x'); END")
    [row] = db.sql_rows("PRAGMA trigger_list(ignored)")
    assert (row["seq"], row["name"], row["target_type"], row["target"], row["timing"], row["event"],
            row["enabled"]) == (0, "t1", "table", "t", "AFTER", "INSERT", 1)
    assert row["created_epoch"] > 0 and row["updated_epoch"] >= row["created_epoch"]


def test_database_and_collation_lists(db, db_path):
    [row] = db.sql_rows("PRAGMA database_list")
    assert (row["seq"], row["name"]) == (0, "main") and row["file"].rstrip("/").endswith("db")
    assert db.sql_rows("PRAGMA collation_list") == [{"seq": 0, "name": "BINARY"}]


def test_foreign_key_list_is_schema_only(db):
    assert db.sql_rows("PRAGMA foreign_key_list(t)") == []
    assert "expected PRAGMA foreign_key_list(<name>)" in error_of(db, "PRAGMA foreign_key_list")
    assert "table T not found" in error_of(db, "PRAGMA foreign_key_list(T)")


def test_module_list_reads_the_registry_in_byte_order(db):
    names = [row["name"] for row in db.sql_rows("PRAGMA module_list")]
    assert names == sorted(names, key=lambda name: name.encode())


def write_legacy_file(db_path, text):
    import os
    os.makedirs(os.path.join(db_path, "_meta"), exist_ok=True)
    with open(os.path.join(db_path, "_meta", "sql_pragmas.json"), "w") as legacy:
        legacy.write(text)


@pytest.mark.parametrize("text, answer", [
    ('{"user_version": 5}', 5),
    ('{"user_version": 5.0}', 0),
    ('{"user_version": "5"}', 0),
    ('{"user_version": 9223372036854775808}', 0),
    ('[5]', 0),
])
def test_the_older_pragma_file_serves_until_a_value_is_stored(db_path, text, answer):
    db = rz.Database.create(db_path, T_SCHEMA)
    try:
        write_legacy_file(db_path, text)
        assert db.sql_rows("PRAGMA user_version") == [{"user_version": answer}]
        assert db.sql_rows("PRAGMA application_id") == [{"application_id": 0}]
    finally:
        db.close()


def test_a_stored_value_wins_over_a_broken_older_file(db_path):
    db = rz.Database.create(db_path, T_SCHEMA)
    try:
        write_legacy_file(db_path, "not json")
        assert "error" in error_of(db, "PRAGMA user_version")
        assert db.sql_rows("PRAGMA user_version = 1") == [{"user_version": 1}]
        assert db.sql_rows("PRAGMA user_version") == [{"user_version": 1}]
        assert "error" in error_of(db, "PRAGMA application_id")
        write_legacy_file(db_path, '{"user_version": 5}')
        assert db.sql_rows("PRAGMA user_version = 5") == [{"user_version": 5}]
        import os
        os.remove(os.path.join(db_path, "_meta", "sql_pragmas.json"))
        assert db.sql_rows("PRAGMA user_version") == [{"user_version": 5}]
    finally:
        db.close()


def root_bytes(path):
    import os
    total = 0
    for base, dirs, files in os.walk(path):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(base, d))]:
            total += os.lstat(os.path.join(base, name)).st_size
    return total


def test_page_count_sums_the_root_tree_without_following_links(db, db_path, tmp_path):
    import os
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "big").write_bytes(b"x" * 1000000)
    os.symlink(outside, os.path.join(db_path, "dirlink"))
    os.symlink(outside / "big", os.path.join(db_path, "filelink"))
    [row] = db.sql_rows("PRAGMA page_count")
    assert row == {"page_count": -(-root_bytes(db_path) // 4096)}
    assert row["page_count"] < 1000000 // 4096


def test_function_list_walks_the_function_table(db):
    rows = db.sql_rows("PRAGMA function_list")
    names = [row["name"] for row in rows]
    assert names[0] == "abs" and names[-1] == "zeroblob"
    assert names == sorted(names, key=lambda name: name.encode())
    assert not [name for name in names if name.startswith("__")]
    by_name = {}
    for row in rows:
        by_name.setdefault(row["name"], []).append(row)
    assert by_name["json_each"] == [
        {"name": "json_each", "builtin": 1, "type": "t", "enc": "utf8", "narg": 2, "flags": 0}]
    assert [(r["type"], r["narg"]) for r in by_name["series"]] == [("t", 3)]
    for name in ("count", "max", "min"):
        assert [(r["type"], r["narg"]) for r in by_name[name]] == [("w", -1)]
    for name in ("ann_search", "sparse_match"):
        assert [(r["type"], r["narg"]) for r in by_name[name]] == [("s", 3)]
    assert [(r["type"], r["narg"]) for r in by_name["percentile_cont"]] == [("w", 2)]
    assert by_name["ceiling"][0]["type"] == "s"
    assert {(r["builtin"], r["enc"], r["flags"]) for r in rows} == {(1, "utf8", 0)}
    assert [(r["type"], r["narg"]) for r in by_name["rtree_intersects"]] == [("s", 8)]
    assert "rerazuder_fts_rank" not in by_name and "ann_search_scored" not in by_name
    assert len(rows) == 131


def test_the_older_pragma_file_is_read_once_per_open(db_path):
    db = rz.Database.create(db_path, T_SCHEMA)
    try:
        write_legacy_file(db_path, '{"user_version": 5, "application_id": 8}')
        assert db.sql_rows("PRAGMA user_version") == [{"user_version": 5}]
        write_legacy_file(db_path, '{"user_version": 6}')
        assert db.sql_rows("PRAGMA user_version") == [{"user_version": 5}]
        assert db.sql_rows("PRAGMA application_id") == [{"application_id": 8}]
    finally:
        db.close()
    db = rz.Database.open(db_path)
    try:
        assert db.sql_rows("PRAGMA user_version") == [{"user_version": 6}]
    finally:
        db.close()
