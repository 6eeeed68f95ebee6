#include "kit/src/query/column_select.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <string>

#include "kit/src/query/expr_eval.h"
#include "kit/src/query/filter_translation.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

std::atomic<bool> fast_roads{true};

// A window at most this long looks its rows up by key.
constexpr uint64_t kLookedUpRows = 256;

// The index of `name` among the columns, or none.
std::optional<std::size_t> column_index(const std::vector<std::string>& names, const std::string& name) {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
}

// A comparison of a read column with a literal, column first: what the
// filter asks of a cell when told without making it.
struct CellTest {
    std::size_t column = 0;
    ExprKind kind = ExprKind::Eq;
    json::JsonValue value;
};

bool is_comparison(ExprKind kind) {
    switch (kind) {
        case ExprKind::Eq:
        case ExprKind::Ne:
        case ExprKind::Gt:
        case ExprKind::Gte:
        case ExprKind::Lt:
        case ExprKind::Lte: return true;
        default: return false;
    }
}

// The comparison read from the other side: `5 < n` is `n > 5`.
ExprKind mirrored(ExprKind kind) {
    switch (kind) {
        case ExprKind::Gt: return ExprKind::Lt;
        case ExprKind::Gte: return ExprKind::Lte;
        case ExprKind::Lt: return ExprKind::Gt;
        case ExprKind::Lte: return ExprKind::Gte;
        default: return kind;
    }
}

// The filter as tests that must all hold, when it is a comparison of a
// read column with a literal or an `and` of such (at any depth): the
// evaluator compares the two as compare_json_values does, the literal as
// literal_to_json shows it. False for any other filter.
bool cell_tests(const Expr& filter, const std::vector<std::string>& names, std::vector<CellTest>& out) {
    if (filter.kind == ExprKind::And) {
        return std::all_of(filter.operands.begin(), filter.operands.end(),
                           [&](const Expr& item) { return cell_tests(item, names, out); });
    }
    if (!is_comparison(filter.kind) || filter.operands.size() != 2) return false;
    const Expr& a = filter.operands[0];
    const Expr& b = filter.operands[1];
    const bool column_first = a.kind == ExprKind::ColumnRef && b.kind == ExprKind::Literal;
    if (!column_first && !(b.kind == ExprKind::ColumnRef && a.kind == ExprKind::Literal)) return false;
    const Expr& column = column_first ? a : b;
    const auto index = column_index(names, column.text);
    if (!index) return false;
    out.push_back(CellTest{*index, column_first ? filter.kind : mirrored(filter.kind),
                           literal_to_json(column_first ? b.literal : a.literal)});
    return true;
}

// The filter's equalities of a text column with a string, when the filter
// is tests that must all hold: a column read leaves out, before gathering
// their other cells, rows whose text differs, which the filter would drop.
std::vector<core::TextCellEquals> text_equalities(const Table& table, const Expr& filter) {
    std::vector<std::string> names;
    names.reserve(table.columns.size());
    for (const Column& column : table.columns) names.push_back(column.name);
    std::vector<CellTest> tests;
    std::vector<core::TextCellEquals> out;
    if (!cell_tests(filter, names, tests)) return out;
    for (const CellTest& test : tests) {
        const Column& column = table.columns[test.column];
        const std::string* text = test.value.as_string();
        if (test.kind != ExprKind::Eq || text == nullptr || column.storage_type != StorageType::Text) continue;
        out.push_back(core::TextCellEquals{static_cast<uint16_t>(column.id), *text});
    }
    return out;
}

// Whether the row passes every test, told on its cells in place; none when
// a cell must be made first (the row is then evaluated whole).
std::optional<bool> passes(const std::vector<CellTest>& tests, const ColumnRows& rows, std::size_t row) {
    for (const CellTest& test : tests) {
        const std::optional<ValueOrder> order = rows.order_against(test.column, row, test.value);
        if (!order) return std::nullopt;
        if (!comparison_holds(test.kind, *order)) return false;
    }
    return true;
}

