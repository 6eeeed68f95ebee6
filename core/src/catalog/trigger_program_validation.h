#pragma once

// The check of a stored trigger against a catalog: its target table and
// columns, its UPDATE OF names, the operands of its WHEN condition, and
// every step with the tables, columns, select ids and external-table
// capabilities it uses. The structural check (validate_stored_trigger)
// comes first; this one needs the catalog the trigger is to live in.

#include <string_view>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/error.h"
#include "core/src/routines/stored_trigger.h"
#include "core/src/routines/trigger_program.h"

namespace rerazuder::core {

// Who asks, which decides the wording of three refusals and their kind.
enum class TriggerCheckWording : std::uint8_t {
    // Creation and replacement: "trigger {} references unknown target table
    // {}", "trigger {} UPDATE OF references unknown column {}", "SetNew
    // trigger steps are only valid in BEFORE triggers"; every refusal
    // InvalidArgument.
    Definition,
    // Validation of a whole catalog: "trigger {} references unknown table
    // {}", "trigger {} references unknown UPDATE OF column {}", "SetNew is
    // only valid in BEFORE triggers", these three as Schema errors and every
    // other refusal InvalidArgument.
    Catalog,
};

// The first failing rule, in order: the target (a live table of that name,
// or a view trigger's own target columns), each UPDATE OF entry naming a
// target column exactly, every operand of WHEN (NEW not in a DELETE
// trigger, OLD not in an INSERT trigger, a column id of the target), then
// each top-level step (a SetNew only in a BEFORE trigger) and, recursively,
// its tables, cells, conditions and select ids. A step writes a live table
// or an external table whose module allows the operation and is
// transaction-safe; it reads a live table or a trigger-safe external table.
Result<void> check_trigger_program(const Catalog& catalog, const StoredTrigger& trigger,
                                   TriggerCheckWording wording);

// The catalog's own check of a trigger it holds.
Result<void> validate_trigger_against_catalog(const Catalog& catalog, const StoredTrigger& trigger);

// The tables a trigger program's steps read and write, nested loops included.

bool program_names_table(const std::vector<TriggerStep>& steps, std::string_view table);

// Renames every step's table `old_name` to `new_name`; whether any changed.
bool rename_program_table(std::vector<TriggerStep>& steps, std::string_view old_name, std::string_view new_name);

// Whether `trigger` names the column `column` of the table `table`: by its
// UPDATE OF list, a NEW or OLD operand or a SetNew cell when the table is
// its target, or a step on that table writing it, testing it, or (for the
// primary-key column) finding rows by key. Such a column cannot be dropped.
bool trigger_names_column(const StoredTrigger& trigger, std::string_view table, const ColumnDef& column);

}  // namespace rerazuder::core
