#include "kit-python/src/json_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kit-python/src/conversions.h"
#include "kit-python/src/kit_errors.h"
#include "platform/include/json.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;

using Converted = tl::expected<json::JsonValue, PyErr>;
using ConvertedObject = tl::expected<json::JsonObject, PyErr>;

tl::unexpected<PyErr> current_error() { return tl::unexpected(PyErr::fetch()); }

// The type's __name__ ("Decimal", not "decimal.Decimal").
std::string type_name(PyObject* object) {
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
    const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return Py_TYPE(object)->tp_name;
    }
    return text;
}

tl::unexpected<PyErr> cannot_convert(PyObject* object) {
    return tl::unexpected(validation_error(fmt::format("cannot convert {} to a JSON value", type_name(object))));
}

bool is_numpy_bool(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    const char* module_name = PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8(module.get()) : nullptr;
    if (module_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (std::strcmp(module_name, "numpy") != 0) {
        return false;
    }
    const std::string name = type_name(object);
    return name == "bool_" || name == "bool";
}

[[gnu::always_inline]] inline bool same_text(PyObject* text, std::string_view utf8) {
    if (!PyUnicode_CheckExact(text)) {
        return false;
    }
    Py_ssize_t size = 0;
    const char* data = str_utf8(text, &size);
    if (data == nullptr) {
        PyErr_Clear();
        return false;
    }
    return static_cast<std::size_t>(size) == utf8.size() && same_bytes(data, utf8.data(), utf8.size());
}

class PyToJson {
public:
    Converted convert(PyObject* object, std::size_t depth) {
        if (object == Py_None) {
            return json::JsonValue(nullptr);
        }
        if (PyBool_Check(object)) {
            return json::JsonValue(object == Py_True);
        }
        if (PyUnicode_Check(object) || PyList_Check(object) || PyTuple_Check(object) || PyDict_Check(object)) {
            return container_or_text(object, depth);
        }
        if (PyLong_Check(object)) {
            return integer(object);
        }
        if (!PyFloat_Check(object)) {
            if (is_numpy_bool(object)) {
                int truth = PyObject_IsTrue(object);
                if (truth >= 0) {
                    return json::JsonValue(truth == 1);
                }
                PyErr_Clear();
            }
            if (PyIndex_Check(object)) {
                return integer(object);
            }
        }
        double value = PyFloat_AsDouble(object);
        if (!(value == -1.0 && PyErr_Occurred())) {
            // NaN and the infinities have no JSON form: null.
            return std::isfinite(value) ? json::JsonValue(value) : json::JsonValue(nullptr);
        }
        PyErr_Clear();
        return cannot_convert(object);
    }

private:
    Converted container_or_text(PyObject* object, std::size_t depth) {
        if (PyUnicode_Check(object)) {
            Py_ssize_t size = 0;
            const char* utf8 = str_utf8(object, &size);
            if (utf8 != nullptr) {
                return json::JsonValue(std::string(utf8, static_cast<std::size_t>(size)));
            }
            PyErr_Clear();
            return cannot_convert(object);
        }
        if (PyList_Check(object) || PyTuple_Check(object) || PyDict_Check(object)) {
            // The reader refuses deeper documents; a list that holds itself
            // ends here too instead of on the stack.
            if (depth >= json::max_json_nesting) {
                return tl::unexpected(validation_error(fmt::format(
                    "cannot convert a value nested deeper than {} levels to a JSON value", json::max_json_nesting)));
            }
            if (PyList_Check(object)) {
                return list(object, depth + 1);
            }
            if (PyTuple_Check(object)) {
                return tuple(object, depth + 1);
            }
            ConvertedObject members = dict(object, depth + 1);
            if (!members) {
                return tl::unexpected(std::move(members.error()));
            }
            return json::JsonValue(std::move(*members));
        }
        return cannot_convert(object);
    }

    // An integer within 64 bits: exact below 2^63, the nearest double up to
    // 2^64 - 1. Any other integer would lose digits silently: refused.
    Converted integer(PyObject* object) {
        // An exact int is its own index.
        PyRef index = PyRef::borrow(object);
        if (!PyLong_CheckExact(object)) {
            index = PyRef::steal(PyNumber_Index(object));
            if (!index) {
                PyErr_Clear();
                return cannot_convert(object);
            }
        }
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        if (value == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return cannot_convert(object);
        }
        if (overflow == 0) {
            return json::JsonValue(static_cast<int64_t>(value));
        }
        if (overflow > 0) {
            unsigned long long large = PyLong_AsUnsignedLongLong(index.get());
            if (!(large == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
                return json::JsonValue(static_cast<double>(large));
            }
            PyErr_Clear();
        }
        return cannot_convert(object);
    }

    Converted list(PyObject* object, std::size_t depth) {
        const Py_ssize_t start = PyList_GET_SIZE(object);
        json::JsonArray array;
        array.reserve(static_cast<std::size_t>(start));
        // Element code may shrink the list: re-measure before each element,
        // and hold the element while it converts.
        for (Py_ssize_t i = 0; i < start && i < PyList_GET_SIZE(object); ++i) {
            PyRef item = PyRef::borrow(PyList_GET_ITEM(object, i));
            Converted value = convert(item.get(), depth);
            if (!value) {
                return value;
            }
            array.push_back(std::move(*value));
        }
        return json::JsonValue(std::move(array));
    }

    Converted tuple(PyObject* object, std::size_t depth) {
        const Py_ssize_t size = PyTuple_GET_SIZE(object);
        json::JsonArray array;
        array.reserve(static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) {
            Converted value = convert(PyTuple_GET_ITEM(object, i), depth);
            if (!value) {
                return value;
            }
            array.push_back(std::move(*value));
        }
        return json::JsonValue(std::move(array));
    }

    // Whether the value converts without running Python code (no __index__,
    // __float__ or finalizer can run): None, bool, and exact int, float and
    // str.
    static bool converts_without_code(PyObject* value) {
        return value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
               PyUnicode_CheckExact(value);
    }

    // A dict of such values under str keys cannot change while it converts:
    // it is read in place, its entries neither held nor walked again after
    // each member (a row of scalars, the common case). Each entry is checked
    // as it comes: at the first that could run code, false, and the dict
    // is read again from the start with its entries held (no code ran yet).
    // A common scalar is added before any other check of its value: the
    // checks for one are the test that it runs no code. True once read into
    // `members` (empty before); false, with `members` part read, to read it
    // again with its entries held. `as_held`: whether each member holds its
    // entry as json_to_py gives it back, none of them null (py_dict_to_json).
    [[gnu::always_inline]] tl::expected<bool, PyErr> dict_in_place(PyObject* object, std::size_t depth,
                                                                   json::JsonObject& members, bool& as_held) {
        members.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(object)));
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // Exact str keys of one dict are distinct strings, so each is appended
        // without a lookup; from the first key of a str subclass on (whose
        // equality is its own), each is inserted with one.
        bool exact_keys = true;
        as_held = PyDict_CheckExact(object);
        // No code runs while the walk lasts: the dict holds as many entries
        // at its end as at its start, and the walk stops at the last one
        // instead of asking for one more.
        const Py_ssize_t count = PyDict_GET_SIZE(object);
        for (Py_ssize_t i = 0; i < count && PyDict_Next(object, &position, &key, &value); ++i) {
            if (!PyUnicode_Check(key)) {
                return false;
            }
            exact_keys = exact_keys && PyUnicode_CheckExact(key);
            Py_ssize_t size = 0;
            const char* utf8 = str_utf8(key, &size);
            if (utf8 == nullptr) {
                // The walk again with entries held meets this key first too
                // (every entry before it ran no code): the same error.
                return current_error();
            }
            const std::string_view name(utf8, static_cast<std::size_t>(size));
            if (const Added added = add_common_scalar(members, exact_keys, name, value); added != Added::no) {
                as_held = as_held && exact_keys && added == Added::as_held;
                continue;
            }
            as_held = false;
            if (!converts_without_code(value)) {
                return false;
            }
            // Kept apart: the key's text is the key's, read before a conversion.
            const std::string held(name);
            Converted converted = convert(value, depth);
            if (!converted) {
                return tl::unexpected(std::move(converted.error()));
            }
            add_member(members, exact_keys, held, std::move(*converted));
        }
        return true;
    }

    // What add_common_scalar did: nothing, or added a member that json_to_py
    // gives back as the value was, or a null (None, NaN, an infinity).
    enum class Added : uint8_t { no, as_held, as_null };

    // None, a bool, an exact float, an exact int within 64 signed bits and an
    // exact str that encodes, added as convert makes them, without its checks
    // in turn; Added::no, adding nothing, for anything else, which convert
    // takes. Each value is made where the member takes it, not moved on
    // through a value of its own.
    [[gnu::always_inline]] static Added add_common_scalar(json::JsonObject& members, bool exact_keys,
                                                          std::string_view name, PyObject* value) {
        return common_scalar_to(value, [&](auto&& made) { add_member(members, exact_keys, name, made); });
    }

    // add_common_scalar's value handed to `put` as what a member is made of
    // (an int64_t, a str's UTF-8 text, nullptr, a bool or a double), and
    // what it adds.
    template <class Put>
    [[gnu::always_inline]] static Added common_scalar_to(PyObject* value, Put&& put) {
        // Ints first, then strs: most of a row's values.
        if (PyLong_CheckExact(value)) {
            long long number = 0;
            if (!int64_of(value, &number)) return Added::no;
            put(static_cast<int64_t>(number));
            return Added::as_held;
        }
        if (PyUnicode_CheckExact(value)) {
            Py_ssize_t size = 0;
            const char* utf8 = str_utf8(value, &size);
            if (utf8 == nullptr) {
                PyErr_Clear();
                return Added::no;
            }
            put(std::string_view(utf8, static_cast<std::size_t>(size)));
            return Added::as_held;
        }
        if (value == Py_None) {
            put(nullptr);
            return Added::as_null;
        }
        if (PyBool_Check(value)) {
            put(value == Py_True);
            return Added::as_held;
        }
        // NaN and the infinities become null, as in convert.
        if (PyFloat_CheckExact(value)) {
            const double number = PyFloat_AS_DOUBLE(value);
            put(number);
            return std::isfinite(number) ? Added::as_held : Added::as_null;
        }
        return Added::no;
    }

public:
    // py_dict_keys: the keys dict_in_place reads in place, exact strs
    // among them only (their text read, nothing made).
    static bool keys_of(PyObject* dict, std::vector<PyObject*>& keys, std::vector<std::string_view>& names) {
        if (!PyDict_CheckExact(dict)) return false;
        const std::size_t from = keys.size();
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // No code runs during the walk: it stops at the dict's last entry
        // instead of asking for one more.
        const Py_ssize_t count = PyDict_GET_SIZE(dict);
        for (Py_ssize_t i = 0; i < count && PyDict_Next(dict, &position, &key, &value); ++i) {
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_CheckExact(key) ? str_utf8(key, &size) : nullptr;
            if (utf8 == nullptr) {
                PyErr_Clear();
                keys.resize(from);
                names.resize(from);
                return false;
            }
            keys.push_back(key);
            names.emplace_back(utf8, static_cast<std::size_t>(size));
        }
        // References taken once the whole dict is known to qualify.
        for (std::size_t i = from; i < keys.size(); ++i) Py_INCREF(keys[i]);
        return true;
    }

    // py_dict_values: the values under those keys that add_common_scalar
    // adds, by its checks, with nothing made.
    static DictValues values_of(PyObject* dict, std::span<PyObject* const> keys,
                                std::span<const std::string_view> names, std::vector<PyObject*>& values,
                                bool& as_held) {
        if (!PyDict_CheckExact(dict)) return DictValues::not_plain;
        const Py_ssize_t count = PyDict_GET_SIZE(dict);
        if (static_cast<std::size_t>(count) != keys.size()) return DictValues::other_keys;
        const std::size_t from = values.size();
        as_held = true;
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        for (Py_ssize_t i = 0; i < count && PyDict_Next(dict, &position, &key, &value); ++i) {
            // The same object as the key checked once for all these rows, or
            // an exact str of its text (rows each read from a text of their
            // own name keys of their own).
            const auto at = static_cast<std::size_t>(i);
            if (key != keys[at] && !same_text(key, names[at])) {
                values.resize(from);
                return DictValues::other_keys;
            }
            if (!common_scalar(value, as_held)) {
                PyErr_Clear();
                values.resize(from);
                return DictValues::not_plain;
            }
            values.push_back(value);
        }
        for (std::size_t i = from; i < values.size(); ++i) Py_INCREF(values[i]);
        return DictValues::read;
    }

    // The members of values read by values_of, under their keys' names.
    static void values_into(std::span<const std::string_view> names, std::span<PyObject* const> values,
                            json::JsonObject& members) {
        if (over_members(names, values, members)) return;
        members.clear();
        // A row of a few members takes the object's first room (or the room
        // a row made before in it kept) as its first member is added: only
        // a longer one is given its room here, a call for each row.
        if (values.size() > json::object_sizes::first_capacity) members.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) add_common_scalar(members, true, names[i], values[i]);
    }

