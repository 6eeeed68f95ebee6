#pragma once

#include <Python.h>

namespace rerazuder::kitpy {

// The class panics are raised as (borrowed; created on first use and kept
// for the life of the process), or null with the Python error set. It
// derives from BaseException so that `except Exception` does not hide a
// broken invariant.
PyObject* panic_exception_type();

// Sets the panic exception as the current Python error, with `message`, or a
// fixed text when the panic carried none.
void raise_panic(const char* message) noexcept;

}  // namespace rerazuder::kitpy