// The positions of the rows the filter keeps, ascending (all rows without
// one). The filter sees an object of the table columns it names, as a
// whole row would show them.
KitResult<std::vector<std::size_t>> kept_positions(const QueryContext& context, const Select& select,
                                                   const ColumnRows& rows) {
    std::vector<std::size_t> kept;
    if (!select.filter) {
        kept.resize(rows.size());
        std::iota(kept.begin(), kept.end(), std::size_t{0});
        return kept;
    }
    std::vector<CellTest> tests;
    const bool tested = cell_tests(*select.filter, rows.names(), tests);
    // Tests told over a whole column at once leave the rest to each row; a
    // row any test fails is dropped, as the filter drops it.
    std::vector<uint8_t> told;
    if (tested) {
        std::vector<CellTest> by_row;
        std::vector<uint8_t> holds;
        for (CellTest& test : tests) {
            if (!rows.compare_all(test.column, test.kind, test.value, holds)) {
                by_row.push_back(std::move(test));
                continue;
            }
            if (told.empty()) {
                told = std::move(holds);
            } else {
                for (std::size_t row = 0; row < told.size(); ++row) told[row] &= holds[row];
            }
            holds.clear();
        }
        tests = std::move(by_row);
    }
    std::vector<std::string> named;
    referenced_columns(*select.filter, named);
    std::vector<std::size_t> columns;
    json::JsonObject narrow;
    for (const std::string& name : named) {
        const auto index = column_index(rows.names(), name);
        if (!index || std::find(columns.begin(), columns.end(), *index) != columns.end()) continue;
        columns.push_back(*index);
        narrow.insert(name, json::JsonValue(nullptr));
    }
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (tested) {
            if (!told.empty() && told[row] == 0) continue;
            if (const std::optional<bool> pass = passes(tests, rows, row)) {
                if (*pass) kept.push_back(row);
                continue;
            }
        }
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (auto cell = rows.cell(columns[k], row, narrow.value_at(k)); !cell) return kit_fail(std::move(cell.error()));
        }
        auto keep = eval_expr(*select.filter, narrow, context);
        if (!keep) return kit_fail(std::move(keep.error()));
        if (*keep) kept.push_back(row);
    }
    return kept;
}

// The first `end` of the kept positions in the select's order (the order
// ordered_window gives), with a heap of `end` rows: only those rows' keys
// are made, every other row's cells are compared where they lie.
KitResult<std::vector<std::size_t>> top_of(const Select& select, const std::vector<std::size_t>& order_columns,
                                           const ColumnRows& rows, const std::vector<std::size_t>& kept,
                                           std::size_t end) {
    struct Entry {
        std::size_t place;
        std::vector<json::JsonValue> keys;
    };
    const auto direction = [&](std::size_t t, int order) {
        return select.order_by[t].direction == OrderDirection::Desc ? -order : order;
    };
    const auto before = [&](const Entry& a, const Entry& b) {
        for (std::size_t t = order_columns.size(); t-- > 0;) {
            const int order = direction(t, sort_order(a.keys[t], b.keys[t]));
            if (order != 0) return order < 0;
        }
        return a.place < b.place;
    };
    const auto keys_of = [&](std::size_t place) -> KitResult<std::vector<json::JsonValue>> {
        std::vector<json::JsonValue> keys(order_columns.size());
        for (std::size_t t = 0; t < order_columns.size(); ++t) {
            if (auto cell = rows.cell(order_columns[t], kept[place], keys[t]); !cell) return kit_fail(std::move(cell.error()));
        }
        return keys;
    };
    // Whether the row at `place`, later than the heap's last, comes before it.
    const auto beats = [&](std::size_t place, const Entry& last) -> KitResult<bool> {
        for (std::size_t t = order_columns.size(); t-- > 0;) {
            std::optional<int> order = rows.sort_against(order_columns[t], kept[place], last.keys[t]);
            if (!order) {
                json::JsonValue cell(nullptr);
                if (auto made = rows.cell(order_columns[t], kept[place], cell); !made) {
                    return kit_fail(std::move(made.error()));
                }
                order = sort_order(cell, last.keys[t]);
            }
            if (const int directed = direction(t, *order); directed != 0) return directed < 0;
        }
        return false;
    };
    std::vector<Entry> heap;
    heap.reserve(end);
    for (std::size_t place = 0; place < kept.size(); ++place) {
        if (heap.size() == end) {
            auto beaten = beats(place, heap.front());
            if (!beaten) return kit_fail(std::move(beaten.error()));
            if (!*beaten) continue;
            std::pop_heap(heap.begin(), heap.end(), before);
            heap.pop_back();
        }
        auto keys = keys_of(place);
        if (!keys) return kit_fail(std::move(keys.error()));
        heap.push_back(Entry{place, std::move(*keys)});
        std::push_heap(heap.begin(), heap.end(), before);
    }
    std::sort_heap(heap.begin(), heap.end(), before);
    std::vector<std::size_t> places;
    places.reserve(heap.size());
    for (const Entry& entry : heap) places.push_back(entry.place);
    return places;
}

