/*
 * Defines the extension module and fills it when the interpreter runs its execution step. That
 * step passes through a guard into init_module, which registers the classes, then the functions,
 * then the exception classes, and last sets the exception codes. Every name goes through
 * module_add, which also lists it in __all__. The first failure skips the remaining steps and is
 * returned as the import's error.
 */
#include "kit-python/src/module_init.h"

#include "kit-python/src/classes.h"
#include "kit-python/src/exception_type.h"
#include "kit-python/src/guard.h"
#include "kit-python/src/method_tables.h"

namespace rerazuder::kitpy {
namespace {

// Takes over the pending Python exception, so call it only right after an interpreter call has
// failed.
tl::unexpected<PyErr> current_error() { return tl::unexpected(PyErr::fetch()); }

tl::expected<void, PyErr> add_class(PyObject* module, const char* name, tl::expected<PyObject*, PyErr> type) {
    if (!type) {
        return tl::unexpected(std::move(type.error()));
    }
    return module_add(module, name, *type);
}

// Builds the function object by hand because PyModule_AddFunctions refuses rows flagged
// METH_STATIC, which these carry. The object keeps a pointer to `definition`, so the row must
// outlive it.
tl::expected<void, PyErr> add_function(PyObject* module, PyMethodDef& definition) {
    // Unbound: neither a self object nor a module.
    PyRef function = PyRef::steal(PyCFunction_NewEx(&definition, nullptr, nullptr));
    if (!function) {
        return current_error();
    }
    PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) {
        return current_error();
    }
    if (!PyUnicode_Check(name.get())) {
        return tl::unexpected(type_mismatch(name.get(), "str"));
    }
    Py_ssize_t size = 0;
    // The text belongs to the string object in `name`, which must therefore stay alive through the
    // module_add call below.
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (utf8 == nullptr) {
        return current_error();
    }
    return module_add(module, std::string_view(utf8, static_cast<std::size_t>(size)), function.get());
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec_slot)},
    {0, nullptr},
};

// The zero is the size of the per-module state: none is kept. It must not be negative, as the
// interpreter rejects that for modules with execution slots.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "rerazuder_kit_py",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyModuleDef& module_definition() { return definition; }

int module_exec_slot(PyObject* module) noexcept {
    return guarded_status([&]() -> tl::expected<void, PyErr> {
        if (!PyModule_Check(module)) {
            return tl::unexpected(type_mismatch(module, "module"));
        }
        return init_module(module);
    });
}

// The order of these steps is the order of __all__: Database, SqlQueryHandle, Transaction, migrate
// and the encoders, then ValidationError and the other exceptions.
tl::expected<void, PyErr> init_module(PyObject* module) {
    tl::expected<void, PyErr> step = add_class(module, "Database", database_type());
    if (step) {
        step = add_class(module, "SqlQueryHandle", sql_query_handle_type());
    }
    if (step) {
        step = add_class(module, "Transaction", transaction_type());
    }
    for (PyMethodDef& function : module_functions()) {
        if (step) {
            step = add_function(module, function);
        }
    }
    for (const ModuleExceptionInfo& info : module_exceptions()) {
        if (step) {
            step = module_add(module, info.name, exception_type(info.which));
        }
    }
    // A second pass, so every exception class is already in the module when the first code is set.
    for (const ModuleExceptionInfo& info : module_exceptions()) {
        if (step) {
            step = set_class_code(module, info.which);
        }
    }
    return step;
}

// `value` stays owned by the caller; the module takes its own reference when the attribute is set.
tl::expected<void, PyErr> module_add(PyObject* module, std::string_view name, PyObject* value) {
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing __all__ leads to a new list; another error is passed on. The pending
        // AttributeError must be cleared before further interpreter calls.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) {
            return current_error();
        }
        PyErr_Clear();
        all = PyRef::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) {
            return current_error();
        }
    } else if (!PyList_Check(all.get())) {
        return tl::unexpected(type_mismatch(all.get(), "list"));
    }
    PyRef key = PyRef::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
    if (!key || PyList_Append(all.get(), key.get()) < 0 || PyObject_SetAttr(module, key.get(), value) < 0) {
        return current_error();
    }
    return {};
}

}  // namespace rerazuder::kitpy
