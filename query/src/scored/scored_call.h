#pragma once

// A call of a scored table function, checked when the statement is planned:
// the argument count, then every argument in position order (all literals),
// the projection, the table and its columns, the principal's access, and
// the JSON query; the first fault is the call's planning error. Nothing is
// read from the table: the request records what the read will do.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "query/src/functions/table_functions.h"
#include "query/src/records/query_error.h"
#include "query/src/scored/scored_request.h"

namespace rerazuder::query::scored {

inline constexpr std::size_t kMaxProjectionNames = 4096;

// A session table a call may search, with the session's reading of it.
struct ScoredTable {
    core::TableHandle handle;
    std::shared_ptr<core::Database> database;
    std::optional<core::Principal> principal;
    bool reresolve_principal = false;
};
using ScoredTableLookup = std::function<std::optional<ScoredTable>(std::string_view name)>;

QueryResult<ScoredRequest> plan_scored_call(ScoredKind kind, std::span<const functions::TableArgument> args,
                                            const ScoredTableLookup& lookup);

}  // namespace rerazuder::query::scored
