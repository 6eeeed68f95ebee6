"""Online index builds and number reservations of Database: signatures,
argument errors and their order, the kit's own checks of tables and
indexes, builds run by the database's jobs, sequences and auto-increment values."""
import json

import pytest

import rerazuder_kit_py as rz

D = rz.Database
CLOSED = "database already closed"
BY_N = json.dumps({"name": "by_n", "columns": ["n"], "unique": False})


SIGNATURES = [
    ("start_create_index", "($self, table, index_json)", None),
    ("start_replace_index", "($self, table, expected_old_name, index_json)", None),
    ("resume_index_build", "($self, job_id)", None),
    ("cancel_index_build", "($self, job_id)", None),
    ("index_build", "($self, job_id)", None),
    ("wait_index_build", "($self, job_id, timeout_ms=86400000)", None),
    ("allocate_sequence", "($self, name, count=1)",
     "Allocate `count` values from a named sequence, returning the first value.\n"
     "Retries internally on write-write conflicts."),
    ("reserve_auto_inc", "($self, table)",
     "Reserve (without inserting) the next engine-native AUTO_INCREMENT value\n"
     "for `table`. Returns `None` when the table has no auto-increment column."),
]


@pytest.mark.parametrize("name, signature, doc", SIGNATURES)
def test_signature_and_doc(name, signature, doc):
    entry = getattr(D, name)
    assert entry.__text_signature__ == signature
    assert entry.__doc__ == doc


def argument_cases(db):
    return [
        (lambda: db.index_build(-1), OverflowError, None),
        (lambda: db.index_build("1"), TypeError, None),
        (lambda: db.index_build(2 ** 64), OverflowError, None),
        (lambda: db.wait_index_build(1, -5), OverflowError, None),
        (lambda: db.wait_index_build(1, None), TypeError, None),
        (lambda: db.wait_index_build(1, timeout_ms=None), TypeError, None),
        (lambda: db.cancel_index_build(job=1), TypeError,
         "Database.cancel_index_build() got an unexpected keyword argument 'job'"),
        (lambda: db.resume_index_build(), TypeError,
         "Database.resume_index_build() missing 1 required positional argument: 'job_id'"),
        (lambda: db.start_replace_index("items", "old"), TypeError,
         "Database.start_replace_index() missing 1 required positional argument: 'index_json'"),
        (lambda: db.start_create_index("items", 5), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: db.allocate_sequence("s", None), TypeError, None),
        (lambda: db.allocate_sequence("s", 2 ** 63), OverflowError, None),
        (lambda: db.allocate_sequence(7), TypeError, "'int' object is not an instance of 'str'"),
        (lambda: db.reserve_auto_inc(None), TypeError, "'None' is not an instance of 'str'"),
        # The document is read before the handle is looked at.
        (lambda: db.start_create_index("items", "{"), rz.StorageError,
         "storage error: EOF while parsing an object at line 1 column 1"),
        (lambda: db.start_replace_index("items", "old", "[]"), rz.StorageError, None),
    ]


@pytest.mark.parametrize("state", ["open", "closed"])
def test_argument_errors_come_before_the_closed_state(db_path, schema_json, state):
    db = D.create(db_path, schema_json)
    if state == "closed":
        db.close()
    for call, cls, message in argument_cases(db):
        with pytest.raises(cls) as caught:
            call()
        assert type(caught.value) is cls
        if message is not None:
            assert str(caught.value) == message
    db.close()


def test_closed_state(db_path, schema_json):
    db = D.create(db_path, schema_json)
    db.close()
    for call in (lambda: db.start_create_index("users", BY_N), lambda: db.start_replace_index("users", "a", BY_N),
                 lambda: db.index_build(1), lambda: db.wait_index_build(1), lambda: db.cancel_index_build(1),
                 lambda: db.resume_index_build(1), lambda: db.allocate_sequence("s"),
                 lambda: db.reserve_auto_inc("users")):
        with pytest.raises(RuntimeError) as caught:
            call()
        assert str(caught.value) == CLOSED


def test_the_kit_checks_tables_and_indexes_first(items_db):
    with pytest.raises(rz.ValidationError) as caught:
        items_db.start_create_index("nope", BY_N)
    assert str(caught.value) == "validation error: table nope not found"
    with pytest.raises(rz.ValidationError) as caught:
        items_db.start_replace_index("items", "old", BY_N)
    assert str(caught.value) == "validation error: index old not found on table items"


