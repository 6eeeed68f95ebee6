#pragma once

// The function table: one row per callable name of the SQL layer (and one
// per operator the translator turns into a call), read by the binder to
// check and type calls, by the translator to spell them, and by the bridge
// to register the bodies. Rows are constant data built once; lookups never
// allocate.
//
// A row of ours runs as `internal_name` ("rz$<name>"), registered under
// that name only, and gets the leading type constant (type_constant.h).
// A row SQLite executes (its aggregates and window functions the translator
// emits) keeps SQLite's name and gets no constant.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include <optional>

#include "query/src/functions/call.h"
#include "query/src/functions/extended_kind.h"
#include "query/src/functions/type_constant.h"

namespace rerazuder::query::functions {

enum class FunctionKind : std::uint8_t { Scalar, Aggregate, Window, Table, Scored, Marker };

// Immutable calls SQLite may fold; volatile ones run once per execution (the
// translator hoists all-literal ones into a one-row CTE).
enum class Volatility : std::uint8_t { Immutable, Volatile };

enum class Executor : std::uint8_t { Ours, Sqlite };

// How many arguments a call may pass (the type constant not counted).
struct Arity {
    static constexpr std::uint8_t kUnbounded = std::numeric_limits<std::uint8_t>::max();
    std::uint8_t min = 0;
    std::uint8_t max = 0;

    constexpr bool admits(std::size_t count) const { return count >= min && (max == kUnbounded || count <= max); }
};

// The declared result type of a call, as a function of its argument types.
// `return_type.h` evaluates it over Arrow types.
enum class ReturnRule : std::uint8_t {
    // `fixed_type`.
    Fixed,
    // The first argument's type (min, max, lag, first_value, ...).
    FirstArgument,
    // Int64 over integers, Float64 over floats (sum).
    Sum,
    // The arithmetic rule: integers give the wider signed type (any unsigned
    // operand gives Int64), Float32 with Float32 Float32, other numbers
    // Float64. Unary minus takes its one operand's rule.
    Arithmetic,
    // The CAST target (the call's target, not an argument).
    CastTarget,
    // The extended functions' own rules (extended_registry.h).
    // abs: the first argument's type when it is an integer, a float or Null,
    // else Float64.
    Abs,
    // The first argument whose type is not Null; Utf8 when none is.
    FirstNonNull,
    // The first argument's type; Utf8 without arguments.
    FirstOrUtf8,
    // ifnull: the first argument's type unless Null, else the second's when
    // there is one, else Utf8.
    IfNull,
    // iif: the second argument's type; Utf8 with fewer than two.
    SecondOrUtf8,
};

struct FunctionRow {
    // The SQL name, lower case; the name the binder reports. Operators and
    // CAST have a name of their own but are not callable by it.
    std::string_view name{};
    std::span<const std::string_view> aliases{};
    // What the translator prints and the bridge registers.
    std::string_view internal_name{};
    FunctionKind kind = FunctionKind::Scalar;
    Executor executor = Executor::Ours;
    // False for the operator rows: only the translator reaches them.
    bool callable_by_name = true;
    Arity arity{};
    // The binder's refusal of any other argument count, with one "{}" for
    // the name as the call wrote it and an optional second one for the count
    // given: "{} expects 1 or 2 arguments", "{} expects 1 argument, got {}".
    std::string_view arity_refusal{};
    ReturnRule return_rule = ReturnRule::Fixed;
    TypeCode fixed_type = TypeCode::Null;
    Volatility volatility = Volatility::Immutable;
    // Bit i set: argument i must be a literal of the statement.
    std::uint64_t literal_only = 0;
    // Aggregates only: accepts ORDER BY inside the call (string_agg).
    bool ordered_input = false;
    // Aggregates of ours only: also a window function (the state gives a
    // value mid-stream and retracts rows leaving a sliding frame).
    bool window = false;
    // Every argument must be Null, an integer or a float ("{} arguments must
    // be numeric"); the body takes them as Float64 (the percentiles).
    bool numeric_arguments = false;
    // False for a second row under another row's internal name (group_concat
    // runs as string_agg): the bridge registers each internal name once.
    bool registers = true;
    // The extended function this row is, when it is one.
    std::optional<ExtendedFunctionKind> extended{};
    // A custom scalar PRAGMA function_list names, with the argument count it
    // lists; the others are not listed.
    std::optional<std::int64_t> listed_arguments{};
    // Exactly one of these is set for a row of ours (by kind); none for SQLite's.
    ScalarBody scalar = nullptr;
    AggregateFactory aggregate = nullptr;
};

// The internal names the translator emits for operators and CAST. LIKE and
// ILIKE take (text, pattern[, escape]); GLOB and REGEXP are the glob() and
// regexp() functions, which take (pattern, text), so `x GLOB p` is
// rz$glob(p, x) and `x ~ p` rz$regexp(p, x).
namespace internal_names {
inline constexpr std::string_view kAdd = "rz$add";
inline constexpr std::string_view kSubtract = "rz$sub";
inline constexpr std::string_view kMultiply = "rz$mul";
inline constexpr std::string_view kNegate = "rz$neg";
inline constexpr std::string_view kDivide = "rz$div";
// Not "rz$mod": that is mod(), a real remainder that is NULL for a zero divisor.
inline constexpr std::string_view kModulo = "rz$modulo";
inline constexpr std::string_view kCast = "rz$cast";
inline constexpr std::string_view kTryCast = "rz$try_cast";
inline constexpr std::string_view kLike = "rz$like";
inline constexpr std::string_view kIlike = "rz$ilike";
inline constexpr std::string_view kGlob = "rz$glob";
inline constexpr std::string_view kRegexp = "rz$regexp";
inline constexpr std::string_view kSingle = "rz$single";
inline constexpr std::string_view kStringAgg = "rz$string_agg";
inline constexpr std::string_view kCurrentTimestamp = "rz$current_timestamp";
inline constexpr std::string_view kCurrentDate = "rz$current_date";
inline constexpr std::string_view kCurrentTime = "rz$current_time";
inline constexpr std::string_view kAnnSearch = "rz$ann_search";
inline constexpr std::string_view kSparseMatch = "rz$sparse_match";
}  // namespace internal_names

// Every row, in a fixed order.
std::span<const FunctionRow> function_rows();

// The row a call by name reaches: its name or an alias, ASCII case ignored;
// nullptr when none (the binder's "function {} not found"). Rows that are
// not callable by name are never found here.
const FunctionRow* find_function(std::string_view name);

// The row registered under an internal name (exact; the registering row
// where two share it); nullptr when none.
const FunctionRow* find_internal(std::string_view internal_name);

// The refusal text of a call of `row` by `written_name` with a count that
// `row.arity` does not admit.
std::string arity_refusal_text(const FunctionRow& row, std::string_view written_name, std::size_t given = 0);

}  // namespace rerazuder::query::functions
