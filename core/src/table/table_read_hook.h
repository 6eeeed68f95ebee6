#pragma once

// A component attached to a table that may refuse reads of it (the SQL scan
// and foreign-key join entry points ask it first). Shared, and asked from
// several threads at once.

#include <cstdint>

#include "core/src/error.h"

namespace rerazuder::core {

class TableReadHook {
public:
    virtual ~TableReadHook() = default;
    // Nothing, or why the table may not be read. `writing` is false on the
    // read paths.
    virtual Result<void> check(uint64_t table_id, uint64_t write_count, bool writing) const = 0;
};

}  // namespace rerazuder::core
