#pragma once

// Stored procedures and triggers: their records and JSON, checksums,
// validation, replacement and the call of a procedure. The firing of
// triggers inside a commit stays inside core.

#include "core/src/ddl/procedure_replacement.h"
#include "core/src/ddl/routine_ddl.h"
#include "core/src/maintenance/procedure_execution.h"
#include "core/src/routines/procedure_call_result.h"
#include "core/src/routines/routine_checksum.h"
#include "core/src/routines/stored_procedure.h"
#include "core/src/routines/stored_procedure_json.h"
#include "core/src/routines/stored_trigger.h"
#include "core/src/routines/trigger_evaluation.h"
#include "core/src/routines/stored_trigger_json.h"
#include "core/src/routines/stored_trigger_validation.h"
