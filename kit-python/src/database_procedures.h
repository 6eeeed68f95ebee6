#pragma once

// The Database's stored procedures: storing one from its JSON document,
// replacing and dropping it, and calling it with scalar arguments. Each is
// one kit call with the interpreter lock held; the call runs in an engine
// transaction of its own, apart from any open Transaction.

#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* put_procedure[] = {"procedure_json"};
inline constexpr const char* drop_procedure[] = {"name"};
inline constexpr const char* call_procedure[] = {"name", "args_json"};
}  // namespace parameters

inline constexpr FunctionDescription kDatabaseCreateProcedure{"Database", "create_procedure",
                                                              parameters::put_procedure, 1};
inline constexpr FunctionDescription kDatabaseReplaceProcedure{"Database", "replace_procedure",
                                                               parameters::put_procedure, 1};
inline constexpr FunctionDescription kDatabaseDropProcedure{"Database", "drop_procedure",
                                                            parameters::drop_procedure, 1};
inline constexpr FunctionDescription kDatabaseCallProcedure{"Database", "call_procedure",
                                                            parameters::call_procedure, 2};

Outcome database_create_procedure(DatabaseObject& self, const Arguments& args);
Outcome database_replace_procedure(DatabaseObject& self, const Arguments& args);
Outcome database_drop_procedure(DatabaseObject& self, const Arguments& args);
Outcome database_call_procedure(DatabaseObject& self, const Arguments& args);

}  // namespace rerazuder::kitpy
