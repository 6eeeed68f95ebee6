#pragma once

// The tables a trigger program's steps read and write, nested loops included.

#include <string_view>
#include <vector>

#include "core/src/routines/trigger_program.h"

namespace rerazuder::core {

bool program_names_table(const std::vector<TriggerStep>& steps, std::string_view table);

// Renames every step's table `old_name` to `new_name`; whether any changed.
bool rename_program_table(std::vector<TriggerStep>& steps, std::string_view old_name, std::string_view new_name);

}  // namespace rerazuder::core
