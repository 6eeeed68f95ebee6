#pragma once

// Stored procedures and triggers: their records and JSON, checksums,
// validation, replacement and the call of a procedure. The firing of
// triggers inside a commit stays inside core.

#include "core/include/routines/procedure_replacement.h"
#include "core/include/routines/routine_ddl.h"
#include "core/include/routines/procedure_execution.h"
#include "core/include/routines/procedure_call_result.h"
#include "core/include/routines/routine_checksum.h"
#include "core/include/routines/stored_procedure.h"
#include "core/include/routines/stored_procedure_json.h"
#include "core/include/routines/stored_trigger.h"
#include "core/include/routines/trigger_evaluation.h"
#include "core/include/routines/stored_trigger_json.h"
#include "core/include/routines/stored_trigger_validation.h"
