#pragma once

#include <Python.h>

#include "kit-python/src/arguments.h"
#include "kit-python/src/borrow.h"
#include "kit-python/src/guard.h"
#include "kit-python/src/instance.h"
#include "kit-python/src/py_err.h"

// A method's documentation: its head, from which the interpreter reads
// __text_signature__ ("open(path)", "begin($self)"), then its body (__doc__).
#define KITPY_METHOD_DOC(head, body) head "\n--\n\n" body

namespace rerazuder::kitpy {

// Body shapes:
//   instance, with parameters:  Outcome body(Instance<P>& self, const Arguments& args)
//   instance, no arguments:     Outcome body(Instance<P>& self)
//   static or module function:  Outcome body(const Arguments& args)
// A body converts its arguments in parameter order before any other work.

namespace detail {

template <class Body>
struct InstanceBody;
template <class P>
struct InstanceBody<Outcome (*)(Instance<P>&, const Arguments&)> {
    using Object = Instance<P>;
};
template <class P>
struct InstanceBody<Outcome (*)(Instance<P>&)> {
    using Object = Instance<P>;
};

}  // namespace detail

// Fast call with keywords on an instance: extract, borrow, then the body.
template <const FunctionDescription& description, Borrow kind, auto body>
PyObject* instance_method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    static_assert(description.parameters.size() <= kMaxParameters);
    using Object = typename detail::InstanceBody<decltype(body)>::Object;
    return guarded([&]() -> Outcome {
        ArgumentSlots slots;
        if (auto extracted = extract_arguments(description, args, nargs, kwnames, slots); !extracted) {
            return tl::unexpected(std::move(extracted.error()));
        }
        Object& object = Object::from(self);
        auto held = borrow(object.borrow, kind);
        if (!held) {
            return tl::unexpected(std::move(held.error()));
        }
        return body(object, Arguments(description, slots));
    });
}

// No arguments on an instance: the interpreter itself refuses any argument.
template <Borrow kind, auto body>
PyObject* instance_noargs_entry(PyObject* self, PyObject*) noexcept {
    using Object = typename detail::InstanceBody<decltype(body)>::Object;
    return guarded([&]() -> Outcome {
        Object& object = Object::from(self);
        auto held = borrow(object.borrow, kind);
        if (!held) {
            return tl::unexpected(std::move(held.error()));
        }
        return body(object);
    });
}

// Fast call with keywords and no object: static methods and module functions.
template <const FunctionDescription& description, auto body>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    static_assert(description.parameters.size() <= kMaxParameters);
    return guarded([&]() -> Outcome {
        ArgumentSlots slots;
        if (auto extracted = extract_arguments(description, args, nargs, kwnames, slots); !extracted) {
            return tl::unexpected(std::move(extracted.error()));
        }
        return body(Arguments(description, slots));
    });
}

// A read-only attribute, served through the same guard and borrow as a
// method without arguments.
template <Borrow kind, auto body>
PyObject* attribute_getter_entry(PyObject* self, void*) noexcept {
    return instance_noargs_entry<kind, body>(self, nullptr);
}

using FastCallEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) noexcept;
using NoArgsEntry = PyObject* (*)(PyObject*, PyObject*) noexcept;

// Method-table entries. `name` and `doc` must live as long as the process.
PyMethodDef fast_call_method(const char* name, FastCallEntry entry, const char* doc);
// Static methods and module functions.
PyMethodDef static_fast_call_method(const char* name, FastCallEntry entry, const char* doc);
PyMethodDef no_args_method(const char* name, NoArgsEntry entry, const char* doc);
// A getter without a setter: assigning the attribute raises AttributeError.
PyGetSetDef read_only_attribute(const char* name, getter entry, const char* doc);

}  // namespace rerazuder::kitpy
