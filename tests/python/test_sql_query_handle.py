"""SqlQueryHandle: its id, cancel answers, the status dictionary (keys in
order, completed, cancelled and live), its result taken once, and a handle
that outlives its Database."""
import threading
import time

import pytest

import rerazuder_kit_py as rz
from test_sql_methods import fresh_id, holding_gate, sql_worker_running, wait_until

H = rz.SqlQueryHandle

STATUS_KEYS = [
    "query_id", "status", "state", "server_state", "terminal_state", "operation", "committed",
    "committed_statements", "last_commit_epoch", "first_commit_statement_index", "last_commit_statement_index",
    "durable_outcome", "terminal_error_code", "terminal_error_category", "completed_statements",
    "statement_index", "cancel_outcome", "cancellation_reason", "outcome_unknown", "outcome_known", "retryable",
]
DURABLE_KEYS = [
    "committed", "committed_statements", "last_commit_epoch", "first_commit_statement_index",
    "last_commit_statement_index", "serialization", "completed_statements", "statement_index", "outcome_known",
]


def started_elsewhere(db, sql, **options):
    """A statement registered from another thread, so that it waits at the
    gate instead of being refused."""
    box = {}
    thread = threading.Thread(target=lambda: box.setdefault("handle", db.start_sql(sql, **options)))
    thread.start()
    thread.join()
    return box["handle"]


@pytest.fixture
def blocked(items_db):
    """(gate holder, a statement queued behind it)."""
    holder = holding_gate(items_db, "SELECT 1 AS x")
    waiting = started_elsewhere(items_db, "SELECT 2 AS y", query_id=fresh_id(0xB10C))
    wait_until(lambda: sql_worker_running(waiting.id))
    yield holder, waiting
    holder_rows = None
    try:
        holder_rows = holder.result()
    except RuntimeError:
        pass
    assert holder_rows in (None, [{"x": 1}])


def test_entries_in_order_with_signatures():
    # The interpreter lists a class's methods before its attributes.
    names = [name for name in vars(H) if not name.startswith("__")]
    assert names == ["cancel", "status", "result", "id"]
    assert type(vars(H)["id"]).__name__ == "getset_descriptor"
    for method in (H.cancel, H.status, H.result):
        assert method.__text_signature__ == "($self)"
        assert method.__doc__ is None
    assert H.id.__doc__ is None


def test_id_is_read_only_and_lower_case(items_db):
    handle = items_db.start_sql("SELECT 1 AS x", query_id="0123456789ABCDEF0123456789ABCDEF")
    assert handle.id == "0123456789abcdef0123456789abcdef"
    with pytest.raises(AttributeError):
        handle.id = "x"
    assert handle.result() == [{"x": 1}]
    assert handle.id == "0123456789abcdef0123456789abcdef"


def test_error_carries_the_handle_id(items_db):
    handle = items_db.start_sql("SELECT 1 AS x UNION ALL SELECT 2", max_output_rows=1)
    with pytest.raises(rz.ResultLimitExceededError) as raised:
        handle.result()
    assert raised.value.query_id == handle.id
    status = handle.status()
    assert (status["state"], status["terminal_error_code"], status["terminal_error_category"]) == (
        "failed", "RESULT_LIMIT_EXCEEDED", "result_limit")


@pytest.mark.parametrize("sql, options, first", [
    ("SELECT 1 AS x", {}, [{"x": 1}]),
    ("SELECT 1 AS x UNION ALL SELECT 2", {"max_output_rows": 1}, rz.ResultLimitExceededError),
    ("SELECT nope FROM nowhere", {}, rz.StorageError),
])
def test_result_is_taken_once(items_db, sql, options, first):
    handle = items_db.start_sql(sql, **options)
    if isinstance(first, list):
        assert handle.result() == first
    else:
        with pytest.raises(first):
            handle.result()
    for _ in range(2):
        with pytest.raises(RuntimeError, match="^SQL query result already consumed$"):
            handle.result()


