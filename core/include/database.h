#pragma once

// The open database: creating, opening and closing a root, table handles and
// lookups, snapshot pins and reads at a read point, history retention,
// transaction locks and the trigger policy. How a root is recovered and
// published stays inside core.

#include "core/src/database/catalog_access.h"
#include "core/src/database/database.h"
#include "core/src/database/database_core.h"
#include "core/src/database/history_retention.h"
#include "core/src/database/snapshot_pin.h"
#include "core/src/database/snapshot_reads.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/database/transaction_locks.h"
#include "core/src/database/trigger_config.h"
#include "core/src/open/database_assembly.h"
#include "core/src/open/open_front_ends.h"
