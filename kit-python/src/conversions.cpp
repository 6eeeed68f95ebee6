#include "kit-python/src/conversions.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "kit-python/src/json_values.h"
#include "kit-python/src/kit_errors.h"
#include "platform/include/expected.h"

namespace rerazuder::kitpy {
namespace {

tl::unexpected<PyErr> current_error() { return tl::unexpected(PyErr::fetch()); }

Outcome owned_or_error(PyObject* made) {
    if (made == nullptr) {
        return current_error();
    }
    return PyRef::steal(made);
}

// The interpreter's collections off for the scope, back on after if they
// were on.
class CollectionsPaused {
public:
    CollectionsPaused() : were_on_(PyGC_Disable() != 0) {}
    CollectionsPaused(const CollectionsPaused&) = delete;
    CollectionsPaused& operator=(const CollectionsPaused&) = delete;
    ~CollectionsPaused() {
        if (were_on_) PyGC_Enable();
    }

private:
    bool were_on_;
};

bool is_numpy_bool(PyObject* object) {
    const char* name = Py_TYPE(object)->tp_name;
    return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

// Visits a sequence (not a str) element by element. Element code may change
// the sequence: each element is held through a reference of our own while it
// converts, and a change of length fails the call instead of reading past
// the end or silently dropping the rest.
template <class Visit>
tl::expected<void, PyErr> for_each_element(PyObject* object, Visit visit) {
    if (PyUnicode_Check(object)) {
        return tl::unexpected(deferred_exception(PyExc_TypeError, "a str cannot be converted to a sequence"));
    }
    if (!PySequence_Check(object)) {
        return tl::unexpected(type_mismatch(object, "Sequence"));
    }
    // An exact list or tuple is measured and read through its own macros:
    // the same answers as the protocol's calls, without a call per element.
    const bool exact = PyList_CheckExact(object) || PyTuple_CheckExact(object);
    const auto measure = [&] { return exact ? PySequence_Fast_GET_SIZE(object) : PySequence_Size(object); };
    const Py_ssize_t size = measure();
    if (size < 0) {
        return current_error();
    }
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (measure() != size) {
            PyErr_Clear();
            return tl::unexpected(deferred_exception(PyExc_RuntimeError, "sequence changed size during conversion"));
        }
        PyRef item = exact ? PyRef::borrow(PySequence_Fast_GET_ITEM(object, i))
                           : PyRef::steal(PySequence_GetItem(object, i));
        if (!item) {
            return current_error();
        }
        if (auto visited = visit(item.get(), static_cast<std::size_t>(i)); !visited) {
            return visited;
        }
    }
    if (measure() != size) {
        PyErr_Clear();
        return tl::unexpected(deferred_exception(PyExc_RuntimeError, "sequence changed size during conversion"));
    }
    return {};
}

}  // namespace

// Whether every byte is below 0x80, eight at a time; the last eight are
// read where they end (overlapping the word before), not byte by byte.
bool all_ascii(std::string_view bytes) {
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    const auto word_at = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        return word;
    };
    std::uint64_t seen = 0;
    if (bytes.size() < 8) {
        for (const char c : bytes) seen |= static_cast<unsigned char>(c);
        return (seen & 0x80u) == 0;
    }
    for (std::size_t at = 0; at + 8 < bytes.size(); at += 8) seen |= word_at(at);
    seen |= word_at(bytes.size() - 8);
    return (seen & high_bits) == 0;
}

tl::expected<RowDicts, PyErr> FromPython<RowDicts>::convert(PyObject* object) {
    RowDicts out;
    // Room for the rows as the sequence measures now (it is measured again
    // at each element).
    if (PyList_Check(object) || PyTuple_Check(object)) {
        out.rows.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(object)));
        out.read.reserve(out.rows.capacity());
    }
    auto visited = for_each_element(object, [&](PyObject* item, std::size_t) -> tl::expected<void, PyErr> {
        if (!PyDict_Check(item)) {
            return tl::unexpected(validation_error("row must be a dict"));
        }
        // Read where the list keeps it; a failure fails the whole call.
        auto as_held = py_dict_to_json(item, out.rows.emplace_back());
        if (!as_held) {
            return tl::unexpected(std::move(as_held.error()));
        }
        const std::optional<uint64_t> version = *as_held ? dict_version(item) : std::nullopt;
        out.read.push_back(version ? RowDicts::AsRead{item, *version} : RowDicts::AsRead{});
        return {};
    });
    if (!visited) {
        return tl::unexpected(std::move(visited.error()));
    }
    return out;
}

