#pragma once

// CAST and TRY_CAST: ours, never SQLite's lenient conversion. Text must be
// a whole number of the target's kind, floats truncate toward zero into
// integers (NaN and out-of-range fail), every narrowing is range-checked,
// Boolean text is 'true' or 'false', and numbers print by our text rule.
// TRY_CAST gives NULL wherever CAST fails on a value.
//
// A call is rz$cast(type constant, value, spec) where spec is the Int64
// literal `encode_cast_spec` makes: both types whole (a decimal's precision
// and scale are not in the type constant).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "query/src/functions/call.h"
#include "query/src/functions/sql_value.h"
#include "query/src/functions/type_constant.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

// A type as far as a cast needs it. Precision and scale are read for
// Decimal128 only; Timestamp is nanoseconds since the epoch, Date32 days.
struct CastType {
    TypeCode code = TypeCode::Null;
    std::uint8_t precision = 0;
    std::int8_t scale = 0;

    friend bool operator==(const CastType&, const CastType&) = default;
};

struct CastSpec {
    CastType source;
    CastType target;

    friend bool operator==(const CastSpec&, const CastSpec&) = default;
};

// The default of DECIMAL/NUMERIC without (p, s).
inline constexpr CastType kDefaultDecimal{TypeCode::Decimal128, 38, 10};

std::int64_t encode_cast_spec(const CastSpec& spec);
// QueryEngine "malformed cast specification" for bits that name no type.
QueryResult<CastSpec> decode_cast_spec(std::int64_t encoded);

// The type's name in cast messages: "Int32", "Decimal128(10, 2)", "Timestamp(ns)".
std::string cast_type_name(const CastType& type);

// Whether the binder lets CAST(source AS target) through at all. Pairs it
// refuses are never evaluated; the refusal text is `cast_refusal`.
bool cast_supported(TypeCode source, TypeCode target);
// "cannot cast {source} to {target}".
std::string cast_refusal(const CastType& source, const CastType& target);

// The value (in the storage SQLite carries `spec.source` in) converted
// to `spec.target`'s crossing. NULL stays NULL.
QueryResult<SqlValue> cast_value(const CastSpec& spec, const SqlArg& value);
// The same with every value failure turned into NULL.
QueryResult<SqlValue> try_cast_value(const CastSpec& spec, const SqlArg& value);

// A value's text by our rule, as CAST to Utf8 prints it (string_agg and
// concatenation read their operands so): numbers in shortest positional
// digits (Float32 by its own digits), Boolean 'true'/'false', decimals with
// their scale, dates "YYYY-MM-DD", timestamps "YYYY-MM-DD HH:MM:SS", binary
// lossy UTF-8, UUIDs in lower-case hex. `type` is the value's declared type.
QueryResult<std::string> value_text(const CastType& type, const SqlArg& value);

// The bodies of rz$cast and rz$try_cast: (value, spec).
QueryResult<SqlValue> cast_body(const CallContext& call, std::span<const SqlArg> args);
QueryResult<SqlValue> try_cast_body(const CallContext& call, std::span<const SqlArg> args);

}  // namespace rerazuder::query::functions