def test_status_of_a_completed_statement(items_db):
    handle = items_db.start_sql("SELECT 1 AS x")
    assert handle.result() == [{"x": 1}]
    status = handle.status()
    assert list(status) == STATUS_KEYS
    assert list(status["durable_outcome"]) == DURABLE_KEYS
    assert status == {
        "query_id": handle.id, "status": "completed", "state": "completed", "server_state": "completed",
        "terminal_state": "completed", "operation": "SELECT", "committed": False, "committed_statements": 0,
        "last_commit_epoch": None, "first_commit_statement_index": None, "last_commit_statement_index": None,
        "durable_outcome": {
            "committed": False, "committed_statements": 0, "last_commit_epoch": None,
            "first_commit_statement_index": None, "last_commit_statement_index": None,
            "serialization": "succeeded", "completed_statements": 1, "statement_index": 0, "outcome_known": True,
        },
        "terminal_error_code": None, "terminal_error_category": None, "completed_statements": 1,
        "statement_index": 0, "cancel_outcome": "already_finished", "cancellation_reason": "none",
        "outcome_unknown": False, "outcome_known": True, "retryable": False,
    }
    assert handle.cancel() == "already_finished"


def test_cancel_twice_then_result(items_db):
    # The statement has run and waits for its result to be taken: nothing
    # notices the cancellation until `result` does.
    handle = holding_gate(items_db, "SELECT 1 AS x")
    assert handle.cancel() == "accepted"
    assert handle.cancel() == "already_cancelling"
    assert handle.status()["cancel_outcome"] == "accepted"
    with pytest.raises(rz.QueryCancelledError) as raised:
        handle.result()
    assert raised.value.query_id == handle.id
    assert raised.value.cancellation_reason == "client_request"
    assert handle.cancel() == "already_finished"
    assert handle.status()["state"] == "cancelled"
    assert items_db.sql_rows("SELECT 2 AS y") == [{"y": 2}]


def test_cancel_a_waiting_statement(blocked):
    holder, waiting = blocked
    live = waiting.status()
    assert list(live) == STATUS_KEYS
    assert (live["state"], live["status"], live["terminal_state"], live["cancel_outcome"]) == (
        "queued", "running", None, None)
    assert waiting.cancel() == "accepted"
    # The waiter leaves the gate queue at once, so it may have ended already.
    assert waiting.cancel() in ("already_cancelling", "already_finished")
    with pytest.raises(rz.QueryCancelledError) as raised:
        waiting.result()
    assert raised.value.query_id == waiting.id
    assert raised.value.cancellation_reason == "client_request"
    ended = waiting.status()
    assert list(ended) == STATUS_KEYS
    assert list(ended["durable_outcome"]) == DURABLE_KEYS
    assert {key: ended[key] for key in ("state", "status", "terminal_state", "cancellation_reason",
                                        "cancel_outcome", "terminal_error_code", "terminal_error_category",
                                        "committed")} == {
        "state": "cancelled", "status": "cancelled_before_commit", "terminal_state": "cancelled_before_commit",
        "cancellation_reason": "client_request", "cancel_outcome": "already_finished",
        "terminal_error_code": "QUERY_CANCELLED", "terminal_error_category": "cancellation", "committed": False,
    }
    with pytest.raises(RuntimeError, match="^SQL query result already consumed$"):
        waiting.result()
    assert holder.result() == [{"x": 1}]


def test_deadline_of_a_waiting_statement(items_db):
    holder = holding_gate(items_db, "SELECT 1 AS x")
    waiting = started_elsewhere(items_db, "SELECT 2 AS y", timeout_ms=1)
    with pytest.raises(rz.QueryTimeoutError) as raised:
        waiting.result()
    assert raised.value.query_id == waiting.id
    assert waiting.status()["cancellation_reason"] == "deadline"
    assert holder.result() == [{"x": 1}]


def test_result_waits_while_another_thread_cancels(blocked):
    holder, waiting = blocked
    answers = {}

    def take():
        try:
            waiting.result()
        except rz.QueryCancelledError as error:
            answers["error"] = error

    thread = threading.Thread(target=take)
    thread.start()
    # The waiting thread holds no interpreter lock: this one cancels.
    assert waiting.cancel() in ("accepted", "already_cancelling")
    thread.join()
    assert isinstance(answers["error"], rz.QueryCancelledError)
    assert holder.result() == [{"x": 1}]


