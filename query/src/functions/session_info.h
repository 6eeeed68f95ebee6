#pragma once

// What the session and the build report: the change counters, the build's
// capability words, its version texts, rerazuder_offset (always NULL), and
// load_extension, which always refuses.

#include <span>
#include <string>
#include <string_view>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

inline constexpr std::string_view kRerazuderVersion = "0.64.14";
inline constexpr std::string_view kRerazuderSourceId = "reridozoz-adadu 0.64.14 extended-sql-profile";
// Word 0 names the SQL engine under the functions, as PRAGMA
// compile_options' first row does.
inline constexpr std::string_view kEngineCapabilityWord = "SQLITE_3";
inline constexpr std::string_view kLoadExtensionRefusal = "load_extension is disabled in RerazudER SQL sessions";

// "ExtendedSqlState { last_changes: 2, total_changes: 9, last_insert_rowid: 41 }".
std::string debug_text(const ExtendedSqlState& state);

// The build's capability words, in their fixed order.
std::span<const std::string_view> extended_sql_capabilities();

QueryResult<SqlValue> changes_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> total_changes_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> last_insert_rowid_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> compileoption_get_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> compileoption_used_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> offset_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> source_id_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> version_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> load_extension_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
