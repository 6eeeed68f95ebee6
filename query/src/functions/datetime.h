#pragma once

// date, time, datetime, julianday, unixepoch, strftime and timediff. A time
// value is a number of Unix seconds (never a Julian day number), a text in
// one of date_parse.h's forms, or, when missing, NULL, empty or "now", the
// wall clock read afresh. The modifiers are only "unixepoch" (no effect),
// "start of day" and "<number> second|minute|hour|day[s]"; anything else,
// and any unreadable value, gives NULL. Nothing here fails.

#include <span>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

QueryResult<SqlValue> date_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> time_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> datetime_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> julianday_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> unixepoch_body(const CallContext& call, std::span<const SqlArg> args);
// strftime(format, [time value, modifiers...]): %% %Y %m %d %H %M %S %f %s
// %J; any other "%x" is copied; a format ending in "%" gives NULL.
QueryResult<SqlValue> strftime_body(const CallContext& call, std::span<const SqlArg> args);
// Seconds, to the millisecond, from the second time value (default now) to
// the first.
QueryResult<SqlValue> timediff_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
