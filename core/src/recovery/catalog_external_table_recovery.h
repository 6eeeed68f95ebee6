#pragma once

// External-table recovery answered from the catalog's own records: a
// recovered name must be one an external table may carry (it names a
// directory directly under `_vtab`), and a table's creation epoch is the one
// its registration stamped into its record.

#include <memory>

#include "core/src/recovery/external_table_recovery.h"

namespace rerazuder::core {

std::shared_ptr<const ExternalTableRecovery> catalog_external_table_recovery();

}  // namespace rerazuder::core
