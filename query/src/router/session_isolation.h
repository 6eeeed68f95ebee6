#pragma once

// Two pieces of per-session bookkeeping: the isolation level of SQL
// transactions, as codes (0 REPEATABLE READ and SNAPSHOT, 2 READ COMMITTED,
// 3 SERIALIZABLE, 255 unset), and the names of the session's prepared
// statements. Locks: the transaction slot's lock may be held while the
// default isolation is read, never the reverse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/src/session/sql_session.h"

namespace rerazuder::query {

inline constexpr std::uint8_t kIsolationRepeatableRead = 0;
inline constexpr std::uint8_t kIsolationReadCommitted = 2;
inline constexpr std::uint8_t kIsolationSerializable = 3;
inline constexpr std::uint8_t kIsolationUnset = 255;

std::uint8_t isolation_code(std::optional<IsolationLevel> level);
// Nothing for 255 (and for any code no level has).
std::optional<IsolationLevel> isolation_from_code(std::uint8_t code);

// Session-wide: the default; otherwise the level of the open or next
// transaction.
void set_isolation_level(SqlSession& session, std::uint8_t code, bool session_wide);

struct CommitIsolation {
    std::uint8_t code = kIsolationRepeatableRead;
    // Ascending, each once.
    std::vector<std::string> read_tables;
};
// The transaction's level, else the session default, and the tables read
// under SERIALIZABLE.
CommitIsolation commit_isolation_and_read_tables(SqlSession& session);

// Adds the name a "prepare " text prepares, or removes the one a
// "deallocate " text deallocates (names folded to lower case); any other
// text changes nothing.
void track_prepared_statement_name(SqlSession& session, std::string_view text);

}  // namespace rerazuder::query
