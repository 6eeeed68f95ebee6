#pragma once

// random, randomblob and zeroblob. A draw is the wall clock in nanoseconds
// XOR one process-wide counter (advanced by 0x9E3779B97F4A7C15 per draw),
// through xorshift and a multiplier: quick, never NULL, and predictable:
// not for secrets, tokens or keys. A length below 2 (or unreadable) gives
// one byte; a length over the value byte limit fails the call before
// anything is allocated.

#include <cstdint>
#include <span>
#include <string>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

// One draw: never the least 64-bit value (that becomes 0).
std::int64_t random_draw();
// `length` bytes of draws, each least significant byte first.
std::string random_bytes(std::size_t length);

QueryResult<SqlValue> random_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> randomblob_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> zeroblob_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
