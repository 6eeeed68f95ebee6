import os
import sys

# Tests run against the freshly built module; the Makefile points PYTHONPATH
# at it, and a bare `pytest` from the root finds it here too.
_BUILT = os.path.join(os.path.dirname(__file__), "..", "..", "build", "python")
if os.path.isdir(_BUILT) and _BUILT not in sys.path:
    sys.path.insert(0, os.path.abspath(_BUILT))

import json

import pytest


def column(column_id, name, storage, primary_key=False):
    return {
        "id": column_id, "name": name, "storage_type": storage, "application_type": storage,
        "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False,
    }


# One table: users(id int64 primary key, name text).
USERS_SCHEMA = json.dumps({"tables": [{
    "id": 1, "name": "users",
    "columns": [column(1, "id", "int64", True), column(2, "name", "text")],
    "primary_key": ["id"],
}]})


@pytest.fixture
def schema_json():
    return USERS_SCHEMA


@pytest.fixture
def db_path(tmp_path):
    return str(tmp_path / "db")
