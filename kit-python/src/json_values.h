#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <span>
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
// before; on a failure it holds some of the members. True when `row` is the
// dict as it stands, read without running Python code: an exact dict of
// exact str keys whose values are bools, exact ints within 64 signed bits,
// finite exact floats and exact strs, so that py_dict_matches(dict, row)
// holds for as long as the dict is not changed. A None among them answers
// false: it is the one value the kit may replace (a column's default).
tl::expected<bool, PyErr> py_dict_to_json(PyObject* dict, platform::json::JsonObject& row);

// `dict` read ahead as its entries, for a row to be read from them later
// whatever becomes of the dict meanwhile: true, with a reference to each key
// and value appended to `entries` (key, value, key, ...), when
// py_dict_to_json reads the dict without running code or failing and no
// value is a container: an exact dict of exact str keys whose values are
// None, bools, exact ints within 64 signed bits, exact floats and exact
// strs, each str with a UTF-8 form. `as_held` is then py_dict_to_json's
// answer. False, appending nothing, otherwise. Runs no Python code, and
// makes no object a collection would count.
bool py_dict_entries(PyObject* dict, std::vector<PyObject*>& entries, bool& as_held);
// The row of entries py_dict_entries read, as py_dict_to_json reads their
// dict (`row` empty before). The references stay the caller's.
void py_entries_to_json(std::span<PyObject* const> entries, platform::json::JsonObject& row);

// The version a dict's interpreter gives it, changed by each change of the
// dict and never given twice, where the interpreter keeps one (before
// 3.12); nullopt where it does not. Read in place: it is asked twice a row.
inline std::optional<uint64_t> dict_version(PyObject* dict) {
#if PY_VERSION_HEX < 0x030C0000
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#else
    // Kept from 3.12 on only as a deprecated field: not relied on.
    static_cast<void>(dict);
    return std::nullopt;
#endif
}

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
