#include "query/src/sqlite/authorizer.h"

#include <sqlite3.h>

#include <array>

#include <fmt/format.h>

#include "query/src/parser/token.h"

namespace rerazuder::query {

namespace {

// The SQLite functions translated text calls by their own names: the
// aggregates and the ranking and value window functions.
constexpr std::array<std::string_view, 16> kSqliteFunctions = {
    "count", "sum", "avg", "min", "max", "row_number", "rank", "dense_rank", "ntile", "percent_rank",
    "cume_dist", "lag", "lead", "first_value", "last_value", "nth_value",
};

bool internal_name(const char* name) { return name != nullptr && std::string_view(name).starts_with("rz$"); }

std::string denial_text(int action, const char* a, const char* b) {
    return fmt::format("SQL authorizer denied action {} ({}, {}): translated text broke its invariant", action,
                       a != nullptr ? a : "", b != nullptr ? b : "");
}

}  // namespace

void SqlAuthorizer::install(sqlite3* db) { sqlite3_set_authorizer(db, &SqlAuthorizer::callback, this); }

bool SqlAuthorizer::function_allowed(std::string_view name) {
    if (name.starts_with("rz$")) return true;
    for (std::string_view allowed : kSqliteFunctions) {
        if (sql::iequals(name, allowed)) return true;
    }
    return false;
}

int SqlAuthorizer::callback(void* self, int action, const char* a, const char* b, const char*, const char*) {
    auto* authorizer = static_cast<SqlAuthorizer*>(self);
    if (authorizer->internal_) return SQLITE_OK;
    switch (action) {
        case SQLITE_SELECT:
            return SQLITE_OK;
        case SQLITE_READ:
            // Reads of CTEs and subqueries are not reported; what is reported
            // must be one of our relations.
            if (internal_name(a)) return SQLITE_OK;
            break;
        case SQLITE_FUNCTION:
            if (b != nullptr && function_allowed(b)) return SQLITE_OK;
            break;
        default:
            break;
    }
    if (!authorizer->denial_) authorizer->denial_ = denial_text(action, a, b);
    return SQLITE_DENY;
}

}  // namespace rerazuder::query
