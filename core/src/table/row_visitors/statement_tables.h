#pragma once

// What a statement scan needs of the database: a table looked up by name
// and locked, and the read point of the locked table. The database facade
// implements it over its table handles, table locks and epoch state.

#include <memory>
#include <string_view>

#include "core/src/error.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_reads.h"

namespace rerazuder::core {

// Holds the table's lock for as long as it lives.
class LockedTable {
public:
    virtual ~LockedTable() = default;
    virtual const TableEngine& table() const = 0;
    // The current read point of the locked table.
    virtual SnapshotStamp snapshot_stamp() const = 0;
};

class StatementTables {
public:
    virtual ~StatementTables() = default;
    // Looks the table up, then takes its lock, blocking until it is free; a
    // name that names no mounted table fails with NotFound before any lock
    // is taken.
    virtual Result<std::unique_ptr<LockedTable>> lock_table(std::string_view name) = 0;
};

}  // namespace rerazuder::core
