#pragma once

// PRAGMA: the statement read with plain text operations (keyword, name,
// "main." qualifier, "(argument)" or "= argument") and answered by us, one
// small batch per statement. A name we do not know answers an empty batch;
// the fixed answers describe the engine and never change.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/include/database/database.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_finishing.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

// `lowered` is `text` with ASCII letters lowered, byte for byte the same length.
QueryResult<RecordBatches> execute_pragma(SqlSession& session, const std::shared_ptr<const core::Database>& database,
                                          std::string_view text, std::string_view lowered,
                                          const RegisteredQuery& query);

// A signed 64-bit decimal (optional sign, digits only); no argument gives
// no value. "invalid PRAGMA integer: {reason}" otherwise.
QueryResult<std::optional<std::int64_t>> parse_pragma_integer(const std::optional<std::string>& argument);

// The argument, or "expected PRAGMA {name}(<name>)".
QueryResult<std::string> require_pragma_argument(std::string_view name, const std::optional<std::string>& argument);

}  // namespace rerazuder::query::commands
