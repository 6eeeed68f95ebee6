#pragma once

// The key to a table's parts, for core/src/table's own files and the table's
// tests only (scripts/check-layers refuses this header elsewhere): they
// change the parts field by field, as the operations they implement
// require. Everything else calls TableEngine's members.

#include "core/src/table/table_engine.h"

namespace rerazuder::core {

struct TableInternals {
    static constexpr TableInternalKey key() { return TableInternalKey(); }
};

// Passed to `TableEngine::mutable_*`: `table.mutable_files(table_internal)`.
inline constexpr TableInternalKey table_internal = TableInternals::key();

}  // namespace rerazuder::core