def test_a_build_runs_to_its_end_and_is_read_back(seeded):
    # A transaction beside the calls is no obstacle.
    txn = seeded.begin()
    job = seeded.start_create_index("items", BY_N)
    done = json.loads(seeded.wait_index_build(job))
    assert (done["job_id"], done["kind"], done["state"]) == (job, "IndexBuild", "Succeeded")
    assert done["target"]["table"] == "items"
    assert done["progress"]["fraction"] == 1.0
    assert json.loads(seeded.index_build(job)) == done
    txn.rollback()


def test_a_unique_index_no_constraint_enforces_is_refused_before_any_build(db_path):
    from conftest import column
    # n is indexed and holds 20 twice; name carries a unique constraint.
    schema = json.dumps({"tables": [{
        "id": 1, "name": "items",
        "columns": [column(1, "id", "int64", True), column(2, "name", "text"), column(3, "n", "int64")],
        "primary_key": ["id"],
        "indexes": [{"name": "by_n", "columns": ["n"], "unique": False}],
        "unique_constraints": [{"name": "uq_name", "columns": ["name"]}],
    }]})
    db = D.create(db_path, schema)
    try:
        txn = db.begin()
        txn.insert_many_py("items", [{"id": 1, "name": "a", "n": 20}, {"id": 2, "name": "b", "n": 20}])
        txn.commit()
        unique_n = json.dumps({"name": "by_n2", "columns": ["n"], "unique": True})
        refusal = ("validation error: index by_n2 on items is unique, but an online index build does not enforce "
                   "uniqueness; declare a unique constraint (a migration's add_unique) instead")
        for start in (lambda: db.start_create_index("items", unique_n),
                      lambda: db.start_replace_index("items", "by_n", unique_n)):
            with pytest.raises(rz.ValidationError) as caught:
                start()
            assert str(caught.value) == refusal
        # A unique index over the constrained column, and a plain one over
        # the duplicates, build.
        for document in ({"name": "by_name", "columns": ["name"], "unique": True},
                         {"name": "by_n2", "columns": ["n"], "unique": False}):
            job = db.start_create_index("items", json.dumps(document))
            assert json.loads(db.wait_index_build(job))["state"] == "Succeeded"
    finally:
        db.close()


def test_finished_and_unknown_jobs_are_refused(seeded):
    job = seeded.start_create_index("items", BY_N)
    seeded.wait_index_build(job)
    with pytest.raises(rz.StorageError, match="illegal job state transition from Succeeded to Cancelling"):
        seeded.cancel_index_build(job)
    with pytest.raises(rz.ConflictError, match=f"index build job {job} cannot resume from Succeeded"):
        seeded.resume_index_build(job)
    with pytest.raises(rz.ValidationError) as caught:
        seeded.index_build(job + 100)
    assert str(caught.value) == f"validation error: job {job + 100} not found"


def test_sequences_hand_out_consecutive_blocks(items_db):
    txn = items_db.begin()  # allocation runs in a transaction of its own
    assert items_db.allocate_sequence("orders", 5) == 1
    assert items_db.allocate_sequence("orders") == 6
    assert items_db.allocate_sequence(name="orders", count=2) == 7
    assert items_db.allocate_sequence("other") == 1
    txn.rollback()
    assert items_db.allocate_sequence("orders") == 9


def test_sequence_refusals(items_db):
    with pytest.raises(rz.ValidationError, match="^validation error: "):
        items_db.allocate_sequence("s", -1)
    assert items_db.allocate_sequence("s") == 1


def test_sequences_survive_a_reopen(db_path):
    from conftest import ITEMS_SCHEMA
    db = D.create(db_path, ITEMS_SCHEMA)
    assert db.allocate_sequence("s", 3) == 1
    db.close()
    again = D.open(db_path)
    assert again.allocate_sequence("s") == 4
    assert "__kit_sequences" not in again.table_names()
    again.close()


def test_reserve_auto_inc_without_such_a_column_is_none(items_db):
    assert items_db.reserve_auto_inc("items") is None
    with pytest.raises(rz.IntegrityError) as caught:
        items_db.reserve_auto_inc("nope")
    assert str(caught.value) == "integrity error: table nope not found"
