#pragma once

// Rows whose indexed column holds one of a list of encoded keys and that
// every given search condition selects, as a count or as an ascending list.

#include <concepts>
#include <cstdint>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/row_id_set/row_id_set.h"

namespace rerazuder::core {

// What the lookups need from a table state: whether a column has a bitmap
// index, the rows that index files under one encoded key, and the
// resolution of one search condition under a read snapshot.
template <class Table>
concept RowIdKeyTable = requires(const Table& table, uint16_t column_id, std::span<const uint8_t> key,
                                 const typename Table::Condition& condition,
                                 const typename Table::Snapshot& snapshot) {
    { table.has_bitmap_index(column_id) } -> std::same_as<bool>;
    { table.bitmap_rows_for_key(column_id, key) } -> std::same_as<RowIdBitmap>;
    { table.condition_row_ids(condition, snapshot) } -> std::same_as<Result<RowIdSet>>;
};

namespace detail {

// Empty when the column has no bitmap index: such a column selects nothing,
// and then no condition is resolved either.
template <RowIdKeyTable Table>
Result<RowIdSet> rows_with_keys(const Table& table, uint16_t column_id,
                                std::span<const std::vector<uint8_t>> keys,
                                std::span<const typename Table::Condition> conditions,
                                const typename Table::Snapshot& snapshot) {
    if (!table.has_bitmap_index(column_id)) return RowIdSet();
    RowIdBitmap keyed;
    for (const auto& key : keys) keyed |= table.bitmap_rows_for_key(column_id, key);
    if (conditions.empty()) return RowIdSet::from_bitmap(std::move(keyed));

    std::vector<RowIdSet> sets;
    sets.reserve(conditions.size() + 1);
    sets.push_back(RowIdSet::from_bitmap(std::move(keyed)));
    // Every condition is resolved, in order, even when the key union is
    // already empty: a failing condition reports its error.
    for (const auto& condition : conditions) {
        auto set = table.condition_row_ids(condition, snapshot);
        if (!set) return tl::unexpected(std::move(set.error()));
        sets.push_back(std::move(*set));
    }
    return RowIdSet::combine(std::move(sets));
}

}  // namespace detail

template <RowIdKeyTable Table>
Result<uint64_t> count_rows_with_keys(const Table& table, uint16_t column_id,
                                      std::span<const std::vector<uint8_t>> keys,
                                      std::span<const typename Table::Condition> conditions,
                                      const typename Table::Snapshot& snapshot) {
    auto set = detail::rows_with_keys(table, column_id, keys, conditions, snapshot);
    if (!set) return tl::unexpected(std::move(set.error()));
    return set->cardinality();
}

template <RowIdKeyTable Table>
Result<std::vector<uint64_t>> row_ids_with_keys(const Table& table, uint16_t column_id,
                                                std::span<const std::vector<uint8_t>> keys,
                                                std::span<const typename Table::Condition> conditions,
                                                const typename Table::Snapshot& snapshot) {
    auto set = detail::rows_with_keys(table, column_id, keys, conditions, snapshot);
    if (!set) return tl::unexpected(std::move(set.error()));
    return std::move(*set).to_sorted_vec();
}

}  // namespace rerazuder::core
