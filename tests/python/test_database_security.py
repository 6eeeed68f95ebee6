"""Users, roles, grants and the authentication mode of Database."""
import contextlib
import json

import pytest

import rerazuder_kit_py as rz
from conftest import column

D = rz.Database

ADMIN, ADMIN_PW = "admin", "admin-pw"
UNKNOWN = ("'. Use: all, ddl, admin, select:table, insert:table, update:table, delete:table")

# orders(id int64 primary key, item text).
ORDERS_SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "orders",
    "columns": [column(1, "id", "int64", True), column(2, "item", "text")],
    "primary_key": ["id"],
}]})


@pytest.fixture
def credentialed(db_path):
    """A credentialed database with orders rows 1 and 2, a role "reader" and a
    user "dave" (password "pw") holding it; the admin's handle."""
    db = D.create_with_credentials(db_path, ORDERS_SCHEMA, ADMIN, ADMIN_PW)
    txn = db.begin()
    txn.insert_many_py("orders", [{"id": 1, "item": "pen"}, {"id": 2, "item": "ink"}])
    txn.commit()
    db.create_role("reader")
    db.create_user("dave", "pw")
    db.grant_role("dave", "reader")
    yield db
    db.close()


def as_dave(db_path, admin):
    admin.close()
    return D.open_with_credentials(db_path, "dave", "pw")


SIGNATURES = [
    ("enable_auth", "($self, admin_username, admin_password)",
     "Convert a credentialless database to a credentialed one in place."),
    ("disable_auth", "($self)", "Disable require_auth, reverting to credentialless mode (recovery)."),
    ("require_auth_enabled", "($self)", "Returns True if this database has require_auth = true."),
    ("refresh_principal", "($self)", "Re-resolve the cached principal from the on-disk catalog."),
    ("create_user", "($self, username, password)", "Create a user with a password."),
    ("drop_user", "($self, username)", "Drop a user."),
    ("alter_user_password", "($self, username, new_password)", "Change a user's password."),
    ("verify_user", "($self, username, password)", "Verify credentials. Returns True on success."),
    ("set_user_admin", "($self, username, is_admin)", "Grant or revoke admin."),
    ("users", "($self)", "List usernames."),
    ("create_role", "($self, name)", "Create a role."),
    ("drop_role", "($self, name)", "Drop a role."),
    ("roles", "($self)", "List role names."),
    ("grant_role", "($self, username, role_name)", "Grant a role to a user."),
    ("revoke_role", "($self, username, role_name)", "Revoke a role from a user."),
    ("grant_permission", "($self, role_name, permission)",
     'Grant a permission to a role. Format: "all", "ddl", "admin",\n'
     '"select:table", "insert:table", "update:table", "delete:table".'),
    ("revoke_permission", "($self, role_name, permission)", "Revoke a permission from a role."),
]


@pytest.mark.parametrize("name, signature, doc", SIGNATURES)
def test_signature_and_doc(name, signature, doc):
    entry = getattr(D, name)
    assert entry.__text_signature__ == signature
    assert entry.__doc__ == doc


@pytest.mark.parametrize("text", ["all", "ALL", "ddl", "Ddl", "admin", "Admin", "select:Orders",
                                  "INSERT:ORDERS", "update:orders", "Delete:Orders"])
def test_permission_forms_grant_and_revoke(credentialed, text):
    assert credentialed.grant_permission("reader", text) is None
    assert credentialed.revoke_permission(role_name="reader", permission=text) is None


@pytest.mark.parametrize("text, named", [
    ("read", "read"),
    ("READ", "read"),
    (" all", " all"),
    ("select", "select"),
    ("Select-Orders", "select-orders"),
    ("", ""),
])
@pytest.mark.parametrize("method", ["grant_permission", "revoke_permission"])
def test_unknown_permission_is_a_value_error_also_when_closed(items_db, method, text, named):
    for _ in range(2):
        with pytest.raises(ValueError) as raised:
            getattr(items_db, method)("reader", text)
        assert str(raised.value) == "unknown permission '" + named + UNKNOWN
        items_db.close()


def committed(write):
    def use(db, attempt):
        txn = db.begin()
        try:
            write(txn, attempt)
            txn.commit()
        except Exception:
            with contextlib.suppress(Exception):
                txn.rollback()
            raise
    return use


GRANTS = [  # (granted as, revoked as, what dave can do with it; attempt 0 is allowed, 1 refused)
    ("SELECT:Orders", "select:orders", lambda db, _: db.rows_at_epoch("orders", db.snapshot_epoch())),
    ("select:orders", "SELECT:ORDERS", lambda db, _: db.export_tsv("orders")),
    ("Insert:Orders", "insert:orders",
     committed(lambda txn, attempt: txn.insert("orders", json.dumps({"id": 9 + attempt, "item": "cap"})))),
    ("DELETE:ORDERS", "delete:Orders", committed(lambda txn, attempt: txn.delete("orders", str(1 + attempt)))),
]


