#pragma once

#include <Python.h>

#include "kit-python/src/module_exception_table.h"
#include "kit-python/src/py_err.h"
#include "platform/include/expected.h"

namespace rerazuder::kitpy {

// The class object of one of the module's exception classes (borrowed; kept
// for the life of the process). The first request creates it. The
// interpreter lock is held on entry and on return, but not while waiting for
// another thread that is creating the same class. A failed creation throws
// InvariantFailure and leaves the class to be tried again.
PyObject* exception_type(ModuleException which);

// The creation step alone: a new class derived from Exception, no doc.
PyObject* create_exception_type(ModuleException which);

// Sets `code` on the module attribute named after the class.
tl::expected<void, PyErr> set_class_code(PyObject* module, ModuleException which);

}  // namespace rerazuder::kitpy
