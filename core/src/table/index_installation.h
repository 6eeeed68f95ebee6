#pragma once

// The table engine's last step of an index publication or drop, under the
// table's exclusive lock: the new schema installed, the index maps pruned
// to the schema's definitions, the built index put in place, the layers
// frozen and a new read view published; then the schema file. The global
// index file no longer describes the indexes: it is removed and the
// manifest's global_index_epoch becomes 0, so no later open trusts it.

#include "core/src/error.h"
#include "core/src/schema/schema.h"
#include "core/src/table/hidden_index_build.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// Keeps in each index map only the columns with a definition of its kind.
void prune_index_maps(TableEngine& table);

// The publication's installation; the schema file's error is returned with
// the in-memory changes left in place.
Result<void> install_built_index(TableEngine& table, Schema schema, BuiltIndex built);

// The same without a built index (a drop).
Result<void> install_schema_after_drop(TableEngine& table, Schema schema);

}  // namespace rerazuder::core
