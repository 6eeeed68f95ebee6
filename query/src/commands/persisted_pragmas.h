#pragma once

// user_version and application_id: numbers an application keeps in the
// catalog, read back after a reopen. Storing one is a controlled catalog
// write that needs `ddl`; storing the value already held commits nothing.

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/include/database/database.h"
#include "query/src/commands/catalog_writes.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::commands {

// The catalog's value; while it holds none, the integer member of that
// name in the older pragma file, else 0. A file that is not JSON is a
// Schema error. The file is read once per open handle.
QueryResult<std::int64_t> read_persistent_pragma(const std::shared_ptr<const core::Database>& database,
                                                 std::string_view name);

// Writes `value` unless the catalog holds it already.
QueryResult<void> store_persistent_pragma(const CatalogWriteTarget& target, std::string_view name,
                                          std::int64_t value);

QueryResult<void> durable_write_user_version(const CatalogWriteTarget& target, std::int64_t value);
QueryResult<void> durable_write_application_id(const CatalogWriteTarget& target, std::int64_t value);

}  // namespace rerazuder::query::commands
