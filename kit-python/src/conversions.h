#pragma once

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/schema.h"
#include "kit-python/src/arguments.h"
#include "kit-python/src/py_err.h"
#include "platform/include/expected.h"
#include "platform/include/json.h"

namespace rerazuder::kitpy {

// Arguments. Each failure is the error a Python caller sees for that type.

// The UTF-8 form of `text`, a str, kept by the string; null with the Python
// error set when it has none (a lone surrogate). An ASCII str is its own
// UTF-8 form and is read in place, without a call.
inline const char* str_utf8(PyObject* text, Py_ssize_t* size) {
    if (PyUnicode_IS_COMPACT_ASCII(text)) {
        *size = PyUnicode_GET_LENGTH(text);
        return static_cast<const char*>(PyUnicode_DATA(text));
    }
    return PyUnicode_AsUTF8AndSize(text, size);
}

// The value of `exact_int` (an exact int) when it fits in 64 signed bits;
// false, with the Python error clear, when it does not. An int of one digit
// (below 2^30 either side: most of a row's) is read in place, without a call.
inline bool int64_of(PyObject* exact_int, long long* value) {
#if PY_VERSION_HEX >= 0x030C0000
    if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(exact_int))) {
        *value = static_cast<long long>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(exact_int)));
        return true;
    }
#else
    const Py_ssize_t digits = Py_SIZE(exact_int);
    if (digits >= -1 && digits <= 1) {
        // Zero has no digit: its size makes the product 0 whatever the slot holds.
        *value = static_cast<long long>(digits) *
                 static_cast<long long>(reinterpret_cast<PyLongObject*>(exact_int)->ob_digit[0]);
        return true;
    }
#endif
    int overflow = 0;
    *value = PyLong_AsLongLongAndOverflow(exact_int, &overflow);
    return overflow == 0;
}

// Whether every byte is below 0x80.
bool all_ascii(std::string_view bytes);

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

// A str as its UTF-8 form, borrowed from the string for the call's duration.
template <>
struct FromPython<std::string_view> {
    static tl::expected<std::string_view, PyErr> convert(PyObject* object);
};
template <>
struct FromPython<uint64_t> {
    static tl::expected<uint64_t, PyErr> convert(PyObject* object);
};
template <>
struct FromPython<uint32_t> {
    static tl::expected<uint32_t, PyErr> convert(PyObject* object);
};
template <>
struct FromPython<int64_t> {
    static tl::expected<int64_t, PyErr> convert(PyObject* object);
};
template <>
struct FromPython<double> {
    static tl::expected<double, PyErr> convert(PyObject* object);
};
template <>
struct FromPython<bool> {
    static tl::expected<bool, PyErr> convert(PyObject* object);
};
// Any sequence of str except a str itself.
template <>
struct FromPython<std::vector<std::string>> {
    static tl::expected<std::vector<std::string>, PyErr> convert(PyObject* object);
};
// Any sequence of dicts except a str: each dict read into a kit row. An
// element that is not a dict is a ValidationError "row must be a dict".
struct RowDicts {
    // A dict whose row holds it as it stood (py_dict_to_json), and the
    // version the dict had then (dict_version): while the dict has that
    // version, it is unchanged since. Only compared, never followed: the
    // dict may be gone.
    struct AsRead {
        PyObject* dict = nullptr;
        uint64_t version = 0;
    };
    std::vector<platform::json::JsonObject> rows;
    // One a row, in order; a null dict where the row is not the dict as it
    // stood or the interpreter versions no dict.
    std::vector<AsRead> read;
};
template <>
struct FromPython<RowDicts> {
    static tl::expected<RowDicts, PyErr> convert(PyObject* object);
};
// The dicts of an exact list or tuple read ahead (py_dict_to_json's plain
// case, py_dict_keys and py_dict_values), when every element is such a
// dict: a reference to each key and value, all immutable, holds what its
// dict held however the caller's rows change once Python code runs, so
// each row is made from them only when the kit comes to it rather than all
// held as rows before. A run of rows naming the same keys in the same
// order (the same objects, or strs of the same texts) holds the first
// row's once: most batches hold their rows' values and one set of keys.
// Reading runs no Python code.
class RowEntries {
public:
    RowEntries() = default;
    RowEntries(const RowEntries&) = delete;
    RowEntries& operator=(const RowEntries&) = delete;
    ~RowEntries();

