#include "kit-python/src/json_values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kit-python/src/conversions.h"
#include "kit-python/src/kit_errors.h"
#include "platform/src/json/json_reader.h"
#include "platform/src/json/json_writer.h"
#include "platform/src/json/string_bytes.h"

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
    // again with its entries held.
    tl::expected<bool, PyErr> dict_in_place(PyObject* object, std::size_t depth, json::JsonObject& members) {
        members.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(object)));
        Py_ssize_t position = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // Exact str keys of one dict are distinct strings, so each is appended
        // without a lookup; from the first key of a str subclass on (whose
        // equality is its own), each is inserted with one.
        bool exact_keys = true;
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
            if (add_common_scalar(members, exact_keys, name, value)) {
                continue;
            }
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

    // None, a bool, an exact float, an exact int within 64 signed bits and an
    // exact str that encodes, added as convert makes them, without its checks
    // in turn; false, adding nothing, for anything else, which convert takes.
    // Each value is made where the member takes it, not moved on through a
    // value of its own.
    static bool add_common_scalar(json::JsonObject& members, bool exact_keys, std::string_view name,
                                  PyObject* value) {
        if (value == Py_None) return add_member(members, exact_keys, name, nullptr);
        if (PyBool_Check(value)) return add_member(members, exact_keys, name, value == Py_True);
        if (PyLong_CheckExact(value)) {
            long long number = 0;
            if (!int64_of(value, &number)) return false;
            return add_member(members, exact_keys, name, static_cast<int64_t>(number));
        }
        // NaN and the infinities become null, as in convert.
        if (PyFloat_CheckExact(value)) return add_member(members, exact_keys, name, PyFloat_AS_DOUBLE(value));
        if (PyUnicode_CheckExact(value)) {
            Py_ssize_t size = 0;
            const char* utf8 = str_utf8(value, &size);
            if (utf8 == nullptr) {
                PyErr_Clear();
                return false;
            }
            return add_member(members, exact_keys, name, std::string_view(utf8, static_cast<std::size_t>(size)));
        }
        return false;
    }

    // Always true, for add_common_scalar's returns.
    template <class Value>
    static bool add_member(json::JsonObject& members, bool exact_keys, std::string_view name, Value&& value) {
        if (exact_keys) {
            members.emplace_new(name, std::forward<Value>(value));
        } else {
            members.emplace(name, std::forward<Value>(value));
        }
        return true;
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
    // keeps it, not moved there through the objects of each step.
    tl::expected<void, PyErr> dict_into(PyObject* object, std::size_t depth, json::JsonObject& members) {
        auto in_place = dict_in_place(object, depth, members);
        if (!in_place) {
            return tl::unexpected(std::move(in_place.error()));
        }
        if (*in_place) {
            return {};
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
        return {};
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

// Whether `count` bytes at `a` and `b` are the same. The keys and short
// values of a row are a few bytes: those are compared in two loads a side
// (overlapping when shorter than two words), without a call; so is the
// comparison itself made where it is asked, a few times a row.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, std::size_t count) {
    const auto load8 = [](const char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    };
    const auto load4 = [](const char* at) {
        std::uint32_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    };
    if (count > 16) return std::memcmp(a, b, count) == 0;
    if (count >= 8) return load8(a) == load8(b) && load8(a + count - 8) == load8(b + count - 8);
    if (count >= 4) return load4(a) == load4(b) && load4(a + count - 4) == load4(b + count - 4);
    if (count == 0) return true;
    return a[0] == b[0] && a[count / 2] == b[count / 2] && a[count - 1] == b[count - 1];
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

tl::expected<void, PyErr> py_dict_to_json(PyObject* dict, json::JsonObject& row) {
    return PyToJson().dict_into(dict, 1, row);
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

Outcome json_object_to_py(const json::JsonObject& object) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) {
        return current_error();
    }
    for (const json::JsonMember& member : object) {
        Outcome value = json_to_py(member.value);
        if (!value) {
            return value;
        }
        Outcome key = py_str(member.key);
        if (!key) {
            return key;
        }
        if (PyDict_SetItem(dict.get(), key->get(), value->get()) < 0) {
            return current_error();
        }
    }
    return dict;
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

namespace {

// The text of a row written into a string through a write position of its
// own: the string is grown ahead of the writes (to room for a whole scalar
// at a time) and each byte stored in place; the text ends at end(), and
// what the string holds past it is room, not text. Whatever the fast writes
// do not cover (a string that needs escapes, a float, a nested value) goes
// through the writer's own functions on the string cut to the position,
// which then moves on past it. Whether a byte above 0x7F was written is
// noted as the bytes are looked at anyway.
class RowText {
public:
    // Room for a short row at once. Not the string's whole capacity: each
    // byte taken is cleared first, and one long row must not make every
    // row after it clear that much.
    RowText(std::string& out, std::size_t at) : out_(out), used_(at) {
        if (out_.size() - used_ < first_room) out_.resize(used_ + first_room);
    }
    RowText(const RowText&) = delete;
    RowText& operator=(const RowText&) = delete;

    std::size_t end() const { return used_; }
    bool ascii() const { return ascii_; }
    void note_ascii(bool ascii) { ascii_ = ascii_ && ascii; }

    void put(char c) { *room(1) = c; ++used_; }

    void put(std::string_view bytes) {
        copy(room(bytes.size()), bytes);
        used_ += bytes.size();
    }

    void put_u64(std::uint64_t value) {
        char* at = room(max_integer_digits);
        // The same digits in 32-bit arithmetic where they fit (most keys and counts).
        const char* end = value <= UINT32_MAX
                              ? std::to_chars(at, at + max_integer_digits, static_cast<std::uint32_t>(value)).ptr
                              : std::to_chars(at, at + max_integer_digits, value).ptr;
        used_ += static_cast<std::size_t>(end - at);
    }

    void put_i64(std::int64_t value) {
        char* at = room(max_integer_digits);
        used_ += static_cast<std::size_t>(std::to_chars(at, at + max_integer_digits, value).ptr - at);
    }

    // A string in quotes, copied as it is when no byte of it needs an escape.
    void put_string(std::string_view text) {
        for (const char c : text) {
            const json::StringByte kind = json::string_byte(c);
            if (kind == json::StringByte::plain) [[likely]] continue;
            if (kind == json::StringByte::escaped) {
                const std::size_t from = used_;
                json::write_json_string(cut(), text);
                resume(from);
                return;
            }
            ascii_ = false;
        }
        char* const at = room(text.size() + 2);
        at[0] = '"';
        copy(at + 1, text);
        at[text.size() + 1] = '"';
        used_ += text.size() + 2;
    }

    void put_value(const json::JsonValue& value) {
        switch (value.kind()) {
            case json::JsonKind::null:
                put("null");
                return;
            case json::JsonKind::boolean:
                put(*value.as_bool() ? std::string_view("true") : std::string_view("false"));
                return;
            case json::JsonKind::number: {
                const json::JsonNumber& number = *value.as_number();
                if (number.kind() == json::JsonNumber::Kind::unsigned_int) {
                    put_u64(number.unsigned_value());
                    return;
                }
                if (number.kind() == json::JsonNumber::Kind::negative_int) {
                    put_i64(number.negative_value());
                    return;
                }
                break;
            }
            case json::JsonKind::string:
                put_string(*value.as_string());
                return;
            case json::JsonKind::array:
            case json::JsonKind::object:
                break;
        }
        const std::size_t from = used_;
        json::write_json(cut(), value);
        resume(from);
    }

private:
    // Enough for a row of a few short columns.
    static constexpr std::size_t first_room = 64;
    // Digits of any 64-bit integer, its sign included.
    static constexpr std::size_t max_integer_digits = 20;

    // `bytes` stored at `to`. A row's keys and short values are a few bytes:
    // those are stored as two loads and stores a side (overlapping when
    // shorter than two words) in place, without a call.
    static void copy(char* to, std::string_view bytes) {
        const char* const from = bytes.data();
        const std::size_t count = bytes.size();
        const auto move = [&]<class Word>(std::size_t at) {
            Word word;
            std::memcpy(&word, from + at, sizeof word);
            std::memcpy(to + at, &word, sizeof word);
        };
        if (count > 16) {
            std::memcpy(to, from, count);
        } else if (count >= 8) {
            move.operator()<std::uint64_t>(0);
            move.operator()<std::uint64_t>(count - 8);
        } else if (count >= 4) {
            move.operator()<std::uint32_t>(0);
            move.operator()<std::uint32_t>(count - 4);
        } else {
            for (std::size_t at = 0; at < count; ++at) to[at] = from[at];
        }
    }

    // At least `count` bytes writable at the write position. The check is
    // made where each piece is written; the growth, which a row's first room
    // mostly spares, is a call of its own.
    [[gnu::always_inline]] char* room(std::size_t count) {
        if (out_.size() - used_ < count) [[unlikely]] grow(count);
        return out_.data() + used_;
    }

    [[gnu::noinline]] void grow(std::size_t count) { out_.resize(std::max(used_ + count, out_.size() * 2)); }

    // The string as written so far, for the writer to append to.
    std::string& cut() {
        out_.resize(used_);
        return out_;
    }

    // On past what the writer appended from `from` on, which it wrote
    // without telling whether it is all ASCII.
    void resume(std::size_t from) {
        used_ = out_.size();
        note_ascii(all_ascii(std::string_view(out_).substr(from)));
    }

    std::string& out_;
    std::size_t used_;
    bool ascii_ = true;
};

// The writer's compact layout, without its bookkeeping of open levels for
// the one level a row has. A kept key carries the brace or comma before it.
void write_row(RowText& text, const json::JsonObject& row, WrittenKeys* keys) {
    std::size_t at = 0;
    for (const json::JsonMember& member : row) {
        const char before = at == 0 ? '{' : ',';
        if (keys == nullptr) {
            text.put(before);
            text.put_string(member.key);
            text.put(':');
        } else {
            if (at == keys->at.size()) keys->at.emplace_back();
            auto& [name, written] = keys->at[at];
            if (name.size() != member.key.size() || !same_bytes(name.data(), member.key.data(), name.size()) ||
                written.empty()) {
                name = member.key;
                written.assign(1, before);
                json::write_json_string(written, member.key);
                written.push_back(':');
                keys->ascii = keys->ascii && all_ascii(written);
            }
            text.put(written);
        }
        text.put_value(member.value);
        ++at;
    }
    if (at == 0) text.put('{');
    text.put('}');
}

}  // namespace

void append_row_json(std::string& out, const json::JsonObject& row, WrittenKeys* keys) {
    RowText text(out, out.size());
    write_row(text, row, keys);
    out.resize(text.end());
}

std::string_view RowTextWriter::write(const json::JsonObject& row) {
    RowText text(buffer_, 0);
    write_row(text, row, &keys_);
    // The kept keys are told of once, not at each row: a key not in this
    // row that was not ASCII only sends its text through the check.
    ascii_ = text.ascii() && keys_.ascii;
    return std::string_view(buffer_.data(), text.end());
}

Outcome RowTextWriter::str_of(const json::JsonObject& row) {
    const std::string_view text = write(row);
    return ascii_ ? py_ascii_str(text) : py_str(text);
}

std::string row_to_json_string(const json::JsonObject& row) {
    std::string out;
    out.reserve(128);
    append_row_json(out, row);
    return out;
}

std::string json_to_string(const json::JsonValue& value) {
    std::string out;
    out.reserve(128);
    json::write_json(out, value);
    return out;
}

}  // namespace rerazuder::kitpy
