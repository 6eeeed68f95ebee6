#pragma once

#include <Python.h>

#include <string>
#include <variant>

#include "kit-python/src/module_exception_table.h"
#include "kit-python/src/py_ref.h"
#include "platform/include/expected.h"

namespace rerazuder::kitpy {

// The class of an error the binding raises itself: one of the module's own
// classes, or a built-in class such as PyExc_RuntimeError.
using ExceptionClass = std::variant<ModuleException, PyObject*>;

// A Python error held as a value until it reaches the interpreter. An error
// the binding makes itself keeps only its class and message; the exception
// instance is made when it is raised or asked for.
class PyErr {
public:
    static PyErr deferred(ExceptionClass cls, std::string message);
    // `message` is a fixed text that lives as long as the program.
    static PyErr deferred_fixed(ExceptionClass cls, const char* message);
    // Takes the interpreter's current error out of it.
    static PyErr fetch();
    // An error around an exception instance.
    static PyErr from_instance(PyRef instance);

    // Makes the instance if needed and sets it as the current Python error.
    void restore() &&;
    // The exception instance, made now if the error was deferred.
    PyRef into_instance() &&;

private:
    struct Deferred {
        ExceptionClass cls;
        std::string owned;
        const char* fixed;  // used when not null, in place of `owned`
    };
    struct Raised {
        PyRef type;
        PyRef value;
        PyRef traceback;
    };

    explicit PyErr(Deferred deferred) : state_(std::move(deferred)) {}
    explicit PyErr(Raised raised) : state_(std::move(raised)) {}

    std::variant<Deferred, Raised> state_;
};

// The error value of every body; a string literal picks the fixed-text form.
inline PyErr deferred_exception(ExceptionClass cls, std::string message) {
    return PyErr::deferred(cls, std::move(message));
}
inline PyErr deferred_exception(ExceptionClass cls, const char* fixed_message) {
    return PyErr::deferred_fixed(cls, fixed_message);
}

// The binding's type error: "'int' object is not an instance of 'str'", or
// "'None' is not an instance of 'str'" when `object` is None.
PyErr type_mismatch(PyObject* object, const char* expected_type);

// What every body and conversion returns.
using Outcome = tl::expected<PyRef, PyErr>;

}  // namespace rerazuder::kitpy
