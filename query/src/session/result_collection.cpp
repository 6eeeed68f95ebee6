/*
 * Gathers a statement's batches, or walks ones already in memory, and turns the first running
 * total above its limit into an error. Both loops feed a local Totals, which leaves the byte rule
 * and its message to check_collected_bytes, so that every path words the error alike. An error
 * return discards whatever was gathered up to then.
 */
#include "query/src/session/result_collection.h"

#include <fmt/format.h>

#include <limits>

#include "query/src/arrow/record_batch.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

namespace {

// The comparison subtracts from the maximum, so it cannot wrap itself: with b = 10, any a above
// max - 10 yields max. A wrapped sum would come out small and pass under the limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

struct Totals {
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;

    // `count_bytes` false: the whole result's bytes are known to be within
    // the limit, and so is every part of it.
    std::optional<QueryError> add(const arrow::RecordBatch& batch, const RegisteredQuery& query, SqlLimits limits,
                                  bool count_bytes = true) {
        rows = saturating_add(rows, batch.num_rows());
        if (count_bytes) bytes = saturating_add(bytes, arrow::batch_arrow_bytes(batch));
        // Strictly greater: under a limit of 100, batches of 60 and 40 rows pass, and one more row
        // fails as 101 > 100.
        if (rows > limits.max_rows) {
            return result_limit_exceeded_error(
                query, fmt::format("SQL collected row limit exceeded ({} > {})", rows, limits.max_rows));
        }
        // With `count_bytes` false, bytes stays 0 and the function ends here.
        if (bytes <= limits.max_arrow_bytes) return std::nullopt;
        // Despite its name, `exceeded` is a result that converts to false when the limit was
        // passed.
        if (auto exceeded = check_collected_bytes(bytes, query, limits); !exceeded) return std::move(exceeded.error());
        return std::nullopt;
    }
};

}  // namespace

// Dereferences query.control unchecked, so the query must carry one.
QueryError result_limit_exceeded_error(const RegisteredQuery& query, std::string message) {
    const QueryControl& control = *query.control;
    ResultLimitExceeded error;
    error.commit = control.commit_progress().fields;
    error.completed_statements = control.completed_statements();
    error.statement_index = control.statement_index();
    error.query_id = control.query_id();
    error.message = std::move(message);
    return QueryError::of(std::move(error));
}

QueryResult<void> check_collected_bytes(std::uint64_t bytes, const RegisteredQuery& query, SqlLimits limits) {
    if (bytes <= limits.max_arrow_bytes) return {};
    return fail(result_limit_exceeded_error(
        query, fmt::format("SQL collected Arrow memory limit exceeded ({} > {} bytes)", bytes, limits.max_arrow_bytes)));
}

QueryResult<RecordBatches> collect_with_limits(const BatchPull& next, const RegisteredQuery& query, SqlLimits limits) {
    RecordBatches batches;
    Totals totals;
    while (true) {
        // Cancellation first: a statement cancelled while its stream waited
        // never takes another batch.
        if (auto checkpoint = query.control->query_checkpoint(); !checkpoint) return fail(std::move(checkpoint.error()));
        auto batch = next();
        if (!batch) return fail(std::move(batch.error()));
        if (!batch->has_value()) return batches;
        // Counted before it is kept, so the batch that breaks a limit never joins the others. A
        // present batch must hold a non-null pointer.
        if (auto exceeded = totals.add(***batch, query, limits)) return fail(std::move(*exceeded));
        batches.push_back(std::move(**batch));
    }
}

QueryResult<void> check_collected_limits(const RecordBatches& batches, const RegisteredQuery& query,
                                         SqlLimits limits, std::optional<std::uint64_t> known_bytes) {
    // Known bytes of 500 under a limit of 1000 skip the measuring of each batch. With 1500, or no
    // known value, the batches are measured, and the error carries the running total at the batch
    // that crossed the limit.
    const bool count_bytes = !known_bytes || *known_bytes > limits.max_arrow_bytes;
    Totals totals;
    for (const auto& batch : batches) {
        // A pass over a result in memory: the naming waits for the
        // checkpoint or phase change after it.
        if (!query.control->cancellation_clear()) {
            if (auto checkpoint = query.control->query_checkpoint(); !checkpoint) {
                return fail(std::move(checkpoint.error()));
            }
        }
        if (auto exceeded = totals.add(*batch, query, limits, count_bytes)) return fail(std::move(*exceeded));
    }
    return {};
}

}  // namespace rerazuder::query
