#include "query/src/ddl/query_rows.h"

#include <limits>

#include "query/src/rewrite/function_rewrite.h"
#include "query/src/rewrite/normalize.h"
#include "query/src/session/statement_execution.h"

namespace rerazuder::query::ddl {

QueryResult<RecordBatches> run_source_query(SqlSession& session, std::string_view text,
                                            const RegisteredQuery& query) {
    if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    auto viewed = session.views.inline_views(text);
    if (!viewed) return fail(std::move(viewed.error()));
    const std::string working = rewrite::normalize_sql_text(rewrite::rewrite_scalar_min_max(*viewed));
    auto planned = run_with_cancellation(session, working, query);
    if (!planned) return fail(std::move(planned.error()));
    if (!*planned) return fail(QueryError::invalid_query_state("SQL executor planned nothing"));
    constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
    return session.executor->execute(**planned, query, SqlLimits{kUnbounded, kUnbounded});
}

QueryResult<void> check_input_batch(const arrow::RecordBatch& batch, const char* resource) {
    const std::uint64_t bytes = arrow::batch_arrow_bytes(batch);
    if (bytes > kInputBatchBytes) {
        return fail(QueryError::core(core::Error::resource_limit_exceeded(resource, bytes, kInputBatchBytes)));
    }
    return {};
}

}  // namespace rerazuder::query::ddl
