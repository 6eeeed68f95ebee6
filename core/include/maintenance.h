#pragma once

// Maintenance of an open database: checkpoints, compaction, doctor, storage
// reclamation and the maintenance entry points. Each is one call; their
// steps stay inside core.

#include "core/include/maintenance/backup.h"
#include "core/include/maintenance/database_checkpoint.h"
#include "core/include/maintenance/database_compaction.h"
#include "core/include/maintenance/doctor.h"
#include "core/include/maintenance/maintenance_entry_points.h"
#include "core/include/maintenance/storage_reclamation.h"
#include "core/include/maintenance/table_passes.h"
#include "core/include/maintenance/checkpoint.h"