RowEntries::~RowEntries() { release(); }

void RowEntries::release() {
    // The rows made from the first on hold no value any more.
    for (std::size_t at = next_value_; at < values_.size(); ++at) Py_XDECREF(values_[at]);
    for (PyObject* key : keys_) Py_DECREF(key);
    // A copy holds exact strs, ints, floats, bools and None only: letting
    // one go runs no Python code.
    for (PyObject* copy : copies_) Py_XDECREF(copy);
    copies_.clear();
    keys_.clear();
    names_.clear();
    runs_.clear();
    values_.clear();
    read_.clear();
    made_ = next_value_ = run_ = made_in_run_ = 0;
}

bool RowEntries::read_dict(PyObject* dict) {
    bool as_held = false;
    DictValues found = DictValues::other_keys;
    if (!runs_.empty()) {
        const KeyRun& run = runs_.back();
        found = py_dict_values(dict, std::span<PyObject* const>(keys_.data() + run.from, run.count),
                               std::span<const std::string_view>(names_.data() + run.from, run.count), values_,
                               as_held);
    }
    if (found == DictValues::other_keys) {
        // Keys of their own: a new run, read under them.
        const KeyRun run{keys_.size(), static_cast<std::size_t>(PyDict_CheckExact(dict) ? PyDict_GET_SIZE(dict) : 0)};
        if (!py_dict_keys(dict, keys_, names_)) return false;
        runs_.push_back(run);
        found = py_dict_values(dict, std::span<PyObject* const>(keys_.data() + run.from, run.count),
                               std::span<const std::string_view>(names_.data() + run.from, run.count), values_,
                               as_held);
    }
    if (found != DictValues::read) return false;
    ++runs_.back().rows;
    const std::optional<uint64_t> version = as_held ? dict_version(dict) : std::nullopt;
    read_.push_back(version ? RowDicts::AsRead{dict, *version} : RowDicts::AsRead{});
    // Only a dict read as it stood can come back as its copy. Copying runs
    // no Python code while collections are off (read); a copy that cannot
    // be made is made later, where its failure is raised.
    PyObject* copy = version ? PyDict_Copy(dict) : nullptr;
    if (version && copy == nullptr) PyErr_Clear();
    copies_.push_back(copy);
    return true;
}

PyObject* RowEntries::take_copy(std::size_t i) {
    if (i >= copies_.size()) return nullptr;
    return std::exchange(copies_[i], nullptr);
}

bool RowEntries::read(PyObject* object) {
    if (!PyList_CheckExact(object) && !PyTuple_CheckExact(object)) return false;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(object);
    read_.reserve(static_cast<std::size_t>(size));
    copies_.reserve(static_cast<std::size_t>(size));
    // Rows of one table mostly name as many columns: room for the values
    // of that many, not a regrowth after regrowth of them all.
    if (size > 0 && PyDict_CheckExact(PySequence_Fast_GET_ITEM(object, 0))) {
        values_.reserve(static_cast<std::size_t>(size) *
                        static_cast<std::size_t>(PyDict_GET_SIZE(PySequence_Fast_GET_ITEM(object, 0))));
    }
    // A copy is an allocation a collection may follow, and a collection may
    // run finalizers that change the sequence being read: none runs until
    // every dict is read.
    CollectionsPaused paused;
    for (Py_ssize_t i = 0; i < size; ++i) {
        if (!read_dict(PySequence_Fast_GET_ITEM(object, i))) {
            release();
            return false;
        }
    }
    return true;
}

