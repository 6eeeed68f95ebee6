#include "query/src/runtime/task_locals.h"

#include <utility>

namespace rerazuder::query {

namespace {

thread_local std::optional<SqlLimits> t_limits;
thread_local std::optional<RegisteredQuery> t_query;

}  // namespace

TaskLocalScope::TaskLocalScope(SqlLimits limits, RegisteredQuery query) {
    saved_limits_ = std::exchange(t_limits, limits);
    saved_query_ = std::exchange(t_query, std::move(query));
}

TaskLocalScope::~TaskLocalScope() {
    // The query first, then the limits: the reverse of filling them.
    t_query = std::move(saved_query_);
    t_limits = saved_limits_;
}

SqlLimits current_sql_limits() { return t_limits.value_or(default_sql_limits()); }

QueryResult<RegisteredQuery> current_registered_query() {
    if (!t_query) return fail(QueryError::invalid_query_state("SQL command has no registered query"));
    return *t_query;
}

bool has_current_registered_query() { return t_query.has_value(); }

}  // namespace rerazuder::query