// The kept positions in the select's order, cut to its window: the order
// terms' stable sorts in turn (the last the most significant) are one sort
// by the terms from the last, ties by position; with a limit only the
// window's end is sorted into place.
KitResult<std::vector<std::size_t>> ordered_window(const Select& select, const std::vector<std::size_t>& order_columns,
                                                   const ColumnRows& rows, std::vector<std::size_t> kept) {
    const uint64_t offset = select.offset.value_or(0);
    const std::size_t n = kept.size();
    const std::size_t start = static_cast<std::size_t>(std::min<uint64_t>(n, offset));
    const std::size_t end =
        select.limit ? start + static_cast<std::size_t>(std::min<uint64_t>(*select.limit, n - start)) : n;
    if (!order_columns.empty() && end > start && end < n && end <= kLookedUpRows) {
        auto top = top_of(select, order_columns, rows, kept, end);
        if (!top) return kit_fail(std::move(top.error()));
        std::vector<std::size_t> window;
        window.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) window.push_back(kept[(*top)[i]]);
        return window;
    }
    if (!order_columns.empty() && end > start) {
        // Keys of the kept rows only, one vector a term, by place in `kept`.
        std::vector<std::vector<json::JsonValue>> keys(order_columns.size(), std::vector<json::JsonValue>(n));
        for (std::size_t t = 0; t < order_columns.size(); ++t) {
            for (std::size_t i = 0; i < n; ++i) {
                if (auto cell = rows.cell(order_columns[t], kept[i], keys[t][i]); !cell) {
                    return kit_fail(std::move(cell.error()));
                }
            }
        }
        std::vector<std::size_t> places(n);
        std::iota(places.begin(), places.end(), std::size_t{0});
        const auto before = [&](std::size_t a, std::size_t b) {
            for (std::size_t t = order_columns.size(); t-- > 0;) {
                const int order = sort_order(keys[t][a], keys[t][b]);
                if (order == 0) continue;
                return select.order_by[t].direction == OrderDirection::Desc ? order > 0 : order < 0;
            }
            return a < b;
        };
        if (end < n) {
            std::partial_sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(end), places.end(), before);
        } else {
            std::sort(places.begin(), places.end(), before);
        }
        std::vector<std::size_t> window;
        window.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) window.push_back(kept[places[i]]);
        return window;
    }
    return std::vector<std::size_t>(kept.begin() + static_cast<std::ptrdiff_t>(start),
                                    kept.begin() + static_cast<std::ptrdiff_t>(end));
}

// Whether the filter names rows the engine finds through its key order or
// an index (a key, a key range, an indexed value): the conditioned read then
// touches those rows alone, where a column read passes every row. The
// filter's conditions go to `served` only then, translated once.
bool served_by_engine_index(const QueryContext& context, const Table& table, const Expr& filter,
                            std::vector<core::QueryCondition>& served) {
    const Table* translatable = context.translatable(table.name);
    if (translatable == nullptr || table.primary_key.size() != 1) return false;
    std::vector<core::QueryCondition> conditions;
    translate_filter(*translatable, context.engine_indexes(*translatable), filter, conditions);
    const Column* key = table.column(table.primary_key.front());
    const auto on_key = [&](uint16_t id) { return key != nullptr && static_cast<uint16_t>(key->id) == id; };
    const bool by_index = std::any_of(conditions.begin(), conditions.end(), [&](const core::QueryCondition& condition) {
        using Q = core::QueryCondition;
        return std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, Q::Pk>) return true;
                else if constexpr (std::is_same_v<C, Q::Range>) return on_key(c.column_id);
                else if constexpr (std::is_same_v<C, Q::BitmapEq> || std::is_same_v<C, Q::BitmapIn>) return true;
                else return false;
            },
            condition.condition);
    });
    if (by_index) served = std::move(conditions);
    return by_index;
}

}  // namespace

