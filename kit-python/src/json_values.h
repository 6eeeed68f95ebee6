#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit-python/src/py_err.h"
#include "platform/src/expected.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::kitpy {

// Python objects to JSON values and back. Every function runs with the
// interpreter lock held and leaves its argument as it was.

// None, bool, int, float, str, list, tuple and dict (subclasses included).
// A value nested deeper than the JSON reader accepts, a list that contains
// itself among them, is a ValidationError; so is any other type.
tl::expected<platform::json::JsonValue, PyErr> py_to_json(PyObject* object);
// The same for a dict (a subclass included), read into `row`, which is empty
// before; on a failure it holds some of the members.
tl::expected<void, PyErr> py_dict_to_json(PyObject* dict, platform::json::JsonObject& row);

Outcome json_to_py(const platform::json::JsonValue& value);
// A dict with the object's keys in order.
Outcome json_object_to_py(const platform::json::JsonObject& object);
// Whether `dict` is an exact dict holding the object's members in order:
// exact str keys of the same text, and values equal in type and value to
// what json_to_py makes (None, bool, int, float to the bit, exact str).
// A copy of it is then the dict json_object_to_py would make. A member
// that is a list or dict never matches: a copy would share it.
bool py_dict_matches(PyObject* dict, const platform::json::JsonObject& object);

// Compact JSON text.
std::string json_to_string(const platform::json::JsonValue& value);

}  // namespace rerazuder::kitpy
