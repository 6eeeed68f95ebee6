#pragma once

// PRAGMA foreign_key_list: the declared foreign keys of one table, one row
// per pair of referencing and referenced column. Schema only: no row is read.

#include <string_view>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"

namespace rerazuder::query::commands {

// `id`, `seq`, `table`, `from`, `to`, `on_update`, `on_delete`, `match`
// ("NONE"); a column id without a column shows as its decimal digits.
QueryResult<RecordBatches> pragma_foreign_key_list(const core::Database& database, std::string_view table);

}  // namespace rerazuder::query::commands