private:
    // The row before's members, when they are these names in this order,
    // given these values in place: its keys are neither made again nor let
    // go. False, changing nothing, when they are other members.
    static bool over_members(std::span<const std::string_view> names, std::span<PyObject* const> values,
                             json::JsonObject& members) {
        const std::vector<json::JsonMember>& held = members.members();
        if (held.size() != names.size()) return false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (held[i].key.size() != names[i].size() ||
                !same_bytes(held[i].key.data(), names[i].data(), names[i].size())) {
                return false;
            }
        }
        for (std::size_t i = 0; i < values.size(); ++i) common_scalar_over(members.value_at(i), values[i]);
        return true;
    }

    // `slot` made the value add_common_scalar adds for `value`, one values_of
    // read: a number or a text over one of its kind is written in place.
    [[gnu::always_inline]] static void common_scalar_over(json::JsonValue& slot, PyObject* value) {
        common_scalar_to(value, [&](auto&& made) { over(slot, made); });
    }
    static void over(json::JsonValue& slot, int64_t value) { over(slot, json::JsonNumber::from_i64(value)); }
    static void over(json::JsonValue& slot, double value) {
        // NaN and the infinities have no number: null, as JsonValue makes them.
        if (const std::optional<json::JsonNumber> made = json::JsonNumber::from_double(value)) {
            over(slot, *made);
        } else {
            slot = json::JsonValue(nullptr);
        }
    }
    static void over(json::JsonValue& slot, json::JsonNumber value) {
        if (json::JsonNumber* held = slot.as_number()) {
            *held = value;
        } else {
            slot = json::JsonValue(value);
        }
    }
    static void over(json::JsonValue& slot, std::string_view value) {
        if (std::string* held = slot.as_string()) {
            held->assign(value);
        } else {
            slot = json::JsonValue(value);
        }
    }
    static void over(json::JsonValue& slot, std::nullptr_t) { slot = json::JsonValue(nullptr); }
    static void over(json::JsonValue& slot, bool value) { slot = json::JsonValue(value); }

