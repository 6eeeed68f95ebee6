"""Database lifecycle: the four opening forms, close, the closed state, holders
of the kit database, the writable claim of migrate, and transactions ending."""
import json
import os
import subprocess
import sys

import pytest

import rerazuder_kit_py as rz

D = rz.Database
CLOSED = "database already closed"
SHARED = "cannot mutate the database while a transaction is open"

# (create, open, wrong open): each form creates, closes and reopens.
FORMS = [
    ("plain", lambda p, s: D.create(p, s), lambda p: D.open(p), None),
    ("encrypted", lambda p, s: D.create_encrypted(p, s, "pass phrase"),
     lambda p: D.open_encrypted(p, "pass phrase"), lambda p: D.open_encrypted(p, "pass phrasE")),
    ("credentials", lambda p, s: D.create_with_credentials(p, s, "admin", "secret"),
     lambda p: D.open_with_credentials(p, "admin", "secret"),
     lambda p: D.open_with_credentials(p, "admin", "wrong")),
    ("encrypted with credentials",
     lambda p, s: D.create_encrypted_with_credentials(p, s, "pp", "admin", "secret"),
     lambda p: D.open_encrypted_with_credentials(p, "pp", "admin", "secret"),
     lambda p: D.open_encrypted_with_credentials(p, "pp", "admin", "wrong")),
]


@pytest.mark.parametrize("name, create, reopen, wrong", FORMS, ids=[f[0] for f in FORMS])
def test_create_close_reopen(db_path, schema_json, name, create, reopen, wrong):
    db = create(db_path, schema_json)
    assert type(db) is D
    assert os.path.isfile(os.path.join(db_path, "kit_schema.json"))
    assert db.close() is None
    again = reopen(db_path)
    again.close()
    if wrong is not None:
        with pytest.raises((rz.InvalidCredentialsError, rz.IntegrityError)):
            wrong(db_path)
    reopen(db_path).close()


@pytest.mark.parametrize("name, create, reopen, wrong", FORMS, ids=[f[0] for f in FORMS])
def test_a_create_stopped_before_its_schema_file_is_finished_by_a_retry(db_path, schema_json, name, create, reopen,
                                                                       wrong):
    # What a create killed after the engine's database but before the schema
    # file leaves: neither open nor, until now, create accepted it.
    create(db_path, schema_json).close()
    os.remove(os.path.join(db_path, "kit_schema.json"))
    with pytest.raises((rz.MigrationError, rz.StorageError)):
        reopen(db_path).close()
    create(db_path, schema_json).close()
    reopen(db_path).close()


def test_wrong_password_is_invalid_credentials(db_path, schema_json):
    D.create_with_credentials(db_path, schema_json, "admin", "secret").close()
    with pytest.raises(rz.InvalidCredentialsError) as caught:
        D.open_with_credentials(db_path, "admin", "wrong")
    assert str(caught.value) == "invalid credentials: admin"


def test_open_and_create_refusals(tmp_path, schema_json):
    missing = str(tmp_path / "missing")
    with pytest.raises(rz.IntegrityError):
        D.open(missing)
    assert not os.path.exists(missing)
    made = str(tmp_path / "made")
    D.create(made, schema_json).close()
    with pytest.raises(rz.ValidationError, match="^validation error: database already exists at "):
        D.create(made, schema_json)
    D.open(made).close()


def test_close_is_idempotent_and_closed_methods_refuse(db_path, schema_json):
    db = D.create(db_path, schema_json)
    assert db.close() is None
    assert db.close() is None
    for call in (db.begin, lambda: db.migrate("[]"), lambda: rz.migrate(db, "[]")):
        with pytest.raises(RuntimeError) as caught:
            call()
        assert type(caught.value) is RuntimeError
        assert str(caught.value) == CLOSED
    # Argument errors come before the closed state.
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'str'$"):
        db.migrate(5)
    with pytest.raises(TypeError, match="missing 1 required positional argument"):
        db.migrate()
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'str'$"):
        rz.migrate(db, 5)


def test_malformed_migrations_are_read_before_the_closed_state(db_path, schema_json):
    db = D.create(db_path, schema_json)
    db.close()
    for call in (lambda: db.migrate("[{"), lambda: rz.migrate(db, "not json")):
        with pytest.raises(rz.StorageError, match="^storage error: "):
            call()


def test_second_open_is_refused_until_the_last_holder_lets_go(db_path, schema_json):
    db = D.create(db_path, schema_json)
    with pytest.raises(rz.DatabaseLockedError, match="^database locked: "):
        D.open(db_path)
    txn = db.begin()
    db.close()
    # The transaction still holds the directory open.
    with pytest.raises(rz.DatabaseLockedError):
        D.open(db_path)
    txn.commit()
    D.open(db_path).close()


def test_transaction_begun_before_close_still_commits(db_path, schema_json):
    db = D.create(db_path, schema_json)
    first = db.begin()
    second = db.begin()
    db.close()
    assert first.commit() is None
    assert second.rollback() is None


