#include "kit-core/src/json/join_form.h"

#include "kit-core/src/json/expr_form.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::ReadResult;

ReadResult<JoinKind> read_join_kind(JsonTextReader& in) {
    auto index = json::json_read_unit_variant(in, kJoinKindNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<JoinKind>(*index);
}

ReadResult<AggregateFunc> read_aggregate_func(JsonTextReader& in) {
    auto index = json::json_read_unit_variant(in, kAggregateFuncNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<AggregateFunc>(*index);
}

namespace {

constexpr auto kExprOrNone = json::text_optional_of(&read_expr);
constexpr auto kSizeOrNone = json::text_optional_of(&json::json_read_usize);

// A missing "kind" is an inner join, so the array form needs its table
// second.
constexpr auto kJoinForm = json::record_form<Join>(
    {"struct Join"}, nullptr,
    json::field("kind", &Join::kind, &read_join_kind).or_default(),
    json::field("table", &Join::table),
    json::field("alias", &Join::alias).or_default(),
    json::field("on", &Join::on, kExprOrNone).or_default());

// Only the table is required: an array of the table alone is a whole query.
constexpr auto kJoinQueryForm = json::record_form<JoinQuery>(
    {"struct JoinQuery"}, nullptr,
    json::field("table", &JoinQuery::table),
    json::field("alias", &JoinQuery::alias).or_default(),
    json::field("joins", &JoinQuery::joins, json::text_list_of(&read_join)).or_default(),
    json::field("filter", &JoinQuery::filter, kExprOrNone).or_default(),
    json::field("order_by", &JoinQuery::order_by, &read_order_by_list).or_default(),
    json::field("limit", &JoinQuery::limit, kSizeOrNone).or_default(),
    json::field("offset", &JoinQuery::offset, kSizeOrNone).or_default());

// "column" may be left out though "alias" after it is required.
constexpr auto kAggregateForm = json::record_form<Aggregate>(
    {"struct Aggregate"}, nullptr,
    json::field("func", &Aggregate::func, &read_aggregate_func),
    json::field("column", &Aggregate::column).or_default(),
    json::field("alias", &Aggregate::alias),
    json::field("distinct", &Aggregate::distinct).or_default());

}  // namespace

ReadResult<JoinQuery> read_join_query(JsonTextReader& in) { return kJoinQueryForm.read_text(in); }
ReadResult<Join> read_join(JsonTextReader& in) { return kJoinForm.read_text(in); }
ReadResult<Aggregate> read_aggregate(JsonTextReader& in) { return kAggregateForm.read_text(in); }
ReadResult<std::vector<Aggregate>> read_aggregate_list(JsonTextReader& in) {
    return json::text_list_of(&read_aggregate)(in);
}

}  // namespace rerazuder::kit
