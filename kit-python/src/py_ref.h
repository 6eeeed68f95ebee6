#pragma once

#include <Python.h>

#include <utility>

#include "kit-python/src/deferred_release.h"
#include "kit-python/src/gil.h"

namespace rerazuder::kitpy {

// One owned reference to a Python object (or none). Dropped on a thread that
// does not hold the interpreter lock, the reference goes to the release pool.
class PyRef {
public:
    PyRef() = default;
    // Takes over a new reference (which may be null).
    static PyRef steal(PyObject* object) { return PyRef(object); }
    // Adds a reference of its own to a borrowed object.
    static PyRef borrow(PyObject* object) {
        Py_XINCREF(object);
        return PyRef(object);
    }

    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef() { reset(); }

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    PyObject* release() { return std::exchange(object_, nullptr); }

    void reset() {
        PyObject* object = std::exchange(object_, nullptr);
        if (object == nullptr) {
            return;
        }
        if (holds_gil()) {
            Py_DECREF(object);
        } else {
            release_when_gil_held(object);
        }
    }

private:
    explicit PyRef(PyObject* object) : object_(object) {}

    PyObject* object_ = nullptr;
};

}  // namespace rerazuder::kitpy
