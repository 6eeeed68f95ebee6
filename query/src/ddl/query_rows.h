#pragma once

// The rows of a query that fills a table (CREATE TABLE AS SELECT, a
// materialized view's full rerun): the text prepared as an ordinary query's
// (views inlined, scalar MIN/MAX rewritten, normalised), planned and run
// under the query's cancellation, without the row and byte limits of a
// collected result: the statement's own batch and row limits apply instead.
// The step loop gives at least one batch, so the result's schema is known
// even when no row is.

#include <string_view>

#include "query/src/arrow/record_batch.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::ddl {

inline constexpr std::uint64_t kInputBatchBytes = 268'435'456;

QueryResult<RecordBatches> run_source_query(SqlSession& session, std::string_view text, const RegisteredQuery& query);

// The batch's Arrow bytes; ResourceLimitExceeded `resource` above 256 MiB.
QueryResult<void> check_input_batch(const arrow::RecordBatch& batch, const char* resource);

}  // namespace rerazuder::query::ddl
