#include "core/src/sorted_run/search/query_condition.h"

#include <algorithm>
#include <cmath>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

const Value* cell_of(const ColumnMap& cells, uint16_t column_id) {
    auto it = cells.find(column_id);
    return it == cells.end() ? nullptr : &it->second;
}

bool key_equals(const ColumnMap& cells, uint16_t column_id, const KeyBytes& key) {
    const Value* cell = cell_of(cells, column_id);
    return cell != nullptr && value_key_bytes(*cell) == key;
}

// An empty pattern never matches, not even an empty value.
bool contains_bytes(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& pattern) {
    if (pattern.empty() || pattern.size() > haystack.size()) return false;
    return std::search(haystack.begin(), haystack.end(), pattern.begin(), pattern.end()) != haystack.end();
}

const std::vector<uint8_t>* bytes_cell(const ColumnMap& cells, uint16_t column_id) {
    const Value* cell = cell_of(cells, column_id);
    if (cell == nullptr || cell->kind() != ValueKind::Bytes) return nullptr;
    return &cell->as_bytes();
}

}  // namespace

bool QueryCondition::matches_row(const ColumnMap& cells, const Schema& schema) const {
    using Q = QueryCondition;
    return std::visit(
        platform::Overloaded{
            [&](const Q::Pk& c) {
                const ColumnDef* pk = schema.primary_key_column();
                return pk != nullptr && key_equals(cells, pk->id, c.value);
            },
            [&](const Q::BitmapEq& c) { return key_equals(cells, c.column_id, c.value); },
            [&](const Q::BitmapIn& c) {
                const Value* cell = cell_of(cells, c.column_id);
                if (cell == nullptr) return false;
                const KeyBytes key = value_key_bytes(*cell);
                return std::find(c.values.begin(), c.values.end(), key) != c.values.end();
            },
            [&](const Q::BytesPrefix& c) {
                const Value* cell = cell_of(cells, c.column_id);
                if (cell == nullptr) return false;
                const KeyBytes key = value_key_bytes(*cell);
                return key.size() >= c.prefix.size() && std::equal(c.prefix.begin(), c.prefix.end(), key.begin());
            },
            [&](const Q::FmContains& c) {
                const auto* bytes = bytes_cell(cells, c.column_id);
                return bytes != nullptr && contains_bytes(*bytes, c.pattern);
            },
            [&](const Q::FmContainsAll& c) {
                const auto* bytes = bytes_cell(cells, c.column_id);
                if (bytes == nullptr) return false;
                return std::all_of(c.patterns.begin(), c.patterns.end(),
                                   [&](const auto& pattern) { return contains_bytes(*bytes, pattern); });
            },
            [&](const Q::Range& c) { return c.holds(cells); },
            [&](const Q::RangeF64& c) {
                const Value* cell = cell_of(cells, c.column_id);
                if (cell == nullptr || cell->kind() != ValueKind::Float64) return false;
                const double v = cell->as_float64();
                if (std::isnan(v)) return false;
                const bool above = c.lo_inclusive ? v >= c.lo : v > c.lo;
                const bool below = c.hi_inclusive ? v <= c.hi : v < c.hi;
                return above && below;
            },
            [&](const Q::IsNull& c) {
                const Value* cell = cell_of(cells, c.column_id);
                return cell == nullptr || cell->is_null();
            },
            [&](const Q::IsNotNull& c) {
                const Value* cell = cell_of(cells, c.column_id);
                return cell != nullptr && !cell->is_null();
            },
            [](const Q::Ann&) { return true; },
            [](const Q::SparseMatch&) { return true; },
            [](const Q::MinHashSimilar&) { return true; },
        },
        condition);
}

}  // namespace rerazuder::core
