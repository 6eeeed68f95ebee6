#pragma once

// The Database's stored triggers and the policy they run under: reading,
// storing, replacing and dropping triggers as the JSON text the engine
// writes them in, and reading and setting recursion, depth and loop limits.
// Each is one kit call with the interpreter lock held; none needs the kit
// database to itself.

#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

KITPY_METHOD(database, create_trigger, Shared, ("trigger_json"), "");
KITPY_METHOD(database, replace_trigger, Shared, ("trigger_json"), "");
KITPY_METHOD(database, drop_trigger, Shared, ("name"), "");
KITPY_METHOD(database, triggers, Shared, (), "");
KITPY_METHOD(database, trigger, Shared, ("name"), "");
KITPY_METHOD(database, set_recursive_triggers, Shared, ("enabled"),
             "Enable or disable recursive trigger execution (database-wide).");
KITPY_METHOD(database, trigger_config, Shared, (),
             R"(Read the current trigger execution policy as a dict
`{recursive_triggers, max_depth, max_loop_iterations}`.)");
KITPY_METHOD(database, set_trigger_config, Shared, ("config"),
             R"(Set the trigger execution policy from a dict with keys
`recursive_triggers` (bool), `max_depth` (u32, > 0),
`max_loop_iterations` (u32).)");

}  // namespace rerazuder::kitpy
