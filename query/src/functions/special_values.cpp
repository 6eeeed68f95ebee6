#include "query/src/functions/special_values.h"

#include <fmt/format.h>

namespace rerazuder::query::functions {

namespace {

constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

QueryResult<SqlValue> current_timestamp_body(const CallContext& call, std::span<const SqlArg>) {
    return SqlValue::int64(call.execution.statement_time_ns);
}

QueryResult<SqlValue> current_date_body(const CallContext& call, std::span<const SqlArg>) {
    return SqlValue::int64(floor_div(call.execution.statement_time_ns, kNanosPerDay));
}

QueryResult<SqlValue> current_time_body(const CallContext& call, std::span<const SqlArg>) {
    const std::int64_t now = call.execution.statement_time_ns;
    const std::int64_t of_day = now - floor_div(now, kNanosPerDay) * kNanosPerDay;
    const std::int64_t seconds = of_day / 1'000'000'000;
    return SqlValue::text(fmt::format("{:02}:{:02}:{:02}.{:09}", seconds / 3600, seconds / 60 % 60, seconds % 60,
                                      of_day % 1'000'000'000));
}

QueryResult<SqlValue> ann_search_body(const CallContext&, std::span<const SqlArg>) {
    return fail(QueryError::query_engine("ann_search requires RerazudER index pushdown"));
}

QueryResult<SqlValue> sparse_match_body(const CallContext&, std::span<const SqlArg>) {
    return fail(QueryError::query_engine("sparse_match requires RerazudER index pushdown"));
}

}  // namespace rerazuder::query::functions
