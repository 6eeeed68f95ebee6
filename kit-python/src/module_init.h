#pragma once

#include <Python.h>

#include <string_view>

#include "kit-python/src/py_err.h"
#include "platform/include/expected.h"

namespace rerazuder::kitpy {

// The module's one static definition: no state, no method table, one
// execution step.
PyModuleDef& module_definition();

// The execution step: 0, or -1 with the Python error set.
int module_exec_slot(PyObject* module) noexcept;

// Registers the classes, the module functions, the exception classes and
// their codes, in that order; stops at the first failure.
tl::expected<void, PyErr> init_module(PyObject* module);

// Adds `name` to the module's __all__ (creating it) and sets the attribute.
tl::expected<void, PyErr> module_add(PyObject* module, std::string_view name, PyObject* value);

}  // namespace rerazuder::kitpy