private:
    // Whether add_common_scalar adds the value; `as_held` false once it
    // would add a null. A row's ints and strs are looked for first: most
    // values are those.
    [[gnu::always_inline]] static bool common_scalar(PyObject* value, bool& as_held) {
        if (PyLong_CheckExact(value)) {
            long long number = 0;
            return int64_of(value, &number);
        }
        if (PyUnicode_CheckExact(value)) {
            Py_ssize_t size = 0;
            return PyUnicode_IS_COMPACT_ASCII(value) || str_utf8(value, &size) != nullptr;
        }
        if (value == Py_None) {
            as_held = false;
            return true;
        }
        if (PyBool_Check(value)) return true;
        if (PyFloat_CheckExact(value)) {
            as_held = as_held && std::isfinite(PyFloat_AS_DOUBLE(value));
            return true;
        }
        return false;
    }

    // `added`, for add_common_scalar's returns.
    template <class Value>
    static Added add_member(json::JsonObject& members, bool exact_keys, std::string_view name, Value&& value,
                            Added added = Added::as_held) {
        if (exact_keys) {
            members.emplace_new(name, std::forward<Value>(value));
        } else {
            members.emplace(name, std::forward<Value>(value));
        }
        return added;
    }

public:
    // A dict's members, without a JsonValue around them (a row's).
    ConvertedObject dict(PyObject* object, std::size_t depth) {
        json::JsonObject members;
        if (auto read = dict_into(object, depth, members); !read) {
            return tl::unexpected(std::move(read.error()));
        }
        return members;
    }

    // The same into `members`, empty before: a row is read where its list
    // keeps it, not moved there through the objects of each step. True when
    // the members hold the dict as it stands (py_dict_to_json).
    tl::expected<bool, PyErr> dict_into(PyObject* object, std::size_t depth, json::JsonObject& members) {
        bool as_held = false;
        auto in_place = dict_in_place(object, depth, members, as_held);
        if (!in_place) {
            return tl::unexpected(std::move(in_place.error()));
        }
        if (*in_place) {
            return as_held;
        }
        members = json::JsonObject();
        // The entries as they stand; value code may change the dict, so each
        // key and value is held while it converts.
        const Py_ssize_t start = PyDict_GET_SIZE(object);
        std::vector<std::pair<PyRef, PyRef>> entries;
        entries.reserve(static_cast<std::size_t>(start));
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(object, &position, &key, &value)) {
            entries.emplace_back(PyRef::borrow(key), PyRef::borrow(value));
        }
        members.reserve(entries.size());
        for (auto& [entry_key, entry_value] : entries) {
            if (!PyUnicode_Check(entry_key.get())) {
                return tl::unexpected(type_mismatch(entry_key.get(), "str"));
            }
            Py_ssize_t size = 0;
            const char* utf8 = str_utf8(entry_key.get(), &size);
            if (utf8 == nullptr) {
                return current_error();
            }
            std::string name(utf8, static_cast<std::size_t>(size));
            Converted converted = convert(entry_value.get(), depth);
            if (!converted) {
                return tl::unexpected(std::move(converted.error()));
            }
            if (auto changed = check_unchanged(object, start, entries); !changed) {
                return tl::unexpected(std::move(changed.error()));
            }
            members.insert(std::move(name), std::move(*converted));
        }
        // Read with its entries held: code may have run.
        return false;
    }

