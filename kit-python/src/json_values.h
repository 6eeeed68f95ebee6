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
#include "platform/include/expected.h"
#include "platform/include/json.h"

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

// A dict read ahead, for its row to be read later whatever becomes of the
// dict meanwhile. Rows of one table mostly name the same key objects in the
// same order: their keys are read once (py_dict_keys), each row then as its
// values (py_dict_values). A dict qualifies when py_dict_to_json reads it
// without running code or failing and no value is a container: an exact
// dict of exact str keys whose values are None, bools, exact ints within
// 64 signed bits, exact floats and exact strs, each str with a UTF-8 form.
// Neither runs Python code, nor makes an object a collection would count.

// The dict's keys, each with a reference, appended to `keys`, their UTF-8
// forms (kept by the keys) to `names`: false, appending nothing, when a key
// is not an exact str with a UTF-8 form or `dict` not an exact dict.
bool py_dict_keys(PyObject* dict, std::vector<PyObject*>& keys, std::vector<std::string_view>& names);
// What py_dict_values found: the values read, keys that are not `keys`
// (other texts, another order or count), or a dict that does not qualify.
enum class DictValues : std::uint8_t { read, other_keys, not_plain };
// When `dict` qualifies and its keys are, in order, the objects of `keys`
// or exact strs of the same text (`names`, their UTF-8 forms): a reference
// to each value appended to `values`, and `as_held` set to
// py_dict_to_json's answer. Otherwise nothing appended.
DictValues py_dict_values(PyObject* dict, std::span<PyObject* const> keys, std::span<const std::string_view> names,
                          std::vector<PyObject*>& values, bool& as_held);
// The row of values py_dict_values read, under the keys' `names`, as
// py_dict_to_json reads their dict, in place of what `row` held (the row
// before's members keep their keys when they name the same). The
// references stay the caller's.
void py_values_to_json(std::span<const std::string_view> names, std::span<PyObject* const> values,
                       platform::json::JsonObject& row);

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

// The dict keys of many rows made once: rows that name the same columns in
// the same places share the key objects (and their hashes).
class RowKeys {
public:
    // The str of `text` for a member at `place`.
    Outcome key(std::size_t place, std::string_view text);

private:
    std::vector<std::pair<std::string, PyRef>> keys_;
};

// json_object_to_py with the keys from `keys`.
Outcome json_object_to_py(const platform::json::JsonObject& object, RowKeys& keys);
// Whether `dict` is an exact dict holding the object's members in order:
// exact str keys of the same text, and values equal in type and value to
// what json_to_py makes (None, bool, int, float to the bit, exact str).
// A copy of it is then the dict json_object_to_py would make. A member
// that is a list or dict never matches: a copy would share it.
bool py_dict_matches(PyObject* dict, const platform::json::JsonObject& object);

// Compact JSON text.
std::string json_to_string(const platform::json::JsonValue& value);

}  // namespace rerazuder::kitpy
