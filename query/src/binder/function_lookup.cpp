#include "query/src/binder/function_lookup.h"

#include "query/src/binder/session_catalog.h"

namespace rerazuder::query::binder {

namespace {

using plan::DataType;
using plan::FunctionKind;

FunctionInfo row(std::string name, FunctionKind kind, bool ours, std::size_t min, std::size_t max, ReturnRule rule,
                 DataType fixed = DataType::null()) {
    FunctionInfo info;
    info.internal = ours ? "rz$" + name : name;
    info.name = std::move(name);
    info.kind = kind;
    info.ours = ours;
    info.min_args = min;
    info.max_args = max;
    info.return_rule = rule;
    info.fixed_type = fixed;
    return info;
}

}  // namespace

// Stands in for the function table until it lands: the aggregates and window
// functions SQLite runs, and a few scalar rows of ours.
std::optional<FunctionInfo> lookup_function(std::string_view written) {
    std::string name = ascii_lower(written);
    constexpr auto kAny = FunctionInfo::kUnbounded;
    const auto Agg = FunctionKind::Aggregate;
    const auto Win = FunctionKind::Window;
    const auto Sca = FunctionKind::Scalar;
    std::optional<FunctionInfo> info;
    if (name == "count") info = row(name, Agg, false, 0, 1, ReturnRule::Fixed, DataType::int64());
    else if (name == "sum") info = row(name, Agg, false, 1, 1, ReturnRule::Sum);
    else if (name == "avg") info = row(name, Agg, false, 1, 1, ReturnRule::Fixed, DataType::float64());
    else if (name == "min" || name == "max") info = row(name, Agg, false, 1, 1, ReturnRule::FirstArgument);
    else if (name == "total") info = row(name, Agg, false, 1, 1, ReturnRule::Fixed, DataType::float64());
    else if (name == "string_agg" || name == "group_concat") {
        info = row(name, Agg, true, name == "string_agg" ? 2 : 1, 2, ReturnRule::Fixed, DataType::utf8());
        info->internal = std::string(internal::kStringAgg);
        info->ordered_input = true;
    } else if (name == "row_number" || name == "rank" || name == "dense_rank") {
        info = row(name, Win, false, 0, 0, ReturnRule::Fixed, DataType::int64());
    } else if (name == "ntile") info = row(name, Win, false, 1, 1, ReturnRule::Fixed, DataType::int64());
    else if (name == "percent_rank" || name == "cume_dist") {
        info = row(name, Win, false, 0, 0, ReturnRule::Fixed, DataType::float64());
    } else if (name == "lag" || name == "lead") info = row(name, Win, false, 1, 3, ReturnRule::FirstArgument);
    else if (name == "first_value" || name == "last_value") info = row(name, Win, false, 1, 1, ReturnRule::FirstArgument);
    else if (name == "nth_value") info = row(name, Win, false, 2, 2, ReturnRule::FirstArgument);
    else if (name == "abs") info = row(name, Sca, true, 1, 1, ReturnRule::FirstArgument);
    else if (name == "lower" || name == "upper") info = row(name, Sca, true, 1, 1, ReturnRule::Fixed, DataType::utf8());
    else if (name == "length") info = row(name, Sca, true, 1, 1, ReturnRule::Fixed, DataType::int64());
    else if (name == "coalesce") info = row(name, Sca, true, 1, kAny, ReturnRule::FirstArgument);
    else if (name == "random") {
        info = row(name, Sca, true, 0, 0, ReturnRule::Fixed, DataType::int64());
        info->volatility = plan::Volatility::Volatile;
    }
    if (info && info->arity_refusal.empty()) {
        info->arity_refusal = "wrong number of arguments to function " + info->name;
    }
    return info;
}

}  // namespace rerazuder::query::binder
