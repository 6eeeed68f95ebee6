#include "kit/src/query/aggregate_execution.h"

#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "kit/src/query/expr_eval.h"
#include "kit/src/query/filter_translation.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

struct Group {
    std::vector<json::JsonValue> values;
    std::vector<const json::JsonObject*> rows;
};

KitResult<std::vector<KitRow>> load_rows(const QueryContext& context, const AggregateQuery& query) {
    if (context.source == nullptr) return kit_fail(KitError::validation("query has no row source"));
    std::vector<core::QueryCondition> conditions;
    bool exact = false;
    if (query.filter) {
        if (const Table* table = context.table(query.table)) exact = translate_filter(*table, *query.filter, conditions);
    }
    auto rows = context.source->rows(query.table, conditions);
    if (!rows) return rows;
    if (!query.filter || (exact && !conditions.empty())) return rows;
    std::vector<KitRow> kept;
    for (KitRow& row : *rows) {
        auto keep = eval_expr(*query.filter, row.values, context);
        if (!keep) return kit_fail(std::move(keep.error()));
        if (*keep) kept.push_back(std::move(row));
    }
    return kept;
}

const json::JsonValue* present(const json::JsonObject& row, const std::string& column) {
    const json::JsonValue* value = row.find(column);
    return value == nullptr || value->is_null() ? nullptr : value;
}

json::JsonValue number_or_null(double v) { return std::isfinite(v) ? json::JsonValue(v) : json::JsonValue(nullptr); }

int64_t saturating_i64(double v) {
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

json::JsonValue sum_or_avg(const Aggregate& term, const Group& group) {
    std::vector<json::JsonValue> candidates;
    if (term.distinct) {
        candidates = distinct_column_values(group.rows, *term.column);
    } else {
        for (const json::JsonObject* row : group.rows) {
            if (const json::JsonValue* value = present(*row, *term.column)) candidates.push_back(*value);
        }
    }
    bool integers = true;
    double sum = -0.0;
    uint64_t n = 0;
    for (const json::JsonValue& value : candidates) {
        const json::JsonNumber* number = value.as_number();
        if (number == nullptr || !number->is_integer() || !number->as_i64()) integers = false;
        if (number == nullptr) continue;
        sum += number->as_f64();
        ++n;
    }
    if (n == 0) return json::JsonValue(nullptr);
    if (term.func == AggregateFunc::Avg) return number_or_null(sum / static_cast<double>(n));
    if (integers) return json::JsonValue(saturating_i64(sum));
    return number_or_null(sum);
}

json::JsonValue min_or_max(const Aggregate& term, const Group& group) {
    const json::JsonValue* best = nullptr;
    const ValueOrder wanted = term.func == AggregateFunc::Min ? ValueOrder::Less : ValueOrder::Greater;
    for (const json::JsonObject* row : group.rows) {
        const json::JsonValue* value = present(*row, *term.column);
        if (value == nullptr) continue;
        if (best == nullptr || compare_json_values(*value, *best) == wanted) best = value;
    }
    return best ? *best : json::JsonValue(nullptr);
}

KitResult<json::JsonValue> compute(const Aggregate& term, const Group& group) {
    if (!term.column) {
        if (term.func == AggregateFunc::Count) return json::JsonValue(static_cast<uint64_t>(group.rows.size()));
        return kit_fail(KitError::validation(
            fmt::format("aggregate {} requires a column", aggregate_func_message_name(term.func))));
    }
    switch (term.func) {
        case AggregateFunc::Count: {
            if (term.distinct) {
                return json::JsonValue(static_cast<uint64_t>(distinct_column_values(group.rows, *term.column).size()));
            }
            uint64_t n = 0;
            for (const json::JsonObject* row : group.rows) n += present(*row, *term.column) ? 1 : 0;
            return json::JsonValue(n);
        }
        case AggregateFunc::Sum:
        case AggregateFunc::Avg: return sum_or_avg(term, group);
        case AggregateFunc::Min:
        case AggregateFunc::Max: return min_or_max(term, group);
    }
    return json::JsonValue(nullptr);
}

std::vector<Group> group_rows(const std::vector<KitRow>& rows, const std::vector<std::string>& group_by) {
    std::vector<Group> groups;
    if (group_by.empty()) {
        groups.emplace_back();
        groups.back().rows.reserve(rows.size());
        for (const KitRow& row : rows) groups.back().rows.push_back(&row.values);
        return groups;
    }
    // The group's text is its values' compact texts joined by commas: equal
    // exactly when the compact text of the value array is.
    std::unordered_map<std::string, std::size_t> index;
    std::string key;
    for (const KitRow& row : rows) {
        key.clear();
        for (std::size_t k = 0; k < group_by.size(); ++k) {
            if (k) key += ',';
            const json::JsonValue* value = row.values.find(group_by[k]);
            if (value == nullptr) {
                key += "null";
            } else {
                json::write_json(key, *value);
            }
        }
        auto [at, added] = index.try_emplace(key, groups.size());
        if (added) {
            Group group;
            group.values.reserve(group_by.size());
            for (const std::string& column : group_by) {
                const json::JsonValue* value = row.values.find(column);
                group.values.push_back(value ? *value : json::JsonValue(nullptr));
            }
            groups.push_back(std::move(group));
        }
        groups[at->second].rows.push_back(&row.values);
    }
    return groups;
}

}  // namespace

std::string_view aggregate_func_message_name(AggregateFunc func) {
    static constexpr std::array<std::string_view, 5> names = {"Count", "Sum", "Min", "Max", "Avg"};
    return names[static_cast<std::size_t>(func)];
}

KitResult<std::vector<json::JsonObject>> execute_aggregate(const QueryContext& context, const AggregateQuery& query) {
    auto rows = load_rows(context, query);
    if (!rows) return kit_fail(std::move(rows.error()));
    const std::vector<Group> groups = group_rows(*rows, query.group_by);
    std::vector<json::JsonObject> out;
    out.reserve(groups.size());
    for (const Group& group : groups) {
        json::JsonObject row;
        for (std::size_t i = 0; i < query.group_by.size(); ++i) row.insert(query.group_by[i], group.values[i]);
        for (const Aggregate& term : query.aggregates) {
            auto value = compute(term, group);
            if (!value) return kit_fail(std::move(value.error()));
            row.insert(term.alias, std::move(*value));
        }
        if (query.having) {
            auto keep = eval_expr(*query.having, row, context);
            if (!keep) return kit_fail(std::move(keep.error()));
            if (!*keep) continue;
        }
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace rerazuder::kit
