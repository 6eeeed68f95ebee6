#include "kit/src/query/join_execution.h"

#include <map>
#include <set>
#include <unordered_set>

#include "kit/src/query/expr_eval.h"
#include "kit/src/query/filter_translation.h"
#include "kit/src/query/select_execution.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

using Joined = json::JsonObject;

struct Side {
    const std::string* table = nullptr;
    std::string qualifier;
};

std::vector<const Expr*> conjuncts(const std::optional<Expr>& filter) {
    std::vector<const Expr*> out;
    if (!filter) return out;
    if (filter->kind == ExprKind::And) {
        for (const Expr& item : filter->operands) out.push_back(&item);
    } else {
        out.push_back(&*filter);
    }
    return out;
}

// The rows of one side that pass its filters, read under the conditions the
// filters translate to plus the prefetch condition.
KitResult<std::vector<KitRow>> read_side(const QueryContext& context, const std::string& table_name,
                                         const std::vector<Expr>& filters,
                                         std::optional<core::QueryCondition> prefetch) {
    if (context.source == nullptr) return kit_fail(KitError::validation("query has no row source"));
    std::vector<core::QueryCondition> conditions;
    if (const Table* table = context.translatable(table_name)) {
        const EngineIndexes engine = context.engine_indexes(*table);
        for (const Expr& filter : filters) (void)translate_filter(*table, engine, filter, conditions);
    }
    if (prefetch) conditions.push_back(std::move(*prefetch));
    // Side filters are evaluated on every row, so fewer conditions only
    // widen what is read.
    (void)cap_conditions(conditions);
    auto rows = context.source->rows(table_name, conditions);
    if (!rows) return rows;
    std::vector<KitRow> kept;
    for (KitRow& row : *rows) {
        bool keep = true;
        for (const Expr& filter : filters) {
            auto pass = eval_expr(filter, row.values, context);
            if (!pass) return kit_fail(std::move(pass.error()));
            if (!*pass) {
                keep = false;
                break;
            }
        }
        if (keep) kept.push_back(std::move(row));
    }
    return kept;
}

// The BitmapIn condition of an equality join on an indexed column of the
// join's table, from the left rows' values; none when it does not apply.
std::optional<core::QueryCondition> equality_prefetch(const QueryContext& context, const Join& join,
                                                      const std::string& qualifier, const std::vector<Joined>& left) {
    if (join.kind == JoinKind::Cross || !join.on || join.on->kind != ExprKind::Eq) return std::nullopt;
    const Table* table = context.translatable(join.table);
    if (table == nullptr || join.on->operands.size() != 2) return std::nullopt;
    const Expr& a = join.on->operands[0];
    const Expr& b = join.on->operands[1];
    if (a.kind != ExprKind::ColumnRef || b.kind != ExprKind::ColumnRef) return std::nullopt;
    const auto split = [](const std::string& name) -> std::optional<std::pair<std::string, std::string>> {
        const std::size_t dot = name.find('.');
        if (dot == std::string::npos) return std::nullopt;
        return std::make_pair(name.substr(0, dot), name.substr(dot + 1));
    };
    const auto lhs = split(a.text);
    const auto rhs = split(b.text);
    if (!lhs || !rhs) return std::nullopt;
    const auto* mine = lhs->first == qualifier ? &*lhs : rhs->first == qualifier ? &*rhs : nullptr;
    if (mine == nullptr) return std::nullopt;
    const auto& other = mine == &*lhs ? *rhs : *lhs;
    const Column* column = table->column(mine->second);
    if (column == nullptr || !has_bitmap_index(*table, context.engine_indexes(*table), *column)) return std::nullopt;
    // Only on columns whose values index_key_bytes can express; elsewhere
    // (a float column, whose doubles equal integers, a date shown as text)
    // skipping a value could drop pairs that `on` accepts.
    switch (column->storage_type) {
        case StorageType::Bool:
        case StorageType::Int8:
        case StorageType::Int16:
        case StorageType::Int32:
        case StorageType::Int64:
        case StorageType::TimestampNanos:
        case StorageType::Text: break;
        default: return std::nullopt;
    }
    std::vector<core::KeyBytes> values;
    std::set<core::KeyBytes> seen;
    for (const Joined& row : left) {
        const json::JsonValue* side = row.find(other.first);
        const json::JsonObject* object = side ? side->as_object() : nullptr;
        const json::JsonValue* value = object ? object->find(other.second) : nullptr;
        if (value == nullptr) continue;
        // The value as a literal; a value that has no key bytes on the
        // column can equal no row of it there.
        Literal literal;
        if (const bool* flag = value->as_bool()) {
            literal.kind = LiteralKind::Bool;
            literal.boolean = *flag;
        } else if (const json::JsonNumber* number = value->as_number(); number && number->is_integer() && number->as_i64()) {
            literal.kind = LiteralKind::Int;
            literal.integer = *number->as_i64();
        } else if (const std::string* text = value->as_string()) {
            literal.kind = LiteralKind::Text;
            literal.text = *text;
        } else {
            // A double or another kind may equal the column's values under
            // evaluation without sharing their key bytes: read every row.
            if (!value->is_null()) return std::nullopt;
            continue;
        }
        auto key = index_key_bytes(literal, *column);
        if (!key) {
            // Of another kind than the column: evaluation finds it equal to
            // no stored value of the column.
            continue;
        }
        if (seen.insert(*key).second) values.push_back(std::move(*key));
    }
    if (values.empty()) return std::nullopt;
    return core::QueryCondition{core::QueryCondition::BitmapIn{static_cast<uint16_t>(column->id), std::move(values)}};
}

}  // namespace

