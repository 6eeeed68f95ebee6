#pragma once

// Maintenance of an open database: checkpoints, compaction, doctor, storage
// reclamation and the maintenance entry points. Each is one call; their
// steps stay inside core.

#include "core/src/maintenance/database_checkpoint.h"
#include "core/src/maintenance/database_compaction.h"
#include "core/src/maintenance/doctor.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/maintenance/storage_reclamation.h"
#include "core/src/table/checkpoint.h"
