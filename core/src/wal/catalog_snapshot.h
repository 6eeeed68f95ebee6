#pragma once

// A whole catalog carried by the log as one DDL record, so that replay can
// restore the catalog that a transaction committed with.

#include <cstdint>
#include <vector>

#include "core/src/error.h"
#include "core/src/wal/wal.h"

namespace rerazuder::core {

// Appends the catalog's envelope (encoded by the caller, before it takes the
// log's mutex) as one CatalogSnapshot record of `txn_id`.
Result<uint64_t> append_catalog_snapshot(Wal& wal, uint64_t txn_id, std::vector<uint8_t> envelope);

}  // namespace rerazuder::core
