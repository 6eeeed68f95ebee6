#pragma once

// printf (and format): the format's "%" conversions d i u o x X f F e E g G
// s q Q c n over the arguments in turn, flags "-+ #0", a width and a
// precision; a missing argument reads as NULL, a malformed specification is
// copied as written, "*" is not supported. Floating-point digits are exact
// (ties to even); a precision above 65535 is taken as 65535. The length of
// each piece is known before it is made, so a width, precision or
// repetition that would carry the result past the statement's value byte
// limit fails the call (ResourceLimitExceeded) before anything is allocated.

#include <cstdint>
#include <span>
#include <string>

#include "query/src/functions/call.h"

namespace rerazuder::query::functions {

struct PrintfFlags {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
};

// One integer conversion: radix 8, 10 or 16 (8 and 16 show the value's two's
// complement). The caller has bounded `precision` already.
std::string format_printf_integer(std::int64_t value, int radix, bool uppercase, const PrintfFlags& flags,
                                  bool has_precision, std::uint64_t precision);

QueryResult<SqlValue> printf_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