void RowEntries::make(std::size_t i, platform::json::JsonObject& row) {
    // The kit makes each row once, in order: the values' place follows.
    if (i != made_) platform::invariant_failed("batch rows made out of order");
    // The rows of a run follow one another: the run of row i is the one
    // the row before was in, or the next once that one's rows are made.
    if (made_in_run_ == runs_[run_].rows) {
        ++run_;
        made_in_run_ = 0;
    }
    const KeyRun& run = runs_[run_];
    const std::span<PyObject*> values(values_.data() + next_value_, run.count);
    py_values_to_json(std::span<const std::string_view>(names_.data() + run.from, run.count), values, row);
    // The dicts hold these too unless changed since; an exact str, int or
    // float let go runs no Python code. Their slots are left as they are:
    // release lets go of those from next_value_ on only.
    for (PyObject* value : values) Py_DECREF(value);
    ++made_;
    ++made_in_run_;
    next_value_ += run.count;
}

tl::expected<FloatQuery, PyErr> FromPython<FloatQuery>::convert(PyObject* object) {
    FloatQuery out;
    auto visited = for_each_element(object, [&](PyObject* item, std::size_t i) -> tl::expected<void, PyErr> {
        auto value = FromPython<double>::convert(item);
        if (!value) {
            return tl::unexpected(std::move(value.error()));
        }
        const float narrowed = static_cast<float>(*value);
        if (!std::isfinite(narrowed)) {
            return tl::unexpected(
                validation_error(fmt::format("query value {} is not a finite 32-bit float", i)));
        }
        out.values.push_back(narrowed);
        return {};
    });
    if (!visited) {
        return tl::unexpected(std::move(visited.error()));
    }
    return out;
}

tl::expected<SparseQuery, PyErr> FromPython<SparseQuery>::convert(PyObject* object) {
    SparseQuery out;
    auto visited = for_each_element(object, [&](PyObject* item, std::size_t) -> tl::expected<void, PyErr> {
        if (!PyTuple_Check(item)) {
            return tl::unexpected(type_mismatch(item, "tuple"));
        }
        if (PyTuple_GET_SIZE(item) != 2) {
            return tl::unexpected(deferred_exception(
                PyExc_TypeError, fmt::format("expected a tuple of 2 items, got {}", PyTuple_GET_SIZE(item))));
        }
        // The tuple is immutable and held by `item`: its two items stay.
        auto token = FromPython<uint32_t>::convert(PyTuple_GET_ITEM(item, 0));
        if (!token) {
            return tl::unexpected(std::move(token.error()));
        }
        auto weight = FromPython<double>::convert(PyTuple_GET_ITEM(item, 1));
        if (!weight) {
            return tl::unexpected(std::move(weight.error()));
        }
        out.entries.push_back(core::SparseEntry{*token, static_cast<float>(*weight)});
        return {};
    });
    if (!visited) {
        return tl::unexpected(std::move(visited.error()));
    }
    return out;
}

tl::expected<std::string_view, PyErr> FromPython<std::string_view>::convert(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        return tl::unexpected(type_mismatch(object, "str"));
    }
    Py_ssize_t size = 0;
    const char* utf8 = str_utf8(object, &size);
    if (utf8 == nullptr) {
        return current_error();
    }
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

tl::expected<uint64_t, PyErr> FromPython<uint64_t>::convert(PyObject* object) {
    PyRef index;
    if (!PyLong_Check(object)) {
        index = PyRef::steal(PyNumber_Index(object));
        if (!index) {
            return current_error();
        }
        object = index.get();
    }
    unsigned long long value = PyLong_AsUnsignedLongLong(object);
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        return current_error();
    }
    return static_cast<uint64_t>(value);
}

tl::expected<uint32_t, PyErr> FromPython<uint32_t>::convert(PyObject* object) {
    return FromPython<uint64_t>::convert(object).and_then([](uint64_t value) -> tl::expected<uint32_t, PyErr> {
        if (value > std::numeric_limits<uint32_t>::max()) {
            return tl::unexpected(
                deferred_exception(PyExc_OverflowError, "out of range integral type conversion attempted"));
        }
        return static_cast<uint32_t>(value);
    });
}

