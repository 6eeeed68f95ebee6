#pragma once

// What the SQL layer's reads report back to core: the visitors' query errors,
// query progress and an SQL transaction's staged rows. Nothing else of the
// SQL layer lives in core.

#include "core/src/table/row_visitors/query_error.h"
#include "core/src/table/row_visitors/sql_query_progress.h"
#include "core/src/table/row_visitors/statement_bytes.h"
#include "core/src/table/row_visitors/staged_sql_transaction.h"
