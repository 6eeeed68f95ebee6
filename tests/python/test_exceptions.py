import pytest

import rerazuder_kit_py

CODES = [
    ("ValidationError", "VALIDATION"),
    ("DuplicateError", "DUPLICATE"),
    ("ForeignKeyError", "FOREIGN_KEY"),
    ("RestrictError", "RESTRICT"),
    ("MigrationError", "MIGRATION"),
    ("ConflictError", "CONFLICT"),
    ("TriggerValidationError", "TRIGGER_VALIDATION"),
    ("StorageError", "STORAGE"),
    ("DatabaseLockedError", "DATABASE_LOCKED"),
    ("IntegrityError", "INTEGRITY"),
    ("AuthRequiredError", "AUTH_REQUIRED"),
    ("AuthNotRequiredError", "AUTH_NOT_REQUIRED"),
    ("InvalidCredentialsError", "INVALID_CREDENTIALS"),
    ("PermissionDeniedError", "PERMISSION_DENIED"),
    ("QueryCancelledError", "QUERY_CANCELLED"),
    ("QueryTimeoutError", "DEADLINE_EXCEEDED"),
    ("QueryIdConflictError", "QUERY_ID_CONFLICT"),
    ("TransactionAbortedError", "TRANSACTION_ABORTED"),
    ("UnsupportedError", "UNSUPPORTED"),
    ("TransportError", "TRANSPORT"),
    ("QueryRegistryFullError", "QUERY_REGISTRY_FULL"),
    ("CommitOutcomeError", "COMMIT_OUTCOME"),
    ("ResultLimitExceededError", "RESULT_LIMIT_EXCEEDED"),
    ("SerializationError", "SERIALIZATION_FAILED"),
    ("QueryOutcomeUnknownError", "QUERY_OUTCOME_UNKNOWN"),
    ("CapabilityUnsupportedError", "CAPABILITY_UNSUPPORTED"),
]

CLASSES = [getattr(rerazuder_kit_py, name) for name, _ in CODES]


@pytest.mark.parametrize("name, code", CODES)
def test_class_shape_and_code(name, code):
    cls = getattr(rerazuder_kit_py, name)
    assert cls.code == code
    assert type(cls.code) is str
    assert cls.__name__ == cls.__qualname__ == name
    assert cls.__module__ == "rerazuder_kit_py"
    assert cls.__doc__ is None
    assert cls.__bases__ == (Exception,)


def test_classes_are_unrelated_to_each_other():
    for cls in CLASSES:
        for other in CLASSES:
            if other is not cls:
                assert not issubclass(cls, other), (cls, other)


@pytest.mark.parametrize("cls", CLASSES, ids=[name for name, _ in CODES])
def test_instances_carry_only_their_message(cls):
    with pytest.raises(Exception) as raised:
        raise cls("storage error: disk full")
    error = raised.value
    assert type(error) is cls
    assert str(error) == "storage error: disk full"
    assert error.args == ("storage error: disk full",)
    assert error.code == cls.code
    assert "code" not in vars(error)

