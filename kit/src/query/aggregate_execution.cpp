#include "kit/src/query/aggregate_execution.h"

#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "kit/src/query/expr_eval.h"
#include "kit/src/query/filter_translation.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// row.find(name), tried first at the position the name held in the row
// before: the rows of one read share their layout. Keys are unique, so the
// member found there is the one find gives.
const json::JsonValue* find_member(const json::JsonObject& row, const std::string& name, std::size_t& hint) {
    const std::vector<json::JsonMember>& members = row.members();
    if (hint < members.size() && members[hint].key == name) return &members[hint].value;
    if (members.size() > 16) return row.find(name);
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].key == name) {
            hint = i;
            return &members[i].value;
        }
    }
    return nullptr;
}

const json::JsonValue* present(const json::JsonObject& row, const std::string& column, std::size_t& hint) {
    const json::JsonValue* value = find_member(row, column, hint);
    return value == nullptr || value->is_null() ? nullptr : value;
}

json::JsonValue number_or_null(double v) { return std::isfinite(v) ? json::JsonValue(v) : json::JsonValue(nullptr); }

int64_t saturating_i64(double v) {
    if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// One term's running state over one group's rows, taken in row order: what
// the term's answer needs, so no group keeps its rows.
struct TermState {
    uint64_t present = 0;
    // Sum and Avg over the values taken (each distinct one once for a
    // distinct term): whether all were integers, their sum as the doubles
    // add up in row order, and how many were numbers.
    bool integers = true;
    double sum = -0.0;
    uint64_t numbers = 0;
    // Min and Max: the first value no later value beat.
    std::optional<json::JsonValue> best;
    // Distinct terms: the compact texts of the non-null values taken.
    std::unordered_set<std::string> seen;
};

// What a term keeps across groups: where its column sat in the last row.
struct TermLookup {
    std::size_t hint = 0;
};

struct Group {
    std::vector<json::JsonValue> values;
    uint64_t rows = 0;
    std::vector<TermState> terms;
};

void take_number(TermState& state, const json::JsonValue& value) {
    const json::JsonNumber* number = value.as_number();
    if (number == nullptr || !number->is_integer() || !number->as_i64()) state.integers = false;
    if (number == nullptr) return;
    state.sum += number->as_f64();
    ++state.numbers;
}

void take(const Aggregate& term, TermState& state, const json::JsonObject& row, std::string& text,
          TermLookup& lookup) {
    if (!term.column) return;
    const json::JsonValue* value = present(row, *term.column, lookup.hint);
    if (value == nullptr) return;
    ++state.present;
    if (term.distinct && (term.func == AggregateFunc::Count || term.func == AggregateFunc::Sum ||
                          term.func == AggregateFunc::Avg)) {
        text.clear();
        json::write_json(text, *value);
        if (!state.seen.insert(text).second) return;
        if (term.func != AggregateFunc::Count) take_number(state, *value);
        return;
    }
    switch (term.func) {
        case AggregateFunc::Sum:
        case AggregateFunc::Avg: take_number(state, *value); break;
        case AggregateFunc::Min:
        case AggregateFunc::Max: {
            const ValueOrder wanted = term.func == AggregateFunc::Min ? ValueOrder::Less : ValueOrder::Greater;
            if (!state.best || compare_json_values(*value, *state.best) == wanted) state.best = *value;
            break;
        }
        case AggregateFunc::Count: break;
    }
}

KitResult<json::JsonValue> compute(const Aggregate& term, const Group& group, const TermState& state) {
    if (!term.column) {
        if (term.func == AggregateFunc::Count) return json::JsonValue(group.rows);
        return kit_fail(KitError::validation(
            fmt::format("aggregate {} requires a column", aggregate_func_message_name(term.func))));
    }
    switch (term.func) {
        case AggregateFunc::Count:
            return json::JsonValue(term.distinct ? static_cast<uint64_t>(state.seen.size()) : state.present);
        case AggregateFunc::Sum:
        case AggregateFunc::Avg:
            if (state.numbers == 0) return json::JsonValue(nullptr);
            if (term.func == AggregateFunc::Avg) return number_or_null(state.sum / static_cast<double>(state.numbers));
            if (state.integers) return json::JsonValue(saturating_i64(state.sum));
            return number_or_null(state.sum);
        case AggregateFunc::Min:
        case AggregateFunc::Max: return state.best ? *state.best : json::JsonValue(nullptr);
    }
    return json::JsonValue(nullptr);
}

// The groups of the rows handed to add, in the order their first row came.
class GroupedAggregates {
public:
    explicit GroupedAggregates(const AggregateQuery& query) : query_(query) {
        // Without grouping there is one group, rows or none.
        if (query_.group_by.empty()) add_group(nullptr);
        lookups_.resize(query_.aggregates.size());
    }

    void add(const json::JsonObject& row) {
        Group& group = query_.group_by.empty() ? groups_.front() : group_of(row);
        ++group.rows;
        for (std::size_t t = 0; t < query_.aggregates.size(); ++t) {
            take(query_.aggregates[t], group.terms[t], row, text_, lookups_[t]);
        }
    }

    KitResult<std::vector<json::JsonObject>> finish(const QueryContext& context) const {
        std::vector<json::JsonObject> out;
        out.reserve(groups_.size());
        for (const Group& group : groups_) {
            json::JsonObject row;
            for (std::size_t i = 0; i < query_.group_by.size(); ++i) row.insert(query_.group_by[i], group.values[i]);
            for (std::size_t t = 0; t < query_.aggregates.size(); ++t) {
                auto value = compute(query_.aggregates[t], group, group.terms[t]);
                if (!value) return kit_fail(std::move(value.error()));
                row.insert(query_.aggregates[t].alias, std::move(*value));
            }
            if (query_.having) {
                auto keep = eval_expr(*query_.having, row, context);
                if (!keep) return kit_fail(std::move(keep.error()));
                if (!*keep) continue;
            }
            out.push_back(std::move(row));
        }
        return out;
    }

private:
    // The group's text is its values' compact texts joined by commas: equal
    // exactly when the compact text of the value array is. An integer is
    // the one value whose text is bare digits, so a single integer key is
    // looked up by its number instead, with the same groups.
    Group& group_of(const json::JsonObject& row) {
        if (query_.group_by.size() == 1) {
            const json::JsonValue* value = find_member(row, query_.group_by.front(), group_hint_);
            const json::JsonNumber* number = value ? value->as_number() : nullptr;
            if (number != nullptr && number->is_integer()) {
                const IntegerKey key{number->kind() == json::JsonNumber::Kind::negative_int,
                                     number->kind() == json::JsonNumber::Kind::negative_int
                                         ? static_cast<uint64_t>(number->negative_value())
                                         : number->unsigned_value()};
                auto [at, added] = integer_index_.try_emplace(key, groups_.size());
                if (added) add_group(&row);
                return groups_[at->second];
            }
        }
        key_.clear();
        for (std::size_t k = 0; k < query_.group_by.size(); ++k) {
            if (k) key_ += ',';
            const json::JsonValue* value = row.find(query_.group_by[k]);
            if (value == nullptr) {
                key_ += "null";
            } else {
                json::write_json(key_, *value);
            }
        }
        auto [at, added] = index_.try_emplace(key_, groups_.size());
        if (added) add_group(&row);
        return groups_[at->second];
    }

    void add_group(const json::JsonObject* first) {
        Group group;
        group.terms.resize(query_.aggregates.size());
        if (first != nullptr) {
            group.values.reserve(query_.group_by.size());
            for (const std::string& column : query_.group_by) {
                const json::JsonValue* value = first->find(column);
                group.values.push_back(value ? *value : json::JsonValue(nullptr));
            }
        }
        groups_.push_back(std::move(group));
    }

    struct IntegerKey {
        bool negative = false;
        uint64_t bits = 0;
        bool operator==(const IntegerKey&) const = default;
    };
    struct IntegerKeyHash {
        std::size_t operator()(const IntegerKey& key) const {
            return std::hash<uint64_t>{}(key.bits * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(key.negative));
        }
    };

    const AggregateQuery& query_;
    std::vector<Group> groups_;
    std::unordered_map<std::string, std::size_t> index_;
    std::unordered_map<IntegerKey, std::size_t, IntegerKeyHash> integer_index_;
    std::vector<TermLookup> lookups_;
    std::size_t group_hint_ = 0;
    std::string key_;
    std::string text_;
};

// The columns the request reads of each row: what it groups by, what its
// terms take and what its filter names (its subqueries read tables of
// their own).
std::vector<std::string> needed_columns(const AggregateQuery& query) {
    std::vector<std::string> out = query.group_by;
    for (const Aggregate& term : query.aggregates) {
        if (term.column) out.push_back(*term.column);
    }
    if (query.filter) referenced_columns(*query.filter, out);
    return out;
}

}  // namespace