    // Whether every element of `object` was read; when not, nothing is held.
    bool read(PyObject* object);
    std::size_t size() const { return read_.size(); }
    // Row i made into `row`, in place of what it held, its values then let go. Each row
    // once, in order from the first (a row's values follow those before).
    void make(std::size_t i, platform::json::JsonObject& row);
    // One a row, as RowDicts::read.
    const std::vector<RowDicts::AsRead>& as_read() const { return read_; }
    // A new dict of row i's entries as read (one a row as_read names), the
    // reference handed over; null when none was made or it was taken.
    // Made as each dict is read, while its entries are at hand: a row
    // stored as read comes back as this copy.
    PyObject* take_copy(std::size_t i);

private:
    // Where a run's keys are in keys_ and names_, and how many rows, one
    // after another from the last run's, name them.
    struct KeyRun {
        std::size_t from = 0;
        std::size_t count = 0;
        std::size_t rows = 0;
    };
    // Reads `dict` under the last run's keys, or under its own as a new run.
    bool read_dict(PyObject* dict);
    void release();

    // Every run's keys, held, and their UTF-8 forms, kept by those keys.
    std::vector<PyObject*> keys_;
    std::vector<std::string_view> names_;
    // In the order of their rows.
    std::vector<KeyRun> runs_;
    // Every row's values, one row after another; those before next_value_
    // (the made rows') are let go.
    std::vector<PyObject*> values_;
    std::vector<RowDicts::AsRead> read_;
    // One a row (null where none), held until taken.
    std::vector<PyObject*> copies_;
    // How many rows from the first on were made, and where the next one's
    // values start.
    std::size_t made_ = 0;
    std::size_t next_value_ = 0;
    // The run of the last row made, and how many of its rows were made.
    std::size_t run_ = 0;
    std::size_t made_in_run_ = 0;
};
// Any sequence of numbers except a str, narrowed to 32-bit floats. A value
// that is not finite once narrowed (NaN, an infinity, 1e39) is a
// ValidationError: no search could rank by it.
struct FloatQuery {
    std::vector<float> values;
};
template <>
struct FromPython<FloatQuery> {
    static tl::expected<FloatQuery, PyErr> convert(PyObject* object);
};
// Any sequence except a str of tuples (token id in 0..2^32-1, weight).
struct SparseQuery {
    std::vector<core::SparseEntry> entries;
};
template <>
struct FromPython<SparseQuery> {
    static tl::expected<SparseQuery, PyErr> convert(PyObject* object);
};
// Any object, as a new reference.
template <>
struct FromPython<PyRef> {
    static tl::expected<PyRef, PyErr> convert(PyObject* object);
};

// Results.

Outcome py_str(std::string_view utf8);
// The same for text known to hold ASCII bytes only, taken without a look
// at each byte.
Outcome py_ascii_str(std::string_view ascii);
Outcome py_int(uint64_t value);
Outcome py_int(int64_t value);
Outcome py_float(double value);
Outcome py_bool(bool value);
Outcome py_none();
Outcome py_bytes(std::span<const uint8_t> bytes);
Outcome py_str_list(const std::vector<std::string>& texts);
// A dict of result fields in the order given; a value that could not be
// made, or not stored, leaves its entry out.
struct DictEntry {
    const char* key;
    Outcome value;
};
Outcome py_dict(std::span<const DictEntry> entries);

// An absent value as None, a present one through `convert`.
template <class T, class Convert>
Outcome py_optional(const std::optional<T>& value, Convert convert) {
    if (!value) {
        return py_none();
    }
    return convert(*value);
}

}  // namespace rerazuder::kitpy
