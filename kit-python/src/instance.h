#pragma once

#include <Python.h>

#include <new>
#include <utility>

#include "kit-python/src/borrow.h"
#include "kit-python/src/guard.h"
#include "kit-python/src/py_err.h"

namespace rerazuder::kitpy {

// The memory layout of an instance of one of the module's classes: the
// object header, the native payload, then the borrow flag.
//
// A Payload provides release(), which lets go of what it holds in the order
// the class requires; it may throw on a broken invariant.
template <class Payload>
struct Instance {
    PyObject_HEAD
    Payload payload;
    BorrowFlag borrow;

    static Instance& from(PyObject* object) { return *reinterpret_cast<Instance*>(object); }
    PyObject* as_object() { return reinterpret_cast<PyObject*>(this); }
};

// The deallocation slot: releases the payload, then frees the instance. A
// panic while releasing is reported as unraisable and the instance is left
// as it is rather than freed half released.
template <class Payload>
void deallocate_instance(PyObject* object) noexcept {
    auto& instance = Instance<Payload>::from(object);
    if (!guarded_release([&] { instance.payload.release(); })) {
        return;
    }
    instance.payload.~Payload();
    instance.borrow.~BorrowFlag();
    PyTypeObject* type = Py_TYPE(object);
    type->tp_free(object);
    Py_DECREF(type);  // instances of a heap type hold a reference to it
}

// Builds a class that Python cannot instantiate or subclass, without
// instance dictionary, weak references or cycle collection. `qualified_name`
// ("builtins.Database") and `methods` (null-terminated) must live as long as
// the process, and so must `attributes` (null-terminated) when given.
// Returns a new reference, or null with the Python error set.
template <class Payload>
PyObject* build_class(const char* qualified_name, PyMethodDef* methods, PyGetSetDef* attributes = nullptr) {
    PyType_Slot slots[] = {
        {Py_tp_base, &PyBaseObject_Type},
        {Py_tp_dealloc, reinterpret_cast<void*>(&deallocate_instance<Payload>)},
        {Py_tp_methods, methods},
        {attributes != nullptr ? Py_tp_getset : 0, attributes},
        {0, nullptr},
    };
    PyType_Spec spec{
        qualified_name,
        static_cast<int>(sizeof(Instance<Payload>)),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
        slots,
    };
    return PyType_FromSpec(&spec);
}

// A new instance of `type` around `payload`. When allocation fails the
// payload is released as deallocation would release it.
template <class Payload>
Outcome new_instance(PyObject* type, Payload payload) {
    auto* type_object = reinterpret_cast<PyTypeObject*>(type);
    PyObject* object = type_object->tp_alloc(type_object, 0);
    if (object == nullptr) {
        PyErr error = PyErr::fetch();
        payload.release();
        return tl::unexpected(std::move(error));
    }
    auto& instance = Instance<Payload>::from(object);
    new (&instance.payload) Payload(std::move(payload));
    new (&instance.borrow) BorrowFlag();
    return PyRef::steal(object);
}

}  // namespace rerazuder::kitpy
