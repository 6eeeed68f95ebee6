#pragma once

// The road of one SELECT on a session until the statement pipeline takes
// it over: plan (a plan-cache hit, or parse, bind, translate and prepare),
// note the SERIALIZABLE reads, offer the plan to the direct aggregate
// answer, else execute under the running statement's limits and check the
// complete result once more. Tests and benches enter here.

#include <string_view>

#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

QueryResult<RecordBatches> run_select(SqlSession& session, std::string_view text, const RegisteredQuery& query);

}  // namespace rerazuder::query