std::string_view aggregate_func_message_name(AggregateFunc func) {
    static constexpr std::array<std::string_view, 5> names = {"Count", "Sum", "Min", "Max", "Avg"};
    return names[static_cast<std::size_t>(func)];
}

KitResult<std::vector<json::JsonObject>> execute_aggregate(const QueryContext& context, const AggregateQuery& query) {
    if (context.source == nullptr) return kit_fail(KitError::validation("query has no row source"));
    std::vector<core::QueryCondition> conditions;
    bool exact = false;
    if (query.filter) {
        if (const Table* table = context.translatable(query.table)) exact = translate_filter(*table, context.engine_indexes(*table), *query.filter, conditions);
    }
    const bool evaluate = query.filter && !(exact && !conditions.empty());
    GroupedAggregates groups(query);
    const auto add = [&](const json::JsonObject& row) -> KitResult<void> {
        if (evaluate) {
            auto keep = eval_expr(*query.filter, row, context);
            if (!keep) return kit_fail(std::move(keep.error()));
            if (!*keep) return kit_ok();
        }
        groups.add(row);
        return kit_ok();
    };
    // Where no engine condition narrows the rows, every row is read: of
    // just the columns the request needs when the source can read them so.
    if (conditions.empty()) {
        auto narrow = context.source->visit_narrow_rows(query.table, needed_columns(query), add);
        if (!narrow) return kit_fail(std::move(narrow.error()));
        if (*narrow) return groups.finish(context);
    }
    auto rows = context.source->rows(query.table, conditions);
    if (!rows) return kit_fail(std::move(rows.error()));
    for (const KitRow& row : *rows) {
        if (auto added = add(row.values); !added) return kit_fail(std::move(added.error()));
    }
    return groups.finish(context);
}

}  // namespace rerazuder::kit
