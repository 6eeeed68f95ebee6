#pragma once

// One kit select over a table or a named row set: fetch (through index
// conditions where the filter translates), filter, order, cut the window.
// Each order term re-sorts the whole result stably, so the last term is the
// most significant.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit/src/query/query_context.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// A common table expression: its rows become the named row set `name`.
struct NamedSelect {
    std::string name;
    Select select;
};

[[nodiscard]] KitResult<std::vector<KitRow>> execute_select(const QueryContext& context, const Select& select);

// Narrowed to the select's Column list (whole rows when it has none), then
// rows whose compact JSON text repeats an earlier kept row's dropped.
std::vector<KitRow> project_distinct(const Select& select, std::vector<KitRow> rows);

// Narrowed to the select's Column list, each listed name once at its first
// place (null where the row lacks it); whole rows when it has none.
std::vector<KitRow> project_columns(const Select& select, std::vector<KitRow> rows);

template <class T>
std::vector<T> apply_offset_limit(std::vector<T> rows, std::optional<uint64_t> limit, std::optional<uint64_t> offset) {
    if (!limit && offset.value_or(0) == 0) return rows;
    const uint64_t n = rows.size();
    const uint64_t start = std::min<uint64_t>(n, offset.value_or(0));
    const uint64_t end = limit ? start + std::min<uint64_t>(*limit, n - start) : n;
    return std::vector<T>(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(start)),
                          std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
}

// The stable sort behind every order term: by the value `key` reads, in
// sort_order, reversed for Desc.
template <class T, class Key>
void stable_sort_by(std::vector<T>& rows, OrderDirection direction, Key&& key);

}  // namespace rerazuder::kit

#include "kit/src/query/expr_eval.h"

namespace rerazuder::kit {

template <class T, class Key>
void stable_sort_by(std::vector<T>& rows, OrderDirection direction, Key&& key) {
    // The keys are read once, so a sort costs no row lookups per comparison.
    std::vector<std::pair<platform::json::JsonValue, std::size_t>> keyed;
    keyed.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) keyed.emplace_back(key(rows[i]), i);
    const bool desc = direction == OrderDirection::Desc;
    std::stable_sort(keyed.begin(), keyed.end(), [desc](const auto& a, const auto& b) {
        const int order = sort_order(a.first, b.first);
        return desc ? order > 0 : order < 0;
    });
    std::vector<T> sorted;
    sorted.reserve(rows.size());
    for (auto& [value, index] : keyed) sorted.push_back(std::move(rows[index]));
    rows = std::move(sorted);
}

}  // namespace rerazuder::kit
