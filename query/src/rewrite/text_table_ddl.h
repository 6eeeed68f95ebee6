#pragma once

// CREATE, DROP and ALTER TABLE carried out from their text (the forms the
// statement router declines): the `ddl` permission first, then the text
// readers, the engine change, and the session brought in line (the table's
// relation in the executor, the tables map), then every prepared statement
// deallocated and the caches emptied. Steps are not undone when a later one
// fails; the error tells. The result is always an empty list.

#include <memory>

#include "core/include/database/database.h"
#include "query/src/session/statement_pipeline.h"

namespace rerazuder::query::rewrite {

TextTableDdl database_text_table_ddl(std::shared_ptr<core::Database> database);

}  // namespace rerazuder::query::rewrite
