/*
 * Runs the text of a table-filling query with both of its limits lifted, after one cancellation
 * check, and measures Arrow batches against the fixed input cap.
 */
#include "query/src/ddl/query_rows.h"

#include <limits>

#include "query/src/session/statement_execution.h"

namespace rerazuder::query::ddl {

QueryResult<RecordBatches> run_source_query(SqlSession& session, std::string_view text,
                                            const RegisteredQuery& query) {
    if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
    constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
    return run_prepared_text(session, text, query, SqlLimits{kUnbounded, kUnbounded});
}

QueryResult<void> check_input_batch(const arrow::RecordBatch& batch, const char* resource) {
    const std::uint64_t bytes = arrow::batch_arrow_bytes(batch);
    // The cap is inclusive: a batch of exactly 268,435,456 bytes passes and one byte more is
    // refused.
    if (bytes > kInputBatchBytes) {
        return fail(QueryError::core(core::Error::resource_limit_exceeded(resource, bytes, kInputBatchBytes)));
    }
    return {};
}

}  // namespace rerazuder::query::ddl