def test_released_handle_cancels_its_statement(items_db):
    holder = holding_gate(items_db, "SELECT 1 AS x")
    qid = fresh_id(0xD0)
    waiting = started_elsewhere(items_db, "SELECT 2 AS y", query_id=qid)
    wait_until(lambda: sql_worker_running(qid))
    del waiting
    # Its worker leaves the gate queue without waiting for the holder.
    wait_until(lambda: not sql_worker_running(qid))
    assert holder.result() == [{"x": 1}]


def test_handle_answers_after_database_close(db_path, schema_json):
    db = rz.Database.create(db_path, schema_json)
    handle = db.start_sql("SELECT 1 AS x")
    db.close()
    assert len(handle.id) == 32
    assert handle.status()["query_id"] == handle.id
    assert handle.result() == [{"x": 1}]
    assert handle.status()["state"] == "completed"
    assert handle.cancel() == "already_finished"
    with pytest.raises(RuntimeError, match="^database already closed$"):
        db.start_sql("SELECT 1 AS x")


RUNNING = "cannot mutate the database while a SQL query handle is still running"


def failed_result(handle):
    with pytest.raises(rz.StorageError):
        handle.result()


# How a started statement ends while its handle stays referenced. A SELECT
# holds its session's gate until its result is taken: until then it runs.
ENDINGS = [
    ("result taken", "SELECT 1 AS x", lambda handle: handle.result()),
    ("result failed", "SELECT nope FROM nowhere", failed_result),
    ("cancelled", "SELECT 1 AS x", lambda handle: handle.cancel()),
]


@pytest.mark.parametrize("sql, end", [(sql, end) for _, sql, end in ENDINGS], ids=[name for name, _, _ in ENDINGS])
def test_an_ended_handle_blocks_no_schema_change(items_db, schema_json, sql, end):
    handle = items_db.start_sql(sql)
    if sql.startswith("SELECT 1"):
        for change in (lambda: items_db.migrate("[]"), lambda: items_db.set_schema(schema_json)):
            with pytest.raises(RuntimeError, match=f"^{RUNNING}$"):
                change()
    end(handle)
    assert items_db.migrate("[]") is None
    # Still referenced, and still answering.
    assert handle.status()["query_id"] == handle.id


def test_a_transaction_beside_a_handle_is_named_as_the_holder(items_db):
    handle = items_db.start_sql("SELECT 1 AS x")
    txn = items_db.begin()
    with pytest.raises(RuntimeError, match="^cannot mutate the database while a transaction is open$"):
        items_db.migrate("[]")
    txn.rollback()
    with pytest.raises(RuntimeError, match=f"^{RUNNING}$"):
        items_db.migrate("[]")
    assert handle.result() == [{"x": 1}]
    assert items_db.migrate("[]") is None


def test_status_not_retained_once_the_registry_forgets(items_db):
    handle = items_db.start_sql("SELECT 1 AS x")
    assert handle.result() == [{"x": 1}]
    # The registry keeps a bounded number of finished statuses (2048).
    for _ in range(2048):
        items_db.sql_rows("SELECT 2 AS y")
    with pytest.raises(RuntimeError, match="^SQL query status is not retained$"):
        handle.status()
    # The id itself may be remembered longer than its status.
    assert handle.cancel() in ("already_finished", "not_found")
    with pytest.raises(RuntimeError, match="^SQL query result already consumed$"):
        handle.result()


def test_deadline_passed_before_the_rows_are_taken(items_db):
    txn = items_db.begin()
    txn.insert_many_py("items", [{"id": i, "name": "r", "n": i, "f": 0.0} for i in range(1000)])
    txn.commit()
    handle = items_db.start_sql("SELECT id, name FROM items", timeout_ms=200)
    wait_until(lambda: handle.status()["state"] != "queued" and handle.status()["state"] != "planning")
    time.sleep(0.3)
    with pytest.raises(rz.QueryTimeoutError) as raised:
        handle.result()
    assert raised.value.query_id == handle.id
    assert handle.status()["cancellation_reason"] == "deadline"