tl::expected<int64_t, PyErr> FromPython<int64_t>::convert(PyObject* object) {
    long long value = PyLong_AsLongLong(object);
    if (value == -1 && PyErr_Occurred()) {
        return current_error();
    }
    return static_cast<int64_t>(value);
}

tl::expected<double, PyErr> FromPython<double>::convert(PyObject* object) {
    if (PyFloat_Check(object)) {
        return PyFloat_AS_DOUBLE(object);
    }
    double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) {
        return current_error();
    }
    return value;
}

tl::expected<bool, PyErr> FromPython<bool>::convert(PyObject* object) {
    if (object == Py_True) {
        return true;
    }
    if (object == Py_False) {
        return false;
    }
    if (is_numpy_bool(object)) {
        int truth = PyObject_IsTrue(object);
        if (truth < 0) {
            return current_error();
        }
        return truth == 1;
    }
    return tl::unexpected(type_mismatch(object, "bool"));
}

tl::expected<std::vector<std::string>, PyErr> FromPython<std::vector<std::string>>::convert(PyObject* object) {
    // A str is a sequence of str; taking it letter by letter is never meant.
    if (PyUnicode_Check(object)) {
        return tl::unexpected(deferred_exception(PyExc_TypeError, "a str cannot be converted to a sequence"));
    }
    if (!PySequence_Check(object)) {
        return tl::unexpected(type_mismatch(object, "Sequence"));
    }
    Py_ssize_t size = PySequence_Size(object);
    if (size < 0) {
        return current_error();
    }
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyRef item = PyRef::steal(PySequence_GetItem(object, i));
        if (!item) {
            return current_error();
        }
        auto text = FromPython<std::string_view>::convert(item.get());
        if (!text) {
            return tl::unexpected(std::move(text.error()));
        }
        texts.emplace_back(*text);
    }
    return texts;
}

tl::expected<PyRef, PyErr> FromPython<PyRef>::convert(PyObject* object) { return PyRef::borrow(object); }

Outcome py_str(std::string_view utf8) {
    // ASCII text (most keys, names and rows' JSON) is its own code points:
    // copied into a str of its size without the decoder's pass. The decoder
    // keeps the shortest texts, which it answers from its cache of one-character
    // strings, and everything else.
    if (utf8.size() > 1 && all_ascii(utf8)) return py_ascii_str(utf8);
    return owned_or_error(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

Outcome py_ascii_str(std::string_view ascii) {
    if (ascii.size() <= 1) {
        return owned_or_error(PyUnicode_FromStringAndSize(ascii.data(), static_cast<Py_ssize_t>(ascii.size())));
    }
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(ascii.size()), 127);
    if (text == nullptr) return current_error();
    std::memcpy(PyUnicode_DATA(text), ascii.data(), ascii.size());
    return PyRef::steal(text);
}

Outcome py_int(uint64_t value) { return owned_or_error(PyLong_FromUnsignedLongLong(value)); }

Outcome py_int(int64_t value) { return owned_or_error(PyLong_FromLongLong(value)); }

Outcome py_float(double value) { return owned_or_error(PyFloat_FromDouble(value)); }

Outcome py_bool(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

Outcome py_none() { return PyRef::borrow(Py_None); }

Outcome py_bytes(std::span<const uint8_t> bytes) {
    return owned_or_error(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()), static_cast<Py_ssize_t>(bytes.size())));
}

Outcome py_str_list(const std::vector<std::string>& texts) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
    if (!list) {
        return current_error();
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Outcome text = py_str(texts[i]);
        if (!text) {
            return text;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text->release());
    }
    return list;
}

Outcome py_dict(std::span<const DictEntry> entries) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) {
        return current_error();
    }
    for (const auto& [key, value] : entries) {
        if (!value) {
            continue;
        }
        if (PyDict_SetItemString(dict.get(), key, value->get()) < 0) {
            PyErr_Clear();
        }
    }
    return dict;
}

}  // namespace rerazuder::kitpy