private:
    // The dict still holds the keys it held when its walk began, in order.
    static tl::expected<void, PyErr> check_unchanged(PyObject* object, Py_ssize_t start,
                                                     const std::vector<std::pair<PyRef, PyRef>>& entries) {
        if (PyDict_GET_SIZE(object) != start) {
            return tl::unexpected(deferred_exception(PyExc_RuntimeError, "dictionary changed size during iteration"));
        }
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        for (const auto& entry : entries) {
            if (!PyDict_Next(object, &position, &key, &value) || key != entry.first.get()) {
                return tl::unexpected(
                    deferred_exception(PyExc_RuntimeError, "dictionary keys changed during iteration"));
            }
        }
        return {};
    }
};

// Whether json_to_py(value) would make an object of `object`'s exact type
// and value (a scalar only).
bool same_scalar(PyObject* object, const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::null:
            return object == Py_None;
        case json::JsonKind::boolean:
            return object == (*value.as_bool() ? Py_True : Py_False);
        case json::JsonKind::number: {
            const json::JsonNumber& number = *value.as_number();
            if (number.kind() == json::JsonNumber::Kind::floating) {
                // To the bit: -0.0 is not 0.0 here.
                return PyFloat_CheckExact(object) && std::bit_cast<uint64_t>(PyFloat_AS_DOUBLE(object)) ==
                                                         std::bit_cast<uint64_t>(number.float_value());
            }
            if (!PyLong_CheckExact(object)) {
                return false;
            }
            long long held = 0;
            if (!int64_of(object, &held)) {
                return false;
            }
            // An unsigned value above the signed range comes back as a float:
            // no exact int matches it.
            if (number.kind() == json::JsonNumber::Kind::unsigned_int) {
                return held >= 0 && static_cast<uint64_t>(held) == number.unsigned_value();
            }
            return held == number.negative_value();
        }
        case json::JsonKind::string:
            return same_text(object, *value.as_string());
        case json::JsonKind::array:
        case json::JsonKind::object:
            return false;
    }
    return false;
}

}  // namespace

