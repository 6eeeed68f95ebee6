#pragma once

// The catalog's record of one external table as the SQL layer and its
// modules read it: name, module, the arguments as written, the shape the
// module declared, the hidden columns, options, capabilities and the epoch
// the table was created at. The engine keeps the record as JSON; this is
// its typed form, written and read here only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/include/catalog.h"
#include "core/include/database.h"
#include "core/include/schema.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::external {

struct ExternalTableEntry {
    std::string name;
    std::string module;
    std::vector<core::ModuleArg> args;
    core::Schema declared_schema;
    std::vector<std::string> hidden_columns;
    std::map<std::string, std::string> options;
    core::ModuleCapabilities capabilities;
    std::uint64_t created_epoch = 0;
};

// The record the catalog stores: members in declaration order, options
// by key, capabilities as six named flags.
QueryResult<core::ExternalTableEntry> entry_record(const ExternalTableEntry& entry);

// The typed form of a stored record; a record whose name or declared
// schema does not read back fails Core InvalidArgument.
QueryResult<ExternalTableEntry> read_entry_record(const core::ExternalTableEntry& record);

// The external table of that exact name in the database's catalog, or none.
QueryResult<std::optional<ExternalTableEntry>> find_external_table(const core::Database& database,
                                                                   std::string_view name);

// The names of the catalog's external tables, in catalog order.
std::vector<std::string> external_table_names(const core::Database& database);

}  // namespace rerazuder::query::external