bool fast_roads_enabled() { return fast_roads.load(std::memory_order_relaxed); }

void set_fast_roads_enabled(bool enabled) { fast_roads.store(enabled, std::memory_order_relaxed); }

KitResult<std::optional<std::vector<KitRow>>> select_by_columns(const QueryContext& context, const Select& select) {
    using Out = std::optional<std::vector<KitRow>>;
    std::optional<std::vector<KitRow>> answer;
    auto visited = visit_selected_by_columns(context, select, [&](const ColumnRows& rows,
                                                                 const std::vector<std::size_t>& window)
                                                                 -> KitResult<void> {
        std::vector<KitRow> out;
        out.reserve(window.size());
        for (const std::size_t row : window) {
            auto built = rows.row(row);
            if (!built) return kit_fail(std::move(built.error()));
            out.push_back(std::move(*built));
        }
        answer = std::move(out);
        return kit_ok();
    });
    if (!visited) return kit_fail(std::move(visited.error()));
    if (!*visited) return Out();
    return answer;
}

KitResult<bool> visit_selected_by_columns(const QueryContext& context, const Select& select,
                                          const SelectedRowsVisitor& visit) {
    if (!fast_roads_enabled() || context.keeps_row_ids || context.source == nullptr ||
        context.named(select.table) != nullptr) {
        return false;
    }
    const Table* table = context.table(select.table);
    if (table == nullptr || (!select.filter && !select.limit)) return false;
    // Without a window every matching row is read either way: the
    // conditioned read then reads those alone, as columns where the engine
    // reads them so, else as rows.
    std::vector<core::QueryCondition> conditions;
    if (select.filter && !select.limit) (void)served_by_engine_index(context, *table, *select.filter, conditions);
    // An order the plain road refuses is refused there.
    for (const OrderBy& term : select.order_by) {
        if (term.expr.kind != ExprKind::ColumnRef || table->column(term.expr.text) == nullptr) return false;
    }
    // A short window reads the columns the filter and the order name and
    // looks its rows up by key; a long one reads every column.
    std::vector<std::string> columns;
    if (select.limit && select.offset.value_or(0) + *select.limit <= kLookedUpRows) {
        if (select.filter) referenced_columns(*select.filter, columns);
        for (const OrderBy& term : select.order_by) columns.push_back(term.expr.text);
        std::erase_if(columns, [&](const std::string& name) { return table->column(name) == nullptr; });
        if (columns.empty() && !table->columns.empty()) columns.push_back(table->columns.front().name);
    }
    std::vector<core::TextCellEquals> leave_out;
    if (select.filter && conditions.empty()) leave_out = text_equalities(*table, *select.filter);
    bool answered = false;
    auto visited = context.source->visit_column_rows(select.table, columns, conditions, leave_out,
                                                     [&](const ColumnRows& rows) -> KitResult<void> {
        std::vector<std::size_t> order_columns;
        for (const OrderBy& term : select.order_by) {
            const auto index = column_index(rows.names(), term.expr.text);
            if (!index) return kit_ok();
            order_columns.push_back(*index);
        }
        auto kept = kept_positions(context, select, rows);
        if (!kept) return kit_fail(std::move(kept.error()));
        auto window = ordered_window(select, order_columns, rows, std::move(*kept));
        if (!window) return kit_fail(std::move(window.error()));
        answered = true;
        return visit(rows, *window);
    });
    if (!visited) return kit_fail(std::move(visited.error()));
    return *visited && answered;
}

}  // namespace rerazuder::kit
