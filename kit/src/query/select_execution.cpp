#include "kit/src/query/select_execution.h"

#include <unordered_set>

#include "kit/src/query/column_select.h"
#include "kit/src/query/filter_translation.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// The select's rows before filtering, and whether the engine's conditions
// already express the whole filter for them.
struct Fetched {
    std::vector<KitRow> rows;
    bool filtered = false;
};

KitResult<Fetched> fetch(const QueryContext& context, const Select& select) {
    const std::vector<KitRow>* named = context.named(select.table);
    std::vector<core::QueryCondition> conditions;
    bool exact = false;
    if (select.filter) {
        if (const Table* table = context.translatable(select.table)) exact = translate_filter(*table, context.engine_indexes(*table), *select.filter, conditions);
    }
    if (named != nullptr) return Fetched{*named, false};
    if (context.source == nullptr) return kit_fail(KitError::validation("query has no row source"));
    auto rows = context.source->rows(select.table, conditions);
    if (!rows) return kit_fail(std::move(rows.error()));
    return Fetched{std::move(*rows), !conditions.empty() && exact};
}

std::vector<std::string> column_names(const Select& select) {
    std::vector<std::string> names;
    for (const Expr& column : select.columns) {
        if (column.kind != ExprKind::ColumnRef) continue;
        if (std::find(names.begin(), names.end(), column.text) == names.end()) names.push_back(column.text);
    }
    return names;
}

json::JsonObject narrowed(const json::JsonObject& row, const std::vector<std::string>& names) {
    json::JsonObject out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        const json::JsonValue* value = row.find(name);
        out.insert(name, value ? *value : json::JsonValue(nullptr));
    }
    return out;
}

}  // namespace

KitResult<std::vector<KitRow>> execute_select(const QueryContext& context, const Select& select) {
    auto by_columns = select_by_columns(context, select);
    if (!by_columns) return kit_fail(std::move(by_columns.error()));
    if (*by_columns) return std::move(**by_columns);
    auto fetched = fetch(context, select);
    if (!fetched) return kit_fail(std::move(fetched.error()));
    std::vector<KitRow> rows = std::move(fetched->rows);
    if (select.filter && !fetched->filtered) {
        std::vector<KitRow> kept;
        for (KitRow& row : rows) {
            auto keep = eval_expr(*select.filter, row.values, context);
            if (!keep) return kit_fail(std::move(keep.error()));
            if (*keep) kept.push_back(std::move(row));
        }
        rows = std::move(kept);
    }
    const Table* table = context.table(select.table);
    for (const OrderBy& term : select.order_by) {
        if (term.expr.kind != ExprKind::ColumnRef) {
            return kit_fail(KitError::validation("unsupported order by: " + expr_text(term.expr)));
        }
        if (table != nullptr && table->column(term.expr.text) == nullptr) {
            return kit_fail(KitError::validation("unknown order column " + term.expr.text));
        }
        const std::string& name = term.expr.text;
        stable_sort_by(rows, term.direction, [&](const KitRow& row) {
            const json::JsonValue* value = row.values.find(name);
            return value ? *value : json::JsonValue(nullptr);
        });
    }
    return apply_offset_limit(std::move(rows), select.limit, select.offset);
}

std::vector<KitRow> project_columns(const Select& select, std::vector<KitRow> rows) {
    const std::vector<std::string> names = column_names(select);
    if (names.empty()) return rows;
    for (KitRow& row : rows) row.values = narrowed(row.values, names);
    return rows;
}

std::vector<KitRow> project_distinct(const Select& select, std::vector<KitRow> rows) {
    rows = project_columns(select, std::move(rows));
    std::unordered_set<std::string> seen;
    std::vector<KitRow> kept;
    for (KitRow& row : rows) {
        if (seen.insert(json::to_json_string(json::JsonValue(row.values))).second) kept.push_back(std::move(row));
    }
    return kept;
}

}  // namespace rerazuder::kit
