#pragma once

// The column names of a result as Python strings, and the row object that
// holds them in order, made once and reused: for every batch whose member at
// a position has the same name (every batch of one result has the same
// columns, and a shared key keeps its hash), and across calls, since a
// program runs the same statements again and again. Used only with the GIL
// held, in the interpreter that made the objects.

#include <Python.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kit-python/src/conversions.h"
#include "kit-python/src/py_ref.h"

namespace rerazuder::kitpy {

class ResultKeys {
public:
    // Makes (or keeps) the key at `position` for a column named `text`.
    tl::expected<void, PyErr> take(std::size_t position, std::string_view text) {
        if (position < keys_.size() && keys_[position].text == text) {
            return {};
        }
        Outcome made = py_str(text);
        if (!made) {
            return tl::unexpected(std::move(made.error()));
        }
        if (position < shape_count_) {
            shape_.reset();
            shape_count_ = 0;
        }
        if (position < keys_.size()) {
            keys_[position] = Key{std::string(text), std::move(*made)};
        } else {
            keys_.push_back(Key{std::string(text), std::move(*made)});
        }
        return {};
    }

    // The key last taken at `position`.
    PyObject* at(std::size_t position) const { return keys_[position].object.get(); }

    // A dict of the first `count` keys in order, each to None: a row's
    // object starts as its copy. Never handed out itself.
    PyObject* shape(std::size_t count) {
        if (shape_ && shape_count_ == count) {
            return shape_.get();
        }
        shape_.reset();
        shape_count_ = 0;
        PyRef made = PyRef::steal(PyDict_New());
        if (!made) {
            return nullptr;
        }
        for (std::size_t m = 0; m < count; ++m) {
            if (PyDict_SetItem(made.get(), keys_[m].object.get(), Py_None) < 0) {
                return nullptr;
            }
        }
        shape_ = std::move(made);
        shape_count_ = count;
        return shape_.get();
    }

    // Whether these were made in the running interpreter (none made yet
    // counts as made there).
    bool of_this_interpreter() const {
        return interpreter_ == nullptr || interpreter_ == PyInterpreterState_Get();
    }
    void note_interpreter() { interpreter_ = PyInterpreterState_Get(); }

private:
    struct Key {
        std::string text;
        PyRef object;
    };
    std::vector<Key> keys_;
    PyRef shape_;
    std::size_t shape_count_ = 0;
    PyInterpreterState* interpreter_ = nullptr;
};

}  // namespace rerazuder::kitpy
