#pragma once

// The Database's stored triggers and the policy they run under: reading,
// storing, replacing and dropping triggers as the JSON text the engine
// writes them in, and reading and setting recursion, depth and loop limits.
// Each is one kit call with the interpreter lock held; none needs the kit
// database to itself.

#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* put_trigger[] = {"trigger_json"};
inline constexpr const char* trigger_name[] = {"name"};
inline constexpr const char* set_trigger_config[] = {"config"};
inline constexpr const char* set_recursive_triggers[] = {"enabled"};
}  // namespace parameters

inline constexpr FunctionDescription kDatabaseCreateTrigger{"Database", "create_trigger", parameters::put_trigger,
                                                            1};
inline constexpr FunctionDescription kDatabaseReplaceTrigger{"Database", "replace_trigger", parameters::put_trigger,
                                                             1};
inline constexpr FunctionDescription kDatabaseDropTrigger{"Database", "drop_trigger", parameters::trigger_name, 1};
inline constexpr FunctionDescription kDatabaseTrigger{"Database", "trigger", parameters::trigger_name, 1};
inline constexpr FunctionDescription kDatabaseSetTriggerConfig{"Database", "set_trigger_config",
                                                               parameters::set_trigger_config, 1};
inline constexpr FunctionDescription kDatabaseSetRecursiveTriggers{"Database", "set_recursive_triggers",
                                                                   parameters::set_recursive_triggers, 1};

Outcome database_create_trigger(DatabaseObject& self, const Arguments& args);
Outcome database_replace_trigger(DatabaseObject& self, const Arguments& args);
Outcome database_drop_trigger(DatabaseObject& self, const Arguments& args);
Outcome database_triggers(DatabaseObject& self);
Outcome database_trigger(DatabaseObject& self, const Arguments& args);
Outcome database_set_recursive_triggers(DatabaseObject& self, const Arguments& args);
Outcome database_trigger_config(DatabaseObject& self);
Outcome database_set_trigger_config(DatabaseObject& self, const Arguments& args);

}  // namespace rerazuder::kitpy
