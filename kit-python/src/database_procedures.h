#pragma once

// The Database's stored procedures: storing one from its JSON document,
// replacing and dropping it, and calling it with scalar arguments. Each is
// one kit call with the interpreter lock held; the call runs in an engine
// transaction of its own, apart from any open Transaction.

#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

KITPY_METHOD(database, create_procedure, Shared, ("procedure_json"), "");
KITPY_METHOD(database, replace_procedure, Shared, ("procedure_json"), "");
KITPY_METHOD(database, drop_procedure, Shared, ("name"), "");
KITPY_METHOD(database, call_procedure, Shared, ("name", "args_json"), "");

}  // namespace rerazuder::kitpy
