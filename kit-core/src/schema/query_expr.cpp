#include "kit-core/src/schema/query_expr.h"

#include "core/include/values.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

template <typename Enum, std::size_t N>
json::ReadResult<Enum> lookup(std::string_view name, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return static_cast<Enum>(i);
    }
    return json::unknown_variant(core::utf8_lossy(name), names);
}

constexpr std::array<std::string_view, 7> kJoinQueryFields = {
    "table", "alias", "joins", "filter", "order_by", "limit", "offset"};

}  // namespace

bool is_pair_expr(ExprKind kind) {
    return (kind >= ExprKind::Eq && kind <= ExprKind::NotIn) ||
           (kind >= ExprKind::Like && kind <= ExprKind::InSubquery);
}

bool operator==(const Expr& a, const Expr& b) {
    if (a.kind != b.kind || a.text != b.text || !(a.literal == b.literal) ||
        a.operands != b.operands || a.literals != b.literals) {
        return false;
    }
    if (!a.select || !b.select) return a.select == b.select;
    return *a.select == *b.select;
}

json::ReadResult<ExprKind> expr_variant_index(std::string_view name) {
    return lookup<ExprKind>(name, kExprNames);
}

json::ReadResult<LiteralKind> literal_kind_index(std::string_view name) {
    return lookup<LiteralKind>(name, kLiteralKindNames);
}

json::ReadResult<AggregateFunc> aggregate_func_index(std::string_view name) {
    return lookup<AggregateFunc>(name, kAggregateFuncNames);
}

JoinQueryField join_query_field_index(std::string_view key) {
    for (std::size_t i = 0; i < kJoinQueryFields.size(); ++i) {
        if (kJoinQueryFields[i] == key) return static_cast<JoinQueryField>(i);
    }
    return JoinQueryField::ignore;
}

}  // namespace rerazuder::kit
