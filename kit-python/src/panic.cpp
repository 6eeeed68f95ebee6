#include "kit-python/src/panic.h"

namespace rerazuder::kitpy {
namespace {

constexpr const char* kPanicWithoutMessage = "internal invariant failed without a message";

// Filled with the interpreter lock held.
PyObject* panic_type_cell = nullptr;

}  // namespace

PyObject* panic_exception_type() {
    if (panic_type_cell == nullptr) {
        PyObject* created =
            PyErr_NewExceptionWithDoc("rerazuder_kit_py.PanicException", nullptr, PyExc_BaseException, nullptr);
        if (created == nullptr) {
            return nullptr;
        }
        // Creation may run Python code; keep whichever class was stored first.
        if (panic_type_cell == nullptr) {
            panic_type_cell = created;
        } else {
            Py_DECREF(created);
        }
    }
    return panic_type_cell;
}

void raise_panic(const char* message) noexcept {
    // The panic supersedes an error the failing code left set; with it still
    // set, making the class on the first panic would fail and that stale
    // error would reach the caller in the panic's place.
    PyErr_Clear();
    PyObject* type = panic_exception_type();
    if (type == nullptr) {
        return;  // the error that prevented creating the class stays set
    }
    PyErr_SetString(type, message != nullptr && *message != '\0' ? message : kPanicWithoutMessage);
}

}  // namespace rerazuder::kitpy
