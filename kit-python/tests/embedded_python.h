#pragma once

// The binding's tests run inside an interpreter embedded in the test binary.
// Every test runs on the main thread with the interpreter lock held, inside
// a guarded call as the module's entries would.

#include <Python.h>

#include <span>
#include <string>

#include <gtest/gtest.h>

#include "kit-python/src/guard.h"
#include "kit-python/src/py_err.h"
#include "kit-python/src/py_ref.h"

namespace rerazuder::kitpy::testing {

class EmbeddedPython : public ::testing::Environment {
public:
    void SetUp() override { Py_InitializeEx(0); }
};

inline ::testing::Environment* const embedded_python =
    ::testing::AddGlobalTestEnvironment(new EmbeddedPython);

class PythonTest : public ::testing::Test {
protected:
    PythonTest() : globals_(PyRef::steal(PyDict_New())) {
        PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins());
    }

    // Binds a name for the snippets below.
    void bind(const char* name, PyObject* value) { PyDict_SetItemString(globals_.get(), name, value); }

    // Binds each function of a method table by its name, unbound.
    void bind_functions(std::span<PyMethodDef> definitions) {
        for (PyMethodDef& definition : definitions) {
            PyRef function = PyRef::steal(PyCFunction_NewEx(&definition, nullptr, nullptr));
            bind(definition.ml_name, function.get());
        }
    }

    // Evaluates an expression: "ok: <repr>" or "<ExceptionType>: <message>".
    std::string eval(const std::string& expression) {
        PyRef result = PyRef::steal(PyRun_String(expression.c_str(), Py_eval_input, globals_.get(), globals_.get()));
        if (!result) {
            return current_error_text();
        }
        return "ok: " + text_of(PyObject_Repr(result.get()));
    }

    // Runs statements; returns "" or the error as eval() writes it.
    std::string run(const std::string& statements) {
        PyRef result = PyRef::steal(PyRun_String(statements.c_str(), Py_file_input, globals_.get(), globals_.get()));
        return result ? std::string() : current_error_text();
    }

    // The repr of what a body made, or its error as eval() writes it.
    static std::string outcome_text(Outcome outcome) {
        if (!outcome) {
            return error_text(std::move(outcome.error()));
        }
        return text_of(PyObject_Repr(outcome->get()));
    }

    // "<ExceptionType>: <message>" of the current error, which it clears.
    static std::string current_error_text() { return error_text(PyErr::fetch()); }

    static std::string error_text(PyErr error) {
        PyRef instance = std::move(error).into_instance();
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(instance.get()));
        std::string module = text_of(PyObject_GetAttrString(type, "__module__"));
        std::string name = text_of(PyObject_GetAttrString(type, "__qualname__"));
        std::string qualified = module == "builtins" ? name : module + "." + name;
        return qualified + ": " + text_of(PyObject_Str(instance.get()));
    }

    static std::string text_of(PyObject* made) {
        PyRef owned = PyRef::steal(made);
        const char* utf8 = owned ? PyUnicode_AsUTF8(owned.get()) : nullptr;
        if (utf8 == nullptr) {
            PyErr_Clear();
            return "<no text>";
        }
        return utf8;
    }

    GuardScope gil_held_;
    PyRef globals_;
};

}  // namespace rerazuder::kitpy::testing
