#pragma once

#include <Python.h>

#include <span>

namespace rerazuder::kitpy {

// Each class's method table, null-terminated, in documentation order.
PyMethodDef* database_methods();
PyMethodDef* transaction_methods();
PyMethodDef* sql_query_handle_methods();
// Read-only attributes, null-terminated.
PyGetSetDef* sql_query_handle_attributes();

// The module functions, in the order the module registers them (after the
// classes, before the exception classes). A function joins once it works.
std::span<PyMethodDef> module_functions();

}  // namespace rerazuder::kitpy
