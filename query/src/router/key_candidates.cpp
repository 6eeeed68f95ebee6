#include "query/src/router/key_candidates.h"

#include <limits>

#include "core/include/values.h"
#include "query/src/router/row_predicates.h"
#include "query/src/router/sql_values.h"
#include "query/src/router/staged_reads.h"
#include "query/src/router/update_assignments.h"

namespace rerazuder::query {

namespace {

constexpr std::size_t kKeyListLimit = 1'024;

bool names_column(const sql::Expr& e, const core::ColumnDef& column) {
    const auto* ident = unparenthesized(e).as<sql::Identifier>();
    return ident != nullptr && ident->value == column.name;
}

// A literal (or a minus over one) whose value the key column stores as
// written: the key bytes it is looked up by are then the stored ones.
std::optional<core::Value> key_literal(const sql::Expr& e, const core::Schema& schema, const core::ColumnDef& column,
                                       const RegisteredQuery& query) {
    const sql::Expr& at = unparenthesized(e);
    const sql::Expr* inner = &at;
    if (const auto* unary = at.as<sql::UnaryOp>(); unary && unary->op == sql::UnaryOperator::Minus) {
        inner = &unparenthesized(*unary->expr);
    }
    if (inner->as<sql::Literal>() == nullptr) return std::nullopt;
    static const CellMap kNoCells;
    auto value = evaluate_row_expression(at, schema, kNoCells, nullptr, query);
    if (!value || value->is_null()) return std::nullopt;
    auto coerced = coerce_value_to_column(*value, column.ty);
    if (!coerced || coerced->kind() != value->kind() || !(*coerced == *value)) return std::nullopt;
    if (value->kind() != core::ValueKind::Int64 && value->kind() != core::ValueKind::Bytes) return std::nullopt;
    return std::move(*value);
}

void conjuncts(const sql::Expr& e, std::vector<const sql::Expr*>& out) {
    const sql::Expr& at = unparenthesized(e);
    if (const auto* binary = at.as<sql::BinaryOp>(); binary && binary->op == sql::BinaryOperator::And) {
        conjuncts(*binary->left, out);
        conjuncts(*binary->right, out);
        return;
    }
    out.push_back(&at);
}

void narrow(KeyCandidates& c, std::int64_t lo, std::int64_t hi) {
    c.by_range = true;
    c.lo = std::max(c.lo, lo);
    c.hi = std::min(c.hi, hi);
}

}  // namespace

std::optional<KeyCandidates> key_candidates(const sql::Expr* where, const core::Schema& schema,
                                            const RegisteredQuery& query) {
    const core::ColumnDef* key = single_key_column(schema);
    if (where == nullptr || key == nullptr) return std::nullopt;
    // Only keys whose cells hold the literal's own kind are looked up by it.
    if (key->ty.kind() != core::TypeKind::Int64 && key->ty.kind() != core::TypeKind::Bytes) return std::nullopt;
    std::vector<const sql::Expr*> parts;
    conjuncts(*where, parts);
    KeyCandidates out;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (const sql::Expr* part : parts) {
        if (const auto* binary = part->as<sql::BinaryOp>()) {
            const sql::Expr* literal = nullptr;
            sql::BinaryOperator op = binary->op;
            if (names_column(*binary->left, *key)) {
                literal = &*binary->right;
            } else if (names_column(*binary->right, *key)) {
                literal = &*binary->left;
                // The literal on the left: mirror the operator.
                switch (op) {
                    case sql::BinaryOperator::Lt: op = sql::BinaryOperator::Gt; break;
                    case sql::BinaryOperator::LtEq: op = sql::BinaryOperator::GtEq; break;
                    case sql::BinaryOperator::Gt: op = sql::BinaryOperator::Lt; break;
                    case sql::BinaryOperator::GtEq: op = sql::BinaryOperator::LtEq; break;
                    default: break;
                }
            }
            if (literal == nullptr) continue;
            const auto value = key_literal(*literal, schema, *key, query);
            if (!value) continue;
            if (op == sql::BinaryOperator::Eq || op == sql::BinaryOperator::DoubleEq) {
                if (!out.by_points || out.points.size() > 1) {
                    out.points = {index_key(*value)};
                    out.by_points = true;
                }
                continue;
            }
            if (value->kind() != core::ValueKind::Int64) continue;
            const std::int64_t v = value->as_int64();
            switch (op) {
                case sql::BinaryOperator::Gt:
                    if (v == kMax) return KeyCandidates{{}, true};
                    narrow(out, v + 1, kMax);
                    break;
                case sql::BinaryOperator::GtEq: narrow(out, v, kMax); break;
                case sql::BinaryOperator::Lt:
                    if (v == kMin) return KeyCandidates{{}, true};
                    narrow(out, kMin, v - 1);
                    break;
                case sql::BinaryOperator::LtEq: narrow(out, kMin, v); break;
                default: break;
            }
        } else if (const auto* in = part->as<sql::InList>(); in && !in->negated && names_column(*in->expr, *key)) {
            if (out.by_points || in->list.size() > kKeyListLimit) continue;
            std::vector<std::string> points;
            bool all = true;
            for (const sql::Expr& item : in->list) {
                const auto value = key_literal(item, schema, *key, query);
                // A NULL item matches nothing; anything else unreadable here
                // leaves the list to the scan.
                if (!value) {
                    const auto* literal = unparenthesized(item).as<sql::Literal>();
                    if (literal && literal->kind == sql::LiteralKind::Null) continue;
                    all = false;
                    break;
                }
                points.push_back(index_key(*value));
            }
            if (!all) continue;
            out.points = std::move(points);
            out.by_points = true;
        } else if (const auto* between = part->as<sql::Between>();
                   between && !between->negated && names_column(*between->expr, *key)) {
            const auto low = key_literal(*between->low, schema, *key, query);
            const auto high = key_literal(*between->high, schema, *key, query);
            if (!low || !high || low->kind() != core::ValueKind::Int64 || high->kind() != core::ValueKind::Int64) {
                continue;
            }
            narrow(out, low->as_int64(), high->as_int64());
        }
    }
    if (!out.by_points && !out.by_range) return std::nullopt;
    return out;
}


const core::ColumnDef* single_key_column(const core::Schema& schema) {
    const core::ColumnDef* key = nullptr;
    for (const core::ColumnDef& column : schema.columns) {
        if (!column.flags.primary_key()) continue;
        if (key != nullptr) return nullptr;
        key = &column;
    }
    return key;
}

}  // namespace rerazuder::query
