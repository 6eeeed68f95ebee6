#include "query/src/functions/conditional.h"

#include <cmath>
#include <optional>
#include <string>

#include "query/src/functions/argument_readers.h"

namespace rerazuder::query::functions {

namespace {

RowArguments row_of(const CallContext& call, std::span<const SqlArg> args) { return RowArguments{args, call.types}; }

// Argument i as a result: NULL when missing, NULL, or not held as its type
// says.
bool readable(const RowArguments& row, std::size_t i) { return arg_is_present(row, i); }

SqlValue argument_value(const RowArguments& row, std::size_t i) {
    return readable(row, i) ? SqlValue::of(row.values[i]) : SqlValue::null();
}

// <0, 0, >0 for argument a against argument b; nothing when unordered (a NaN).
std::optional<int> compare(const RowArguments& row, std::size_t a, std::size_t b) {
    const auto x = arg_as_f64(row, a);
    const auto y = arg_as_f64(row, b);
    if (x && y) {
        if (std::isnan(*x) || std::isnan(*y)) return std::nullopt;
        return *x < *y ? -1 : *x > *y ? 1 : 0;
    }
    const int c = arg_as_text(row, a)->compare(*arg_as_text(row, b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

SqlValue pick_extreme(const RowArguments& row, int target) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        if (!readable(row, i)) return SqlValue::null();
        if (!best) {
            best = i;
            continue;
        }
        if (auto order = compare(row, i, *best); order && *order == target) best = i;
    }
    return best ? SqlValue::of(row.values[*best]) : SqlValue::null();
}

}  // namespace

QueryResult<SqlValue> coalesce_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (readable(row, i)) return SqlValue::of(args[i]);
    }
    return SqlValue::null();
}

QueryResult<SqlValue> scalar_max_body(const CallContext& call, std::span<const SqlArg> args) {
    return pick_extreme(row_of(call, args), 1);
}

QueryResult<SqlValue> scalar_min_body(const CallContext& call, std::span<const SqlArg> args) {
    return pick_extreme(row_of(call, args), -1);
}

QueryResult<SqlValue> ifnull_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    if (readable(row, 0)) return SqlValue::of(args[0]);
    return argument_value(row, 1);
}

QueryResult<SqlValue> iif_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    return argument_value(row, arg_as_bool(row, 0) ? 1 : 2);
}

QueryResult<SqlValue> nullif_body(const CallContext& call, std::span<const SqlArg> args) {
    const RowArguments row = row_of(call, args);
    const auto a = arg_as_text(row, 0);
    if (!a) return SqlValue::null();
    if (const auto b = arg_as_text(row, 1); b && *a == *b) return SqlValue::null();
    return SqlValue::of(args[0]);
}

QueryResult<SqlValue> likelihood_body(const CallContext& call, std::span<const SqlArg> args) {
    return argument_value(row_of(call, args), 0);
}

}  // namespace rerazuder::query::functions
