#include <Python.h>

#include "kit-python/src/module_init.h"

// The library's only exported symbol; everything else happens in the
// module's execution step.
PyMODINIT_FUNC PyInit_rerazuder_kit_py() { return PyModuleDef_Init(&rerazuder::kitpy::module_definition()); }