@pytest.mark.parametrize("granted, revoked, use", GRANTS)
def test_a_permission_text_names_its_table_in_lower_case(db_path, credentialed, granted, revoked, use):
    # The whole text is lower-cased, table name included: each spelling is one
    # grant, so revoking any spelling takes back a grant made with another.
    credentialed.grant_permission("reader", granted)
    dave = as_dave(db_path, credentialed)
    try:
        use(dave, 0)
    finally:
        dave.close()
    admin = D.open_with_credentials(db_path, ADMIN, ADMIN_PW)
    admin.revoke_permission("reader", revoked)
    dave = as_dave(db_path, admin)
    try:
        with pytest.raises(rz.PermissionDeniedError):
            use(dave, 1)
    finally:
        dave.close()


def test_reads_without_a_select_grant_are_refused(db_path, credentialed):
    # The engine refuses a grant on a table that does not exist.
    with pytest.raises(rz.ValidationError, match="unknown table nosuch"):
        credentialed.grant_permission("reader", "select:NoSuch")
    dave = as_dave(db_path, credentialed)
    try:
        for read in (lambda: dave.rows_at_epoch("orders", dave.snapshot_epoch()),
                     lambda: dave.export_tsv("orders"),
                     lambda: dave.scan_batched("orders", 10, lambda rows: None)):
            with pytest.raises(rz.PermissionDeniedError):
                read()
    finally:
        dave.close()


def test_non_administrator_is_refused_disable_auth_and_others_verify_user(db_path, credentialed):
    credentialed.create_user("erin", "erin-pw")
    dave = as_dave(db_path, credentialed)
    try:
        with pytest.raises(rz.PermissionDeniedError):
            dave.disable_auth()
        with pytest.raises(rz.PermissionDeniedError):
            dave.verify_user("erin", "erin-pw")
        with pytest.raises(rz.PermissionDeniedError):
            dave.create_user("mallory", "pw")
        assert dave.verify_user("dave", "pw") is True
        assert dave.verify_user("dave", "wrong") is False
        assert dave.require_auth_enabled() is True
    finally:
        dave.close()


def test_verify_user_answers(credentialed):
    assert credentialed.verify_user("dave", "pw") is True
    assert credentialed.verify_user("dave", "nope") is False
    assert credentialed.verify_user("nobody", "pw") is False


def test_is_admin_takes_a_bool_only(credentialed):
    with pytest.raises(TypeError, match="'int' object is not an instance of 'bool'"):
        credentialed.set_user_admin("dave", 1)
    assert credentialed.set_user_admin("dave", True) is None
    assert credentialed.set_user_admin(username="dave", is_admin=False) is None


def test_auth_mode_moves_in_place(items_db):
    assert items_db.users() == [] and items_db.roles() == []
    assert items_db.require_auth_enabled() is False
    with pytest.raises(rz.ValidationError, match="^validation error: database does not have require_auth enabled$"):
        items_db.disable_auth()
    assert items_db.enable_auth(ADMIN, ADMIN_PW) is None
    assert items_db.require_auth_enabled() is True
    assert items_db.users() == [ADMIN]
    with pytest.raises(rz.ValidationError, match="^validation error: database already has require_auth enabled$"):
        items_db.enable_auth("other", "pw")
    items_db.refresh_principal()
    assert items_db.disable_auth() is None
    assert items_db.require_auth_enabled() is False


def test_catalog_lists_and_drops(credentialed):
    credentialed.create_role("writer")
    assert credentialed.roles() == ["reader", "writer"]
    assert credentialed.users() == [ADMIN, "dave"]
    credentialed.revoke_role("dave", "reader")
    credentialed.alter_user_password("dave", "new-pw")
    assert credentialed.verify_user("dave", "new-pw") is True
    credentialed.drop_user("dave")
    credentialed.drop_role("writer")
    assert credentialed.users() == [ADMIN]
    assert credentialed.roles() == ["reader"]


CLOSED_CALLS = [
    ("enable_auth", ("a", "b")), ("disable_auth", ()), ("require_auth_enabled", ()), ("refresh_principal", ()),
    ("create_user", ("u", "p")), ("drop_user", ("u",)), ("alter_user_password", ("u", "p")),
    ("verify_user", ("u", "p")), ("set_user_admin", ("u", True)), ("users", ()), ("create_role", ("r",)),
    ("drop_role", ("r",)), ("roles", ()), ("grant_role", ("u", "r")), ("revoke_role", ("u", "r")),
    ("grant_permission", ("r", "all")), ("revoke_permission", ("r", "all")),
]


@pytest.mark.parametrize("name, args", CLOSED_CALLS)
def test_closed_database(items_db, name, args):
    items_db.close()
    with pytest.raises(RuntimeError, match="^database already closed$"):
        getattr(items_db, name)(*args)


def test_argument_types_come_before_the_closed_check(items_db):
    items_db.close()
    with pytest.raises(TypeError, match="'int' object is not an instance of 'str'"):
        items_db.create_user("u", 5)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'password'"):
        items_db.verify_user("u")
