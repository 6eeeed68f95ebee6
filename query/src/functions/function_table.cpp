/*
 * Builds one table with a row per operator, cast, scalar, aggregate, window, marker, table or
 * scored function, and answers lookups against it. The table is made on the first request and is
 * read-only from then on, so the pointers and spans handed out stay good while the program runs. A
 * name written in a query goes through `find_function`, while the name used inside translated SQL
 * goes through `find_internal`; a row can be open to one lookup and closed to the other. Both scan
 * in table order and return the first match, so the order in which rows are added decides between
 * equal names. `arity_refusal_text` then turns a row's template into the message for a wrong
 * argument count.
 */
#include "query/src/functions/function_table.h"

#include <array>

#include <fmt/format.h>

#include "query/src/functions/aggregates.h"
#include "query/src/functions/casts.h"
#include "query/src/functions/checked_arithmetic.h"
#include "query/src/functions/custom_scalars.h"
#include "query/src/functions/extended_dispatch.h"
#include "query/src/functions/extended_registry.h"
#include "query/src/functions/pattern_match.h"
#include "query/src/functions/percentiles.h"
#include "query/src/functions/special_values.h"
#include "query/src/functions/table_functions.h"
#include "query/src/parser/token.h"

namespace rerazuder::query::functions {

namespace {

namespace in = internal_names;

// Used as the upper end of an arity range whose argument count has no fixed limit.
constexpr std::uint8_t kAny = Arity::kUnbounded;
// Kept at namespace scope because the row holds only a view of the aliases. An array local to
// `build_rows` would be gone by the time `find_function` walks that view.
constexpr std::array<std::string_view, 1> kCurrentTimestampAliases{"now"};

// Makes a row for an operator with an exact operand count: the same number serves as both ends of
// the arity range, so 2 accepts neither 1 nor 3. The name is the spelling shown in messages, as in
// "+ expects 2 operands".
FunctionRow operator_row(std::string_view name, std::string_view internal, std::uint8_t operands,
                         std::string_view refusal, ScalarBody body) {
    // Designated initializers must follow the order in which FunctionRow declares its fields, and
    // a field left out takes its default. Keep both points in mind when adding a field to this or
    // a later row.
    return FunctionRow{.name = name,
                       .internal_name = internal,
                       .callable_by_name = false,
                       .arity = {operands, operands},
                       .arity_refusal = refusal,
                       .return_rule = ReturnRule::Arithmetic,
                       .scalar = body};
}

// Makes a row for a function that SQLite runs itself. The internal name equals the SQL name, so
// the translated call reaches SQLite's own function, and no scalar or aggregate body is set.
// `fixed` can be omitted when the rule takes the type from the arguments, as with `sum` or `min`.
FunctionRow sqlite_row(std::string_view name, FunctionKind kind, Arity arity, std::string_view refusal,
                       ReturnRule rule, TypeCode fixed = TypeCode::Null) {
    return FunctionRow{.name = name,
                       .internal_name = name,
                       .kind = kind,
                       .executor = Executor::Sqlite,
                       .arity = arity,
                       .arity_refusal = refusal,
                       .return_rule = rule,
                       .fixed_type = fixed};
}

// Adds the rows in lookup order. The rows keep views of names, refusal texts and aliases rather
// than copies, so whatever is passed in must have static storage, as string literals and the
// registry's constant data do.
std::vector<FunctionRow> build_rows() {
    std::vector<FunctionRow> rows;
    // Operators and CAST: reached through the translator only.
    rows.push_back(operator_row("+", in::kAdd, 2, "{} expects 2 operands", add_body));
    rows.push_back(operator_row("-", in::kSubtract, 2, "{} expects 2 operands", subtract_body));
    rows.push_back(operator_row("*", in::kMultiply, 2, "{} expects 2 operands", multiply_body));
    rows.push_back(operator_row("/", in::kDivide, 2, "{} expects 2 operands", divide_body));
    rows.push_back(operator_row("%", in::kModulo, 2, "{} expects 2 operands", modulo_body));
    // Negation has its own name and internal name, which keeps it apart from the two-operand "-"
    // row: the message reads "unary - expects 1 operand", and `find_internal` can tell the two
    // apart.
    rows.push_back(operator_row("unary -", in::kNegate, 1, "{} expects 1 operand", negate_body));
    // `literal_only` is a bit mask over argument positions, lowest bit first. Here 0b10 marks the
    // second argument, the target type, and leaves the first free to be any expression. The result
    // type comes from that target, which is why it has to be known before any row is read.
    rows.push_back(FunctionRow{.name = "cast",
                               .internal_name = in::kCast,
                               .callable_by_name = false,
                               .arity = {2, 2},
                               .arity_refusal = "{} expects a value and a target type",
                               .return_rule = ReturnRule::CastTarget,
                               .literal_only = 0b10,
                               .scalar = cast_body});
    rows.push_back(FunctionRow{.name = "try_cast",
                               .internal_name = in::kTryCast,
                               .callable_by_name = false,
                               .arity = {2, 2},
                               .arity_refusal = "{} expects a value and a target type",
                               .return_rule = ReturnRule::CastTarget,
                               .literal_only = 0b10,
                               .scalar = try_cast_body});
    // Two arguments are the text and the pattern; a third is the escape. `like` and `ilike` share
    // this shape and differ in internal name and body.
    rows.push_back(FunctionRow{.name = "like",
                               .internal_name = in::kLike,
                               .callable_by_name = false,
                               .arity = {2, 3},
                               .arity_refusal = "{} expects a text, a pattern and an optional escape",
                               .fixed_type = TypeCode::Boolean,
                               .scalar = like_body});
    rows.push_back(FunctionRow{.name = "ilike",
                               .internal_name = in::kIlike,
                               .callable_by_name = false,
                               .arity = {2, 3},
                               .arity_refusal = "{} expects a text, a pattern and an optional escape",
                               .fixed_type = TypeCode::Boolean,
                               .scalar = ilike_body});
    // A scalar subquery is handled as an aggregate over its one column, with the state from
    // `make_single_state` taking in the rows. Its type is that of the column, hence the
    // first-argument rule.
    rows.push_back(FunctionRow{.name = "scalar subquery",
                               .internal_name = in::kSingle,
                               .kind = FunctionKind::Aggregate,
                               .callable_by_name = false,
                               .arity = {1, 1},
                               .arity_refusal = "{} expects 1 column",
                               .return_rule = ReturnRule::FirstArgument,
                               .aggregate = make_single_state});
    // group_concat(x [, separator]) is string_agg(x, separator) with ","
    // when none is written; the translator spells both alike.
    rows.push_back(FunctionRow{.name = "string_agg",
                               .internal_name = in::kStringAgg,
                               .kind = FunctionKind::Aggregate,
                               .arity = {2, 2},
                               .arity_refusal = "{} expects 2 arguments",
                               .fixed_type = TypeCode::Utf8,
                               .ordered_input = true,
                               .aggregate = make_string_agg_state});
    // Shares its internal name and state with `string_agg`. With `registers` false,
    // `find_internal` passes over this row and resolves the shared name to the `string_agg` row,
    // so the name has a single owner. The row still carries its own arity, so that one argument is
    // accepted here but not for `string_agg`.
    rows.push_back(FunctionRow{.name = "group_concat",
                               .internal_name = in::kStringAgg,
                               .kind = FunctionKind::Aggregate,
                               .arity = {1, 2},
                               .arity_refusal = "{} expects 1 or 2 arguments",
                               .fixed_type = TypeCode::Utf8,
                               .ordered_input = true,
                               .registers = false,
                               .aggregate = make_string_agg_state});
    // The percentiles: exact, over every accepted value (percentiles.h).
    rows.push_back(FunctionRow{.name = "median",
                               .internal_name = "rz$median",
                               .kind = FunctionKind::Aggregate,
                               .arity = {1, 1},
                               .arity_refusal = "{} expects 1 argument, got {}",
                               .fixed_type = TypeCode::Float64,
                               .window = true,
                               .numeric_arguments = true,
                               .aggregate = make_median_state});
    // The second "{}" in the refusal receives the number of arguments given: `percentile` called
    // with 3 yields "percentile expects 2 arguments, got 3". The percentile rows share these flags
    // and differ in their state factory, and in arity for `median`.
    rows.push_back(FunctionRow{.name = "percentile",
                               .internal_name = "rz$percentile",
                               .kind = FunctionKind::Aggregate,
                               .arity = {2, 2},
                               .arity_refusal = "{} expects 2 arguments, got {}",
                               .fixed_type = TypeCode::Float64,
                               .window = true,
                               .numeric_arguments = true,
                               .aggregate = make_percentile_state});
    rows.push_back(FunctionRow{.name = "percentile_cont",
                               .internal_name = "rz$percentile_cont",
                               .kind = FunctionKind::Aggregate,
                               .arity = {2, 2},
                               .arity_refusal = "{} expects 2 arguments, got {}",
                               .fixed_type = TypeCode::Float64,
                               .window = true,
                               .numeric_arguments = true,
                               .aggregate = make_percentile_cont_state});
    rows.push_back(FunctionRow{.name = "percentile_disc",
                               .internal_name = "rz$percentile_disc",
                               .kind = FunctionKind::Aggregate,
                               .arity = {2, 2},
                               .arity_refusal = "{} expects 2 arguments, got {}",
                               .fixed_type = TypeCode::Float64,
                               .window = true,
                               .numeric_arguments = true,
                               .aggregate = make_percentile_disc_state});
    // Found under either spelling, and both lead to the same internal name. Volatile marks the
    // value as one that is not fixed by the arguments, of which there are none.
    rows.push_back(FunctionRow{.name = "current_timestamp",
                               .aliases = kCurrentTimestampAliases,
                               .internal_name = in::kCurrentTimestamp,
                               .arity = {0, 0},
                               .arity_refusal = "{} expects no arguments",
                               .fixed_type = TypeCode::Timestamp,
                               .volatility = Volatility::Volatile,
                               .scalar = current_timestamp_body});
    rows.push_back(FunctionRow{.name = "current_date",
                               .internal_name = in::kCurrentDate,
                               .arity = {0, 0},
                               .arity_refusal = "{} expects no arguments",
                               .fixed_type = TypeCode::Date32,
                               .volatility = Volatility::Volatile,
                               .scalar = current_date_body});
    // Declared as text, unlike the timestamp and date rows above, which have type codes of their
    // own.
    rows.push_back(FunctionRow{.name = "current_time",
                               .internal_name = in::kCurrentTime,
                               .arity = {0, 0},
                               .arity_refusal = "{} expects no arguments",
                               .fixed_type = TypeCode::Utf8,
                               .volatility = Volatility::Volatile,
                               .scalar = current_time_body});
    // The extended functions whose bodies exist, under "rz$<name>"; glob()
    // and regexp() also serve the GLOB, REGEXP and ~ operators, operands
    // swapped: `x GLOB p` is rz$glob(p, x).
    for (const ExtendedEntry& entry : extended_registry()) {
        // `entry` has to stay a reference. `aliases()` returns a view into the entry itself, so a
        // copy made for each turn of the loop would leave the row pointing at a dead object.
        const ScalarBody body = extended_body(entry.kind);
        // An entry without a body gets no row, so it cannot be found by name, by alias or by
        // internal name, even though the registry lists it.
        if (body == nullptr) continue;
        // The row copies its rules from the registry entry, so a change to a signature or type
        // belongs there. `extended` keeps the kind, which links the row back to its entry.
        rows.push_back(FunctionRow{.name = entry.name,
                                   .aliases = entry.aliases(),
                                   .internal_name = entry.internal_name,
                                   .arity = signature_arity(entry.signature),
                                   .arity_refusal = signature_refusal(entry.signature),
                                   .return_rule = entry.return_rule,
                                   .fixed_type = entry.fixed_type,
                                   .volatility = entry.volatility,
                                   .extended = entry.kind,
                                   .scalar = body});
    }
    // The arity range turns away only a call with no arguments; 2 or 5 pass it as well as 3. The
    // figure 3 is held separately in `listed_arguments`.
    rows.push_back(FunctionRow{.name = "ann_search",
                               .internal_name = in::kAnnSearch,
                               .kind = FunctionKind::Marker,
                               .arity = {1, kAny},
                               .arity_refusal = "{} expects at least 1 argument",
                               .fixed_type = TypeCode::Boolean,
                               .listed_arguments = 3,
                               .scalar = ann_search_body});
    rows.push_back(FunctionRow{.name = "sparse_match",
                               .internal_name = in::kSparseMatch,
                               .kind = FunctionKind::Marker,
                               .arity = {1, kAny},
                               .arity_refusal = "{} expects at least 1 argument",
                               .fixed_type = TypeCode::Boolean,
                               .listed_arguments = 3,
                               .scalar = sparse_match_body});
    rows.push_back(FunctionRow{.name = "rtree_intersects",
                               .internal_name = "rz$rtree_intersects",
                               .arity = {1, kAny},
                               .arity_refusal = "{} expects 8 arguments",
                               .fixed_type = TypeCode::Boolean,
                               .listed_arguments = 8,
                               .scalar = rtree_intersects_body});
    // The query is literal-only through the type constant: the body reads a
    // column there as the empty query rather than refusing the call.
    rows.push_back(FunctionRow{.name = "rerazuder_fts_rank",
                               .internal_name = "rz$rerazuder_fts_rank",
                               .arity = {1, kAny},
                               .arity_refusal = "{} expects 2 arguments (text, query)",
                               .fixed_type = TypeCode::Float64,
                               .scalar = fts_rank_body});

    // The table functions, called in FROM only: the binder checks and
    // evaluates them (table_functions.h); SQLite reads each through its
    // eponymous module, named by the internal name.
    for (const std::string_view name : {"json_each", "json_tree", "jsonb_each", "jsonb_tree"}) {
        // The result is dereferenced without a check, so each name in the list must be one that
        // `table_function_named` knows. An unknown name here would be undefined behavior, not a
        // missing row.
        const auto function = *table_function_named(name);
        // Name and module both come from the table function's own definitions, which keeps this
        // row in step with them. The mask 0b11 covers both the JSON argument and the root path.
        rows.push_back(FunctionRow{.name = table_function_name(function),
                                   .internal_name = table_function_module(function),
                                   .kind = FunctionKind::Table,
                                   .arity = {1, 2},
                                   .arity_refusal = "{} requires one JSON argument and an optional root path",
                                   .literal_only = 0b11});
    }
    // One argument is the stop, two are start and stop, three add the step. The mask 0b111 covers
    // all three positions, whichever form is used.
    rows.push_back(FunctionRow{.name = "series",
                               .internal_name = table_function_module(TableFunction::Series),
                               .kind = FunctionKind::Table,
                               .arity = {1, 3},
                               .arity_refusal = "{} requires stop, start/stop, or start/stop/step",
                               .literal_only = 0b111});

    // The scored searches, called in FROM only: the binder checks each call
    // and plans a relation of its own for it; the counts they take are
    // checked with their other arguments, in position order.
    for (const std::string_view name : {"ann_search_scored", "ann_search_exact", "sparse_search_scored",
                                        "minhash_search_scored", "set_similarity_scored", "hybrid_search_scored"}) {
        // The range runs from zero with no upper limit, so the argument count alone refuses
        // nothing and every count goes on to the binder. No body is set, since the call is planned
        // as a relation instead of being evaluated.
        rows.push_back(FunctionRow{.name = name,
                                   .internal_name = name,
                                   .kind = FunctionKind::Scored,
                                   .arity = {0, kAny},
                                   .arity_refusal = "{} takes literal arguments"});
    }

    // SQLite's aggregates and window functions, as the translator emits them.
    using K = FunctionKind;
    using R = ReturnRule;
    // Zero arguments are within range, so `count` needs no column to count rows. The result is a
    // 64-bit integer whatever the argument's type.
    rows.push_back(sqlite_row("count", K::Aggregate, {0, 1}, "{} expects at most 1 argument", R::Fixed,
                              TypeCode::Int64));
    // The declared type depends on the argument through the Sum rule, so no fixed type is given.
    // `avg` and `total` differ here: they are Float64 for every input.
    rows.push_back(sqlite_row("sum", K::Aggregate, {1, 1}, "{} expects 1 argument", R::Sum));
    rows.push_back(sqlite_row("avg", K::Aggregate, {1, 1}, "{} expects 1 argument", R::Fixed, TypeCode::Float64));
    // `min` and `max` return one of the values they were given, so they take the type of their
    // argument.
    rows.push_back(sqlite_row("min", K::Aggregate, {1, 1}, "{} expects 1 argument", R::FirstArgument));
    rows.push_back(sqlite_row("max", K::Aggregate, {1, 1}, "{} expects 1 argument", R::FirstArgument));
    rows.push_back(sqlite_row("total", K::Aggregate, {1, 1}, "{} expects 1 argument", R::Fixed,
                              TypeCode::Float64));
    rows.push_back(sqlite_row("row_number", K::Window, {0, 0}, "{} expects no arguments", R::Fixed,
                              TypeCode::Int64));
    rows.push_back(sqlite_row("rank", K::Window, {0, 0}, "{} expects no arguments", R::Fixed, TypeCode::Int64));
    rows.push_back(sqlite_row("dense_rank", K::Window, {0, 0}, "{} expects no arguments", R::Fixed,
                              TypeCode::Int64));
    rows.push_back(sqlite_row("ntile", K::Window, {1, 1}, "{} expects 1 argument", R::Fixed, TypeCode::Int64));
    rows.push_back(sqlite_row("percent_rank", K::Window, {0, 0}, "{} expects no arguments", R::Fixed,
                              TypeCode::Float64));
    rows.push_back(sqlite_row("cume_dist", K::Window, {0, 0}, "{} expects no arguments", R::Fixed,
                              TypeCode::Float64));
    // The type follows the first argument alone. The optional offset and default value, second and
    // third, do not affect it.
    rows.push_back(sqlite_row("lag", K::Window, {1, 3}, "{} expects 1 to 3 arguments", R::FirstArgument));
    rows.push_back(sqlite_row("lead", K::Window, {1, 3}, "{} expects 1 to 3 arguments", R::FirstArgument));
    rows.push_back(sqlite_row("first_value", K::Window, {1, 1}, "{} expects 1 argument", R::FirstArgument));
    rows.push_back(sqlite_row("last_value", K::Window, {1, 1}, "{} expects 1 argument", R::FirstArgument));
    // The second argument is the position within the frame and plays no part in the result type.
    rows.push_back(sqlite_row("nth_value", K::Window, {2, 2}, "{} expects 2 arguments", R::FirstArgument));
    return rows;
}

// Nothing that runs inside `build_rows` may call back into this function, directly or through a
// lookup: entering a static's initialization again from within it is undefined behavior.
const std::vector<FunctionRow>& rows() {
    // Initialization of a local static happens once even if several threads arrive together. The
    // vector may move its rows while it grows, but no caller can hold a pointer until it is
    // complete, and being const it cannot grow later.
    static const std::vector<FunctionRow> table = build_rows();
    return table;
}

}  // namespace

std::span<const FunctionRow> function_rows() { return rows(); }

// Resolves a name as written in a query, and returns null if no row has it. Neither the kind nor
// the argument count is looked at, so the caller has to check both before using the row.
const FunctionRow* find_function(std::string_view name) {
    for (const FunctionRow& row : rows()) {
        // Skips operators, casts and the like, which have names only for messages. Without this, a
        // call written as `cast(...)` or `like(...)` would resolve here as an ordinary function.
        if (!row.callable_by_name) continue;
        if (sql::iequals(row.name, name)) return &row;
        // A match on an alias returns the same row as the main name, so `now` and
        // `current_timestamp` give the same pointer. A caller that wants to show the spelling used
        // must keep it.
        for (const std::string_view alias : row.aliases) {
            if (sql::iequals(alias, name)) return &row;
        }
    }
    return nullptr;
}

// Resolves the name used in translated SQL. It ignores `callable_by_name`, so operators and casts
// are found here, and the comparison is exact, including case.
const FunctionRow* find_internal(std::string_view internal_name) {
    for (const FunctionRow& row : rows()) {
        if (row.registers && row.internal_name == internal_name) return &row;
    }
    return nullptr;
}

// Takes the name as the user wrote it, so a message about `now` says "now" and not
// "current_timestamp".
std::string arity_refusal_text(const FunctionRow& row, std::string_view written_name, std::size_t given) {
    // The template is chosen at run time, so fmt cannot check it while compiling. Both values are
    // always passed, and a template with one "{}" simply leaves the count unused. One with a third
    // "{}" would make fmt throw.
    return fmt::format(fmt::runtime(row.arity_refusal), written_name, given);
}

}  // namespace rerazuder::query::functions
