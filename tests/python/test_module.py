import importlib
import subprocess
import sys

import rerazuder_kit_py

CLASS_NAMES = ["Database", "SqlQueryHandle", "Transaction"]
FUNCTION_NAMES = ["migrate", "encode_pk", "encode_unique_key", "encode_row_guard_key"]

EXCEPTION_NAMES = [
    "ValidationError", "DuplicateError", "ForeignKeyError", "RestrictError",
    "MigrationError", "ConflictError", "TriggerValidationError", "StorageError",
    "DatabaseLockedError", "IntegrityError", "AuthRequiredError",
    "AuthNotRequiredError", "InvalidCredentialsError", "PermissionDeniedError",
    "QueryCancelledError", "QueryTimeoutError", "QueryIdConflictError",
    "TransactionAbortedError", "UnsupportedError", "TransportError",
    "QueryRegistryFullError", "CommitOutcomeError", "ResultLimitExceededError",
    "SerializationError", "QueryOutcomeUnknownError", "CapabilityUnsupportedError",
]


def test_module_identity_and_doc():
    assert rerazuder_kit_py.__name__ == "rerazuder_kit_py"
    assert rerazuder_kit_py.__doc__ == ""


def test_all_lists_classes_then_exceptions_in_registration_order():
    assert rerazuder_kit_py.__all__ == CLASS_NAMES + FUNCTION_NAMES + EXCEPTION_NAMES
    assert len(rerazuder_kit_py.__all__) == 33
    for name in rerazuder_kit_py.__all__:
        assert getattr(rerazuder_kit_py, name) is not None
    assert "code" not in rerazuder_kit_py.__all__


def test_reimport_makes_a_new_module_around_the_same_classes():
    first = sys.modules["rerazuder_kit_py"]
    del sys.modules["rerazuder_kit_py"]
    try:
        second = importlib.import_module("rerazuder_kit_py")
        assert second is not first
        for name in CLASS_NAMES + EXCEPTION_NAMES:
            assert getattr(second, name) is getattr(first, name), name
        assert second.__all__ == first.__all__
        assert second.StorageError.code == "STORAGE"
    finally:
        sys.modules["rerazuder_kit_py"] = first


def test_second_import_returns_the_same_module():
    assert importlib.import_module("rerazuder_kit_py") is rerazuder_kit_py


def test_library_exports_only_the_init_function():
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", rerazuder_kit_py.__file__],
        check=True, capture_output=True, text=True,
    ).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit_rerazuder_kit_py"]
