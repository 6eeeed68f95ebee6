#pragma once

// The open database: creating, opening and closing a root, table handles and
// lookups, snapshot pins and reads at a read point, history retention,
// transaction locks and the trigger policy. How a root is recovered and
// published stays inside core.

#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/database/database_core.h"
#include "core/include/database/history_retention.h"
#include "core/include/database/legacy_pragma_file.h"
#include "core/include/database/snapshot_pin.h"
#include "core/include/database/snapshot_reads.h"
#include "core/include/database/table_handle.h"
#include "core/include/database/table_lookup.h"
#include "core/include/database/transaction_locks.h"
#include "core/include/database/trigger_config.h"
#include "core/include/database/database_assembly.h"
#include "core/include/database/open_front_ends.h"
#include "core/include/database/attached_open.h"
