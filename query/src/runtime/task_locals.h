#pragma once

// The two values in force while a registered statement runs on its thread:
// its result limits and its registered query. Each scope swaps its values
// in and restores what was there before when it ends, so nested statements
// on the same thread see their own values and the outer ones come back.
// Pool tasks see none; they are handed the query explicitly.

#include <cstdint>
#include <optional>

#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {

struct SqlLimits {
    std::uint64_t max_rows = 1'000'000;
    std::uint64_t max_arrow_bytes = 67'108'864;

    friend bool operator==(const SqlLimits&, const SqlLimits&) = default;
};

inline SqlLimits default_sql_limits() { return {}; }

class TaskLocalScope {
public:
    TaskLocalScope(SqlLimits limits, RegisteredQuery query);
    // The same for a query the caller keeps, unchanged, for the scope's
    // whole life: the scope refers to it instead of holding a copy.
    TaskLocalScope(SqlLimits limits, const RegisteredQuery* kept);
    ~TaskLocalScope();
    TaskLocalScope(const TaskLocalScope&) = delete;
    TaskLocalScope& operator=(const TaskLocalScope&) = delete;

private:
    std::optional<SqlLimits> saved_limits_;
    const RegisteredQuery* saved_query_ = nullptr;
    std::optional<RegisteredQuery> owned_;
};

// The running statement's limits, or the defaults outside every statement.
SqlLimits current_sql_limits();
// InvalidQueryState "SQL command has no registered query" outside a statement.
QueryResult<RegisteredQuery> current_registered_query();
bool has_current_registered_query();

}  // namespace rerazuder::query
