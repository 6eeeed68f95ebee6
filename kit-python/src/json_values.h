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
std::string row_to_json_string(const platform::json::JsonObject& row);
// Each position's key as last written, with the brace or comma before it
// and its colon: rows of one table name the same columns in the same order,
// so each key is written once.
struct WrittenKeys {
    // Each position's key and its written text.
    std::vector<std::pair<std::string, std::string>> at;
    // No key written so far had a byte above 0x7F.
    bool ascii = true;
};
// The same text appended to `out`, so that one buffer serves many rows;
// `keys`, when given, is kept from one row to the next.
void append_row_json(std::string& out, const platform::json::JsonObject& row, WrittenKeys* keys = nullptr);

// The texts of many rows, one after another, each as a str. The buffer
// keeps its room from one row to the next (a row's text is not cut out of
// it, nor its room cleared again), the keys as last written, and whether a
// text is all ASCII is seen as it is written, not by a pass over it after.
class RowTextWriter {
public:
    // The row's text, viewed in the buffer until the next write.
    std::string_view write(const platform::json::JsonObject& row);
    // True only when no byte of the last text written is above 0x7F; once
    // a key that is not ASCII was kept, false for every later row too (its
    // text then goes through the check).
    bool ascii() const { return ascii_; }
    // The row's text as a str.
    Outcome str_of(const platform::json::JsonObject& row);

private:
    std::string buffer_;
    WrittenKeys keys_;
    bool ascii_ = true;
};
std::string json_to_string(const platform::json::JsonValue& value);

}  // namespace rerazuder::kitpy
