/*
 * Reads a scan's ORDER BY key columns into comparable cells and returns the row positions in
 * sorted order. Rows are first numbered in scan order, and later steps work on those numbers,
 * which also settle ties. Keys equal on every row are dropped; a single remaining key of uniform
 * numbers is sorted by value directly, while other cases go through a comparator over all
 * remaining keys. A cell that cannot be compared makes the whole result nullopt rather than a
 * partial order.
 */
#include "query/src/sqlite/ordered_rows.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>

namespace rerazuder::query {

namespace {

using arrow::TypeCode;

// A cell as SQLite compares it: its storage class, then its value.
struct SortCell {
    // The enumerators stand in sort order: compare() ranks cells of different kinds by these
    // values, so moving one changes the order of rows.
    enum Class : std::uint8_t { Null, Number, Text, Blob };
    Class kind = Null;
    bool integer = false;
    std::int64_t i = 0;
    double d = 0;
    // A view, not a copy: the batches must outlive the cells.
    std::string_view bytes;
};

int compare_numbers(const SortCell& a, const SortCell& b) {
    if (a.integer && b.integer) return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    // With a 64-bit mantissa, as on x86 Linux, long double holds every int64 exactly:
    // 9007199254740993 then sorts above the real 9007199254740992.0, where a cast to double would
    // make them tie.
    const long double x = a.integer ? static_cast<long double>(a.i) : a.d;
    const long double y = b.integer ? static_cast<long double>(b.i) : b.d;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int compare(const SortCell& a, const SortCell& b) {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    switch (a.kind) {
        case SortCell::Null: return 0;
        case SortCell::Number: return compare_numbers(a, b);
        case SortCell::Text:
        case SortCell::Blob: {
            // Characters compare as unsigned bytes, and a prefix sorts first: "ab" before "abc".
            const int c = a.bytes.compare(b.bytes);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
    }
    return 0;
}

// The cell of `row` as SQLite receives it; nothing for a type this order
// does not compare.
std::optional<SortCell> sort_cell(const arrow::Array& column, std::size_t row) {
    SortCell cell;
    // NULL is settled before a value is read. NaN leaves here as well, so the numeric comparisons
    // below get no value that is unordered against the others.
    if (crosses_as_null(column, row)) return cell;
    switch (column.type().code()) {
        case TypeCode::Float32:
        case TypeCode::Float64:
            cell.kind = SortCell::Number;
            cell.d = column.type().code() == TypeCode::Float32 ? column.values<float>()[row] : column.values<double>()[row];
            return cell;
        case TypeCode::Utf8:
            cell.kind = SortCell::Text;
            cell.bytes = column.text(row);
            return cell;
        case TypeCode::Binary: {
            const auto bytes = column.binary(row);
            cell.kind = SortCell::Blob;
            cell.bytes = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return cell;
        }
        default: break;
    }
    // The remaining types either yield an integer or make ordered_positions give up.
    const std::optional<std::int64_t> value = integer_cell(column, row);
    if (!value) return std::nullopt;
    cell.kind = SortCell::Number;
    cell.integer = true;
    cell.i = *value;
    return cell;
}

// Sorts `order` so that its first `placed` places hold its first entries by
// `before`, in that order.
template <class Entry, class Before>
void place_first(std::vector<Entry>& order, std::size_t placed, const Before& before) {
    // With fewer places than entries, the tail is left in no particular order, so callers may rely
    // only on the first `placed`. Neither sort is stable, hence `before` must break ties itself.
    if (placed < order.size()) {
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(placed), order.end(), before);
    } else {
        std::sort(order.begin(), order.end(), before);
    }
}

// Row places ordered by one key whose cells are all numbers of one kind:
// the values sorted beside their places, without a comparison per class.
template <class T>
std::vector<std::uint32_t> sorted_by_number(const std::vector<SortCell>& cells, T SortCell::*value, bool descending,
                                            std::size_t placed) {
    std::vector<std::pair<T, std::uint32_t>> keyed;
    keyed.reserve(cells.size());
    for (std::uint32_t at = 0; at < cells.size(); ++at) keyed.emplace_back(cells[at].*value, at);
    const auto before = [descending](const std::pair<T, std::uint32_t>& a, const std::pair<T, std::uint32_t>& b) {
        // Only the value follows the direction; equal values stay in scan order. Descending, the
        // values 5, 9, 5 give the places 1, 0, 2.
        if (a.first != b.first) return descending ? a.first > b.first : a.first < b.first;
        return a.second < b.second;
    };
    place_first(keyed, placed, before);
    std::vector<std::uint32_t> order;
    order.reserve(keyed.size());
    for (const auto& entry : keyed) order.push_back(entry.second);
    return order;
}

}  // namespace

bool orderable_type(TypeCode code) {
    switch (code) {
        case TypeCode::Null:
        case TypeCode::Float32:
        case TypeCode::Float64:
        case TypeCode::Utf8:
        case TypeCode::Binary: return true;
        default: return LookupIndex::integer_keyed(code);
    }
}

bool crosses_as_null(const arrow::Array& column, std::size_t row) {
    if (column.is_null(row)) return true;
    switch (column.type().code()) {
        case TypeCode::Null: return true;
        case TypeCode::Float32: return std::isnan(column.values<float>()[row]);
        case TypeCode::Float64: return std::isnan(column.values<double>()[row]);
        default: return false;
    }
}

std::optional<std::vector<LookupIndex::Position>> ordered_positions(const LookupIndex::Batches& batches,
                                                                    const std::vector<OrderKey>& keys,
                                                                    std::optional<std::uint64_t> keep) {
    std::vector<LookupIndex::Position> positions;
    for (std::uint32_t b = 0; b < batches.size(); ++b) {
        for (std::uint32_t r = 0; r < batches[b]->num_rows(); ++r) positions.push_back(LookupIndex::Position{b, r});
    }
    const std::size_t rows = positions.size();
    // Each key's cells, by the row's place in scan order.
    std::vector<std::vector<SortCell>> cells(keys.size(), std::vector<SortCell>(rows));
    for (std::size_t k = 0; k < keys.size(); ++k) {
        for (std::size_t at = 0; keys[k].column >= 0 && at < rows; ++at) {
            const auto [b, r] = positions[at];
            const arrow::Array& column = *batches[b]->column(static_cast<std::size_t>(keys[k].column));
            // The type is checked per row, so a scan without rows gives an empty list whatever its
            // key types.
            if (!orderable_type(column.type().code())) return std::nullopt;
            if (keys[k].null_flag) {
                // The flag is a plain integer: ascending, rows with a value (0) come before NULL
                // rows (1).
                cells[k][at].kind = SortCell::Number;
                cells[k][at].integer = true;
                cells[k][at].i = crosses_as_null(column, r) ? 1 : 0;
                continue;
            }
            auto cell = sort_cell(column, r);
            if (!cell) return std::nullopt;
            cells[k][at] = *cell;
        }
        if (keys[k].column < 0 && keys[k].null_flag) {
            for (SortCell& cell : cells[k]) cell = SortCell{SortCell::Number, true, 1, 0, {}};
        }
    }
    // A key equal on every row (a NULL flag of a column without NULLs)
    // orders nothing.
    std::vector<std::size_t> deciding;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        // Without rows the predicate is not called, so front() is not reached on an empty vector.
        const bool constant = std::all_of(cells[k].begin(), cells[k].end(),
                                          [&](const SortCell& cell) { return compare(cell, cells[k].front()) == 0; });
        if (!constant) deciding.push_back(k);
    }
    // Keeping 3 of 10 rows places 3; no count, or one of at least 10, places all 10.
    const std::size_t placed = keep && *keep < rows ? static_cast<std::size_t>(*keep) : rows;
    std::vector<std::uint32_t> order;
    if (deciding.size() == 1) {
        const std::size_t k = deciding.front();
        // One NULL, or integers mixed with reals, fails both tests, because neither `i` nor `d`
        // alone would then represent every cell.
        const bool integers = std::all_of(cells[k].begin(), cells[k].end(), [](const SortCell& cell) {
            return cell.kind == SortCell::Number && cell.integer;
        });
        const bool reals = std::all_of(cells[k].begin(), cells[k].end(), [](const SortCell& cell) {
            return cell.kind == SortCell::Number && !cell.integer;
        });
        if (integers) order = sorted_by_number(cells[k], &SortCell::i, keys[k].descending, placed);
        if (reals) order = sorted_by_number(cells[k], &SortCell::d, keys[k].descending, placed);
    }
    // The number path returns an entry for every row even when `placed` is 0, so an empty order
    // means it did not run. With no deciding key, the comparator below leaves scan order.
    if (order.empty() && rows > 0) {
        order.resize(rows);
        std::iota(order.begin(), order.end(), std::uint32_t{0});
        // A total order: equal keys fall back on scan order.
        const auto before = [&](std::uint32_t a, std::uint32_t b) {
            for (const std::size_t k : deciding) {
                const int c = compare(cells[k][a], cells[k][b]);
                // The first key that differs decides. Descending reverses the storage classes too,
                // so NULLs come last.
                if (c != 0) return keys[k].descending ? c > 0 : c < 0;
            }
            return a < b;
        };
        place_first(order, placed, before);
    }
    std::vector<LookupIndex::Position> out;
    out.reserve(placed);
    // Entries past `placed` may be unsorted and are not read.
    for (std::size_t i = 0; i < placed; ++i) out.push_back(positions[order[i]]);
    return out;
}

}  // namespace rerazuder::query
