#pragma once

// The JSON form of procedure steps, conditions and cells.
//
// A step is tagged by "kind" beside its fields:
// {"kind":"put","id":"s1","table":"t","cells":[...],"returning":false}, or
// the array ["put","s1","t",[...]] whose trailing defaulted fields may be
// left off (conditions, projection, limit, update_cells, returning, params).
// The writer leaves out projection, limit and update_cells when they are none
// and writes every other field.
//
// Conditions ({"kind":"range_f64","column_id":3,"lo":...,"lo_inclusive":true,
// "hi":...,"hi_inclusive":false}) and cells ({"column_id":2,"value":...} or
// [2, value]) stand only inside steps, so they are always read as buffered
// content: a condition's kind may also be given by its index, 0 to 7.

#include <cstddef>
#include <vector>

#include "core/src/routines/json_nesting.h"
#include "core/src/routines/procedure_step.h"
#include "platform/include/json.h"

namespace rerazuder::core {

platform::json::ReadResult<ProcedureStep> deserialize_procedure_step(platform::json::Node node);
// An array of steps ("a sequence"); the first failing step's message alone.
platform::json::ReadResult<std::vector<ProcedureStep>> deserialize_procedure_step_list(
    platform::json::Node node);

// Read as buffered content whatever the node's manner.
platform::json::ReadResult<ProcedureCondition> deserialize_procedure_condition_content(
    platform::json::Node node);
platform::json::ReadResult<std::vector<ProcedureCell>> deserialize_procedure_cell_list(
    platform::json::Node node);

// --- Pieces for the procedure record ---

void measure_json_depth(platform::json::WrittenDepth& depth, const ProcedureStep& step, std::size_t above);
// For steps whose depth and text check passed; cannot fail.
void write_checked_procedure_step(platform::json::JsonWriter& out, const ProcedureStep& step);

}  // namespace rerazuder::core