tl::expected<json::JsonValue, PyErr> py_to_json(PyObject* object) { return PyToJson().convert(object, 0); }

tl::expected<bool, PyErr> py_dict_to_json(PyObject* dict, json::JsonObject& row) {
    return PyToJson().dict_into(dict, 1, row);
}

bool py_dict_keys(PyObject* dict, std::vector<PyObject*>& keys, std::vector<std::string_view>& names) {
    return PyToJson::keys_of(dict, keys, names);
}

DictValues py_dict_values(PyObject* dict, std::span<PyObject* const> keys, std::span<const std::string_view> names,
                          std::vector<PyObject*>& values, bool& as_held) {
    return PyToJson::values_of(dict, keys, names, values, as_held);
}

void py_values_to_json(std::span<const std::string_view> names, std::span<PyObject* const> values,
                       json::JsonObject& row) {
    PyToJson::values_into(names, values, row);
}

Outcome json_to_py(const json::JsonValue& value) {
    switch (value.kind()) {
        case json::JsonKind::null:
            return py_none();
        case json::JsonKind::boolean:
            return py_bool(*value.as_bool());
        case json::JsonKind::number: {
            const json::JsonNumber& number = *value.as_number();
            switch (number.kind()) {
                case json::JsonNumber::Kind::unsigned_int:
                    if (number.unsigned_value() > static_cast<uint64_t>(INT64_MAX)) {
                        return py_float(number.as_f64());
                    }
                    return py_int(number.unsigned_value());
                case json::JsonNumber::Kind::negative_int:
                    return py_int(number.negative_value());
                case json::JsonNumber::Kind::floating:
                    return py_float(number.float_value());
            }
            return py_none();
        }
        case json::JsonKind::string:
            return py_str(*value.as_string());
        case json::JsonKind::array: {
            const json::JsonArray& array = *value.as_array();
            PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(array.size())));
            if (!list) {
                return current_error();
            }
            for (std::size_t i = 0; i < array.size(); ++i) {
                Outcome element = json_to_py(array[i]);
                if (!element) {
                    return element;
                }
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), element->release());
            }
            return list;
        }
        case json::JsonKind::object:
            return json_object_to_py(*value.as_object());
    }
    return py_none();
}

