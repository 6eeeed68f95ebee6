#pragma once

// CREATE MASK name ON table(column) USING NULL | SHA256 | REDACT '<text>'
// [EXCEPT (subject, ...)] and DROP MASK [IF EXISTS] name ON table, cut from
// the statement text itself (no parser): keywords are the first " on ",
// " using " and " except " of the lowercased text. Masks are named per
// table; each statement replaces the whole security catalog.

#include <string>
#include <string_view>
#include <vector>

#include "core/include/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

// The subjects of the text after " except " (found at `at` in `text`).
QueryResult<std::vector<std::string>> parse_mask_exempt_subjects(std::string_view text, std::size_t at);

// `text` as written; without a database the text is read and nothing done.
QueryResult<void> execute_create_mask(SqlSession& session, const core::Database* database, std::string_view text,
                                      const RegisteredQuery& query);
QueryResult<void> execute_drop_mask(SqlSession& session, const core::Database* database, std::string_view text,
                                    const RegisteredQuery& query);

}  // namespace rerazuder::query::commands