KitResult<std::vector<Joined>> execute_join(const QueryContext& context, const JoinQuery& query) {
    std::vector<Side> sides;
    sides.push_back({&query.table, query.alias.value_or(query.table)});
    for (const Join& join : query.joins) sides.push_back({&join.table, join.alias.value_or(join.table)});

    std::map<std::string, std::vector<Expr>, std::less<>> side_filters;
    std::vector<const Expr*> joined_filters;
    for (const Expr* conjunct : conjuncts(query.filter)) {
        std::set<std::string> aliases;
        referenced_aliases(*conjunct, aliases);
        const bool one_side = aliases.size() == 1 && std::any_of(sides.begin(), sides.end(), [&](const Side& s) {
                                  return s.qualifier == *aliases.begin();
                              });
        if (one_side) {
            side_filters[*aliases.begin()].push_back(strip_alias(*conjunct, *aliases.begin()));
        } else {
            joined_filters.push_back(conjunct);
        }
    }
    const auto filters_of = [&](const std::string& qualifier) -> const std::vector<Expr>& {
        static const std::vector<Expr> none;
        const auto found = side_filters.find(qualifier);
        return found == side_filters.end() ? none : found->second;
    };

    auto base = read_side(context, query.table, filters_of(sides[0].qualifier), std::nullopt);
    if (!base) return kit_fail(std::move(base.error()));
    std::vector<Joined> current;
    current.reserve(base->size());
    for (KitRow& row : *base) {
        Joined joined;
        joined.insert(sides[0].qualifier, json::JsonValue(std::move(row.values)));
        current.push_back(std::move(joined));
    }

    for (std::size_t j = 0; j < query.joins.size(); ++j) {
        const Join& join = query.joins[j];
        const std::string& qualifier = sides[j + 1].qualifier;
        auto right = read_side(context, join.table, filters_of(qualifier), equality_prefetch(context, join, qualifier, current));
        if (!right) return kit_fail(std::move(right.error()));
        std::vector<Joined> next;
        for (const Joined& left : current) {
            bool matched = false;
            for (const KitRow& row : *right) {
                Joined combined = left;
                combined.insert(qualifier, json::JsonValue(row.values));
                if (join.kind != JoinKind::Cross && join.on) {
                    auto pass = eval_joined_expr(*join.on, combined, context);
                    if (!pass) return kit_fail(std::move(pass.error()));
                    if (!*pass) continue;
                }
                matched = true;
                next.push_back(std::move(combined));
            }
            if (join.kind == JoinKind::Left && !matched) {
                Joined combined = left;
                combined.insert(qualifier, json::JsonValue(nullptr));
                next.push_back(std::move(combined));
            }
        }
        current = std::move(next);
    }

    if (!joined_filters.empty()) {
        std::vector<Joined> kept;
        for (Joined& row : current) {
            bool keep = true;
            for (const Expr* filter : joined_filters) {
                auto pass = eval_joined_expr(*filter, row, context);
                if (!pass) return kit_fail(std::move(pass.error()));
                keep = keep && *pass;
            }
            if (keep) kept.push_back(std::move(row));
        }
        current = std::move(kept);
    }

    for (const OrderBy& term : query.order_by) {
        if (term.expr.kind != ExprKind::ColumnRef) {
            return kit_fail(KitError::validation("unsupported order by: " + expr_text(term.expr)));
        }
        const std::string& name = term.expr.text;
        stable_sort_by(current, term.direction, [&](const Joined& row) { return joined_column_value(row, name); });
    }
    return apply_offset_limit(std::move(current), query.limit, query.offset);
}

}  // namespace rerazuder::kit
