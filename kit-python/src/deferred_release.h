#pragma once

#include <Python.h>

namespace rerazuder::kitpy {

// Queues one reference whose owner went away on a thread without the
// interpreter lock. Safe from any thread.
void release_when_gil_held(PyObject* object);

// Releases every queued reference. Called by each guarded entry, with the
// interpreter lock held.
void release_deferred();

}  // namespace rerazuder::kitpy
