#include "kit-core/src/json/join_form.h"

#include "kit-core/src/json/expr_form.h"
#include "kit-core/src/json/text_manner.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::ReadResult;

ReadResult<JoinKind> read_join_kind(JsonTextReader& in) {
    auto index = text::read_unit_enum(in, kJoinKindNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<JoinKind>(*index);
}

ReadResult<AggregateFunc> read_aggregate_func(JsonTextReader& in) {
    auto index = text::read_unit_enum(in, kAggregateFuncNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<AggregateFunc>(*index);
}

namespace {

constexpr auto kExprOrNone = text::optional_of(text::Fn<&read_expr>{});
constexpr auto kSizeOrNone = text::optional_of(text::size);

// A missing "kind" is an inner join, so the array form needs its table
// second.
constexpr auto kJoinForm = json::record_form<Join>(
    {"struct Join"}, nullptr,
    json::field("kind", &Join::kind, text::Fn<&read_join_kind>{}).or_default(),
    json::field("table", &Join::table),
    json::field("alias", &Join::alias).or_default(),
    json::field("on", &Join::on, kExprOrNone).or_default());

// Only the table is required: an array of the table alone is a whole query.
constexpr auto kJoinQueryForm = json::record_form<JoinQuery>(
    {"struct JoinQuery"}, nullptr,
    json::field("table", &JoinQuery::table),
    json::field("alias", &JoinQuery::alias).or_default(),
    json::field("joins", &JoinQuery::joins, text::list_of(text::Fn<&read_join>{})).or_default(),
    json::field("filter", &JoinQuery::filter, kExprOrNone).or_default(),
    json::field("order_by", &JoinQuery::order_by, text::Fn<&read_order_by_list>{}).or_default(),
    json::field("limit", &JoinQuery::limit, kSizeOrNone).or_default(),
    json::field("offset", &JoinQuery::offset, kSizeOrNone).or_default());

// "column" may be left out though "alias" after it is required.
constexpr auto kAggregateForm = json::record_form<Aggregate>(
    {"struct Aggregate"}, nullptr,
    json::field("func", &Aggregate::func, text::Fn<&read_aggregate_func>{}),
    json::field("column", &Aggregate::column).or_default(),
    json::field("alias", &Aggregate::alias),
    json::field("distinct", &Aggregate::distinct).or_default());

}  // namespace

ReadResult<JoinQuery> read_join_query(JsonTextReader& in) { return text::read_described(in, kJoinQueryForm); }
ReadResult<Join> read_join(JsonTextReader& in) { return text::read_described(in, kJoinForm); }
ReadResult<Aggregate> read_aggregate(JsonTextReader& in) { return text::read_described(in, kAggregateForm); }
ReadResult<std::vector<Aggregate>> read_aggregate_list(JsonTextReader& in) {
    return text::list_of(text::Fn<&read_aggregate>{})(in);
}

}  // namespace rerazuder::kit
