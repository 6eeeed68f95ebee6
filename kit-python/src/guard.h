#pragma once

#include <Python.h>

#include <exception>
#include <utility>

#include "kit-python/src/deferred_release.h"
#include "kit-python/src/gil.h"
#include "kit-python/src/panic.h"
#include "kit-python/src/py_err.h"

namespace rerazuder::kitpy {

// Marks the calling thread as running a guarded call with the interpreter
// lock held, and first releases the references queued by other threads.
class GuardScope {
public:
    GuardScope() {
        ++guarded_call_depth();
        release_deferred();
    }
    ~GuardScope() { --guarded_call_depth(); }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;
};

namespace detail {

// Runs `step`, which returns true on success or false with the Python error
// set. A C++ exception escaping it becomes the panic exception.
template <class Step>
bool run_catching_panics(Step&& step) noexcept {
    try {
        return step();
    } catch (const std::exception& failure) {
        raise_panic(failure.what());
    } catch (...) {
        raise_panic(nullptr);
    }
    return false;
}

}  // namespace detail

// The guard around every entry that returns an object: a new reference, or
// null with the Python error set.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    GuardScope scope;
    PyObject* result = nullptr;
    detail::run_catching_panics([&] {
        Outcome outcome = body();
        if (!outcome) {
            std::move(outcome.error()).restore();
            return false;
        }
        result = outcome->release();
        return true;
    });
    return result;
}

// The guard around a step that reports 0 or -1 (the module's execution step).
template <class Body>
int guarded_status(Body&& body) noexcept {
    GuardScope scope;
    bool done = detail::run_catching_panics([&] {
        tl::expected<void, PyErr> outcome = body();
        if (!outcome) {
            std::move(outcome.error()).restore();
            return false;
        }
        return true;
    });
    return done ? 0 : -1;
}

// The guard around a release that has no caller to raise into (deallocation):
// a panic goes to the unraisable-exception hook. Returns whether `body` ran
// to its end.
template <class Body>
bool guarded_release(Body&& body) noexcept {
    GuardScope scope;
    // Deallocation may happen while an exception is on its way up; keep it.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    bool done = detail::run_catching_panics([&] {
        body();
        return true;
    });
    if (!done) {
        // No object as context: the one being released has no references left.
        PyErr_WriteUnraisable(nullptr);
    }
    PyErr_Restore(type, value, traceback);
    return done;
}

}  // namespace rerazuder::kitpy
