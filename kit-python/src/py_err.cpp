#include "kit-python/src/py_err.h"

#include <fmt/format.h>

#include "kit-python/src/exception_type.h"

namespace rerazuder::kitpy {
namespace {

PyObject* class_object(const ExceptionClass& cls) {
    if (const auto* own = std::get_if<ModuleException>(&cls)) {
        return exception_type(*own);
    }
    return std::get<PyObject*>(cls);
}

// Calls the class with the message; a failure of that call becomes the error.
PyRef make_instance(const ExceptionClass& cls, std::string_view message) {
    PyObject* type = class_object(cls);
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text) {
        return {};
    }
    return PyRef::steal(PyObject_CallOneArg(type, text.get()));
}

}  // namespace

PyErr PyErr::deferred(ExceptionClass cls, std::string message) {
    return PyErr(Deferred{cls, std::move(message), nullptr});
}

PyErr PyErr::deferred_fixed(ExceptionClass cls, const char* message) {
    return PyErr(Deferred{cls, {}, message});
}

PyErr PyErr::fetch() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) {
        return deferred_fixed(PyExc_SystemError, "a Python call failed without setting an error");
    }
    return PyErr(Raised{PyRef::steal(type), PyRef::steal(value), PyRef::steal(traceback)});
}

PyErr PyErr::from_instance(PyRef instance) {
    PyRef type = PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())));
    PyRef traceback = PyRef::steal(PyException_GetTraceback(instance.get()));
    return PyErr(Raised{std::move(type), std::move(instance), std::move(traceback)});
}

void PyErr::restore() && {
    if (auto* raised = std::get_if<Raised>(&state_)) {
        PyErr_Restore(raised->type.release(), raised->value.release(), raised->traceback.release());
        return;
    }
    PyRef instance = std::move(*this).into_instance();
    if (instance) {
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
    }
}

PyRef PyErr::into_instance() && {
    if (auto* deferred = std::get_if<Deferred>(&state_)) {
        std::string_view message =
            deferred->fixed != nullptr ? std::string_view(deferred->fixed) : std::string_view(deferred->owned);
        PyRef instance = make_instance(deferred->cls, message);
        if (instance) {
            return instance;
        }
        // Making the instance failed; that failure is the error now.
        return PyErr::fetch().into_instance();
    }
    auto& raised = std::get<Raised>(state_);
    PyObject* type = raised.type.release();
    PyObject* value = raised.value.release();
    PyObject* traceback = raised.traceback.release();
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef instance = PyRef::steal(value);
    if (traceback != nullptr && instance) {
        PyException_SetTraceback(instance.get(), traceback);
    }
    Py_XDECREF(traceback);
    Py_XDECREF(type);
    return instance;
}

PyErr type_mismatch(PyObject* object, const char* expected_type) {
    if (object == Py_None) {
        return PyErr::deferred(PyExc_TypeError, fmt::format("'None' is not an instance of '{}'", expected_type));
    }
    PyRef qualified = PyRef::steal(PyType_GetQualName(Py_TYPE(object)));
    const char* name = qualified ? PyUnicode_AsUTF8(qualified.get()) : nullptr;
    if (name == nullptr) {
        PyErr_Clear();
        name = Py_TYPE(object)->tp_name;
    }
    return PyErr::deferred(PyExc_TypeError, fmt::format("'{}' object is not an instance of '{}'", name, expected_type));
}

}  // namespace rerazuder::kitpy
