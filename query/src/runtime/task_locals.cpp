#include "query/src/runtime/task_locals.h"

#include <utility>

namespace rerazuder::query {

namespace {

thread_local std::optional<SqlLimits> t_limits;
// The scope's query: one the innermost scope holds or one its caller keeps.
thread_local const RegisteredQuery* t_query = nullptr;

}  // namespace

TaskLocalScope::TaskLocalScope(SqlLimits limits, RegisteredQuery query) : owned_(std::move(query)) {
    saved_limits_ = std::exchange(t_limits, limits);
    saved_query_ = std::exchange(t_query, &*owned_);
}

TaskLocalScope::TaskLocalScope(SqlLimits limits, const RegisteredQuery* kept) {
    saved_limits_ = std::exchange(t_limits, limits);
    saved_query_ = std::exchange(t_query, kept);
}

TaskLocalScope::~TaskLocalScope() {
    // The query first, then the limits: the reverse of filling them.
    t_query = saved_query_;
    t_limits = saved_limits_;
}

SqlLimits current_sql_limits() { return t_limits.value_or(default_sql_limits()); }

QueryResult<RegisteredQuery> current_registered_query() {
    if (t_query == nullptr) return fail(QueryError::invalid_query_state("SQL command has no registered query"));
    return *t_query;
}

bool has_current_registered_query() { return t_query != nullptr; }

}  // namespace rerazuder::query
