#include "query/src/records/hybrid_condition.h"

#include <array>

#include "platform/include/json.h"

namespace rerazuder::query {
namespace {

namespace json = platform::json;
using C = HybridCondition;

constexpr std::array<std::string_view, 9> kKindNames = {
    "pk", "bitmap_eq", "bitmap_in", "range", "range_f64", "is_null", "is_not_null", "fm_contains", "fm_contains_all",
};

// The bodies are only ever read from text (no tree manner).
constexpr auto kPkForm =
    json::record_form<C::Pk>({"struct variant HybridCondition::Pk"}, nullptr, json::field("value", &C::Pk::value));
constexpr auto kBitmapEqForm = json::record_form<C::BitmapEq>(
    {"struct variant HybridCondition::BitmapEq"}, nullptr, json::field("column", &C::BitmapEq::column),
    json::field("value", &C::BitmapEq::value));
constexpr auto kBitmapInForm = json::record_form<C::BitmapIn>(
    {"struct variant HybridCondition::BitmapIn"}, nullptr, json::field("column", &C::BitmapIn::column),
    json::field("values", &C::BitmapIn::values));
constexpr auto kRangeForm = json::record_form<C::Range>(
    {"struct variant HybridCondition::Range"}, nullptr, json::field("column", &C::Range::column),
    json::field("lo", &C::Range::lo), json::field("hi", &C::Range::hi));
constexpr auto kRangeF64Form = json::record_form<C::RangeF64>(
    {"struct variant HybridCondition::RangeF64"}, nullptr, json::field("column", &C::RangeF64::column),
    json::field("lo", &C::RangeF64::lo), json::field("lo_inclusive", &C::RangeF64::lo_inclusive),
    json::field("hi", &C::RangeF64::hi), json::field("hi_inclusive", &C::RangeF64::hi_inclusive));
constexpr auto kIsNullForm = json::record_form<C::IsNull>({"struct variant HybridCondition::IsNull"}, nullptr,
                                                          json::field("column", &C::IsNull::column));
constexpr auto kIsNotNullForm = json::record_form<C::IsNotNull>(
    {"struct variant HybridCondition::IsNotNull"}, nullptr, json::field("column", &C::IsNotNull::column));
constexpr auto kFmContainsForm = json::record_form<C::FmContains>(
    {"struct variant HybridCondition::FmContains"}, nullptr, json::field("column", &C::FmContains::column),
    json::field("pattern", &C::FmContains::pattern));
constexpr auto kFmContainsAllForm = json::record_form<C::FmContainsAll>(
    {"struct variant HybridCondition::FmContainsAll"}, nullptr, json::field("column", &C::FmContainsAll::column),
    json::field("patterns", &C::FmContainsAll::patterns));

template <class Form>
json::ReadResult<HybridCondition> read_body(json::JsonTextReader& in, const Form& form) {
    auto body = form.read_text(in);
    if (!body) return json::Failure(std::move(body.error()));
    return HybridCondition{std::move(*body)};
}

json::ReadResult<HybridCondition> read_kind_body(json::JsonTextReader& in, std::size_t kind) {
    switch (kind) {
        case 0: return read_body(in, kPkForm);
        case 1: return read_body(in, kBitmapEqForm);
        case 2: return read_body(in, kBitmapInForm);
        case 3: return read_body(in, kRangeForm);
        case 4: return read_body(in, kRangeF64Form);
        case 5: return read_body(in, kIsNullForm);
        case 6: return read_body(in, kIsNotNullForm);
        case 7: return read_body(in, kFmContainsForm);
        default: return read_body(in, kFmContainsAllForm);
    }
}

}  // namespace

json::NameList hybrid_condition_kind_names() { return kKindNames; }

json::ReadResult<std::size_t> hybrid_condition_kind_from_str(std::string_view key) {
    return json::variant_index(key, kKindNames);
}

json::ReadResult<HybridCondition> json_read_hybrid_condition(json::JsonTextReader& in) {
    auto variant = json::begin_text_variant(in, kKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    if (auto data = json::expect_variant_data(in, *variant, "struct variant"); !data) {
        return json::Failure(std::move(data.error()));
    }
    auto condition = read_kind_body(in, variant->index);
    if (!condition) return condition;
    if (auto closed = json::end_variant_data(in, *variant); !closed) return json::Failure(std::move(closed.error()));
    return condition;
}

}  // namespace rerazuder::query
