#pragma once

#include <optional>
#include <string>

#include "kit-core/include/errors.h"
#include "kit-python/src/py_err.h"

namespace rerazuder::kitpy {

// What the 13 attributes of a SQL statement's error are made from.
struct SqlErrorFields {
    std::string code;
    std::optional<std::string> query_id;
    kit::SqlErrorDetail detail;
    std::optional<kit::SqlCommitProgress> progress;
    std::optional<bool> committed;
};

// The exception a failed kit call raises: the class of its kind, the kit
// error's text as the whole message, and for the SQL kinds the 13 instance
// attributes. Kinds without attributes touch no Python object, so this is
// safe on a path that has let go of the interpreter lock.
PyErr kit_error_to_pyerr(kit::KitError error);

// ValidationError with `message` alone: argument checks of the binding.
PyErr validation_error(std::string message);
// ValidationError "on_conflict must be do_nothing or do_update".
PyErr on_conflict_action_error();

// Makes the instance of `error` and sets the 13 attributes on it in order,
// taking the interpreter lock when the thread does not hold it. A failure
// to set one attribute leaves that one missing.
PyErr set_sql_error_attributes(PyErr error, const SqlErrorFields& fields);

}  // namespace rerazuder::kitpy