def test_commit_and_rollback_close_the_transaction(db_path, schema_json):
    db = D.create(db_path, schema_json)
    txn = db.begin()
    assert txn.commit() is None
    with pytest.raises(RuntimeError) as caught:
        txn.commit()
    assert str(caught.value) == "transaction already closed"
    assert txn.rollback() is None
    other = db.begin()
    assert other.rollback() is None
    assert other.rollback() is None
    with pytest.raises(RuntimeError, match="^transaction already closed$"):
        other.commit()
    db.close()


@pytest.mark.parametrize("end", ["commit", "rollback", "drop"])
def test_migrate_waits_for_every_other_holder(db_path, schema_json, end):
    db = D.create(db_path, schema_json)
    txn = db.begin()
    for call in (lambda: db.migrate("[]"), lambda: rz.migrate(db, "[]")):
        with pytest.raises(RuntimeError) as caught:
            call()
        assert str(caught.value) == SHARED
    if end == "drop":
        del txn
    else:
        getattr(txn, end)()
    # Past the claim the kit's migration driver answers.
    for call in (lambda: db.migrate("[]"), lambda: rz.migrate(db, "[]")):
        assert call() is None
    # A migration the driver refuses leaves the handle open and whole.
    with pytest.raises(rz.MigrationError):
        db.migrate(json.dumps([{"version": 1, "name": "bad", "ops": [{"drop_column": {"table": "nope", "column": "c"}}]}]))
    db.begin().commit()
    db.close()


def test_dropped_transaction_lets_go_of_the_directory(db_path, schema_json):
    db = D.create(db_path, schema_json)
    txn = db.begin()
    db.close()
    del txn
    D.open(db_path).close()


def test_transaction_keeps_its_database_object_alive(db_path, schema_json):
    import gc
    import weakref  # noqa: F401 - instances refuse weak references; count instead
    db = D.create(db_path, schema_json)
    before = sys.getrefcount(db)
    txn = db.begin()
    assert sys.getrefcount(db) == before + 1
    txn.commit()
    assert sys.getrefcount(db) == before + 1  # the reference lasts as long as the object
    del txn
    gc.collect()
    assert sys.getrefcount(db) == before
    db.close()


def test_passphrases_travel_with_their_length(db_path, schema_json):
    D.create_encrypted(db_path, schema_json, "a\0b").close()
    for wrong in ("a", "a\0c", "a\0b\0"):
        with pytest.raises((rz.IntegrityError, rz.InvalidCredentialsError)):
            D.open_encrypted(db_path, wrong).close()
    D.open_encrypted(db_path, "a\0b").close()


def test_passwords_travel_with_their_length(db_path, schema_json):
    D.create_with_credentials(db_path, schema_json, "admin", "pw\0tail").close()
    for wrong in ("pw", "pw\0", "pw\0tai"):
        with pytest.raises(rz.InvalidCredentialsError):
            D.open_with_credentials(db_path, "admin", wrong)
    D.open_with_credentials(db_path, "admin", "pw\0tail").close()


def test_nul_in_a_path_never_reaches_another_directory(tmp_path, schema_json):
    cut = tmp_path / "cut"
    with pytest.raises(rz.ValidationError, match="^path must not contain a NUL character$"):
        D.create(str(cut) + "\0tail", schema_json)
    with pytest.raises(rz.ValidationError):
        D.create_encrypted_with_credentials(str(cut) + "\0", schema_json, "p", "u", "w")
    assert not cut.exists()


@pytest.mark.parametrize("damage", ["missing", "unreadable"])
def test_create_encrypted_never_replaces_the_keys_of_a_damaged_root(db_path, schema_json, damage):
    D.create_encrypted(db_path, schema_json, "first").close()
    keys_path = os.path.join(db_path, "_meta", "keys")
    with open(keys_path, "rb") as keys:
        before = keys.read()
    catalog = os.path.join(db_path, "CATALOG")
    if damage == "missing":
        os.remove(catalog)
    else:
        with open(catalog, "wb") as broken:
            broken.write(b"\0garbage")
    with pytest.raises(rz.ValidationError, match="database already exists"):
        D.create_encrypted(db_path, schema_json, "second")
    with open(keys_path, "rb") as keys:
        assert keys.read() == before


def test_a_malformed_schema_creates_nothing(tmp_path):
    target = tmp_path / "x"
    with pytest.raises(rz.StorageError):
        D.create(str(target), '{"tables":[{"id":1}]}')
    assert not target.exists()


def test_exit_with_an_open_database_and_transaction(db_path, schema_json):
    script = (
        "import rerazuder_kit_py as rz, sys\n"
        f"db = rz.Database.create({db_path!r}, {schema_json!r})\n"
        "txn = db.begin()\n"
        "sys.exit(0)\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-X", "dev", "-c", script], env=env, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    D.open(db_path).close()


def test_static_methods_work_on_an_instance_too(tmp_path, schema_json):
    first = D.create(str(tmp_path / "a"), schema_json)
    second = first.create(str(tmp_path / "b"), schema_json)
    assert type(second) is D
    second.close()
    third = first.open(path=str(tmp_path / "b"))
    third.close()
    first.close()
    # A closed handle's static methods still work: they need no instance.
    first.open(str(tmp_path / "a")).close()
