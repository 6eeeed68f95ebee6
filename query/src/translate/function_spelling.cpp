/*
 * Turns the plan's types, literals and sort flags into the small specs the function bodies'
 * encoders take, and hands back the encoded results for the translator to bind beside a call's
 * ordinary arguments.
 */
#include "query/src/translate/function_spelling.h"

#include "query/src/functions/aggregates.h"
#include "query/src/functions/casts.h"

namespace rerazuder::query::translate {

using functions::TypeCode;
using plan::DataType;

std::string encode_argument_types(const std::vector<const plan::Expr*>& args) {
    std::vector<functions::ArgumentType> types;
    types.reserve(args.size());
    for (const auto* a : args) types.push_back({a->type.code(), a->is<plan::Literal>()});
    return functions::encode_type_constant(types);
}

plan::Value cast_spec(const DataType& from, const DataType& to) {
    auto cast_type = [](const DataType& t) {
        return functions::CastType{t.code(), t.precision(), t.scale()};
    };
    return plan::Value{functions::encode_cast_spec({cast_type(from), cast_type(to)})};
}

plan::Value string_agg_sort_spec(const std::vector<bool>& descending, const std::vector<bool>& nulls_first) {
    std::vector<functions::SortKeySpec> keys;
    // Key i pairs descending[i] with nulls_first[i], so nulls_first must be at least as long as
    // descending; two empty vectors encode an empty key list.
    for (std::size_t i = 0; i < descending.size(); ++i) keys.push_back({descending[i], nulls_first[i]});
    return plan::Value{plan::Blob{functions::encode_sort_spec(keys)}};
}

}  // namespace rerazuder::query::translate