namespace {

template <class MakeKey>
Outcome dict_of(const json::JsonObject& object, const MakeKey& make_key) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) {
        return current_error();
    }
    std::size_t place = 0;
    for (const json::JsonMember& member : object) {
        Outcome value = json_to_py(member.value);
        if (!value) {
            return value;
        }
        Outcome key = make_key(place++, member.key);
        if (!key) {
            return key;
        }
        if (PyDict_SetItem(dict.get(), key->get(), value->get()) < 0) {
            return current_error();
        }
    }
    return dict;
}

}  // namespace

Outcome json_object_to_py(const json::JsonObject& object) {
    return dict_of(object, [](std::size_t, std::string_view key) { return py_str(key); });
}

Outcome RowKeys::key(std::size_t place, std::string_view text) {
    if (place < keys_.size() && keys_[place].first == text) return PyRef::borrow(keys_[place].second.get());
    Outcome made = py_str(text);
    if (!made) return made;
    if (place >= keys_.size()) keys_.resize(place + 1);
    keys_[place] = {std::string(text), PyRef::borrow(made->get())};
    return made;
}

Outcome json_object_to_py(const json::JsonObject& object, RowKeys& keys) {
    return dict_of(object, [&](std::size_t place, std::string_view key) { return keys.key(place, key); });
}

bool py_dict_matches(PyObject* dict, const json::JsonObject& object) {
    if (!PyDict_CheckExact(dict) || PyDict_GET_SIZE(dict) != static_cast<Py_ssize_t>(object.size())) {
        return false;
    }
    // Reading entries and comparing them runs no Python code.
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (const json::JsonMember& member : object.members()) {
        if (!PyDict_Next(dict, &position, &key, &value) || !same_text(key, member.key) ||
            !same_scalar(value, member.value)) {
            return false;
        }
    }
    return true;
}

std::string json_to_string(const json::JsonValue& value) {
    std::string out;
    out.reserve(128);
    json::write_json(out, value);
    return out;
}

}  // namespace rerazuder::kitpy
