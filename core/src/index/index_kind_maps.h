#pragma once

// The hooks every kind kept as one map from column id to index shares,
// given the kind and the type of map its slot of TableIndexes holds (the
// same pair as the kind's accessor): the kinds' rows use them where their
// own map needs nothing more.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "core/src/index/index_kinds.h"

namespace rerazuder::core::index {

template <IndexKind Kind, typename MapType>
struct IndexKindMap {
    using Map = MapType;
    using Index = typename Map::mapped_type;

    static Map& of(TableIndexes& indexes) { return indexes.of<Map>(Kind); }
    static const Map& of(const TableIndexes& indexes) { return indexes.of<Map>(Kind); }

    static std::size_t count(const TableIndexes& indexes) { return of(indexes).size(); }

    static void keep_columns(TableIndexes& indexes, const std::set<uint16_t>& columns) {
        std::erase_if(of(indexes), [&](const auto& entry) { return !columns.contains(entry.first); });
    }

    static bool move_into(TableIndexes& from, std::optional<uint16_t> column, TableIndexes& to) {
        auto& source = of(from);
        if (!column) {
            for (auto& [column_id, index] : source) of(to).insert_or_assign(column_id, std::move(index));
            source.clear();
            return true;
        }
        auto found = source.find(*column);
        if (found == source.end()) return false;
        of(to).insert_or_assign(*column, std::move(found->second));
        source.erase(found);
        return true;
    }

    // Whether the map holds an index for exactly the declared columns.
    static bool same_columns(const TableIndexes& indexes, const Schema& schema) {
        const std::set<uint16_t> columns = declared_columns(schema, Kind);
        const auto& map = of(indexes);
        return map.size() == columns.size() &&
               std::all_of(map.begin(), map.end(), [&](const auto& entry) { return columns.contains(entry.first); });
    }

    // An empty index per declared column.
    static void make_default(const Schema& schema, TableIndexes& indexes) {
        for (const IndexDef& definition : schema.indexes) {
            if (definition.kind == Kind) of(indexes).try_emplace(definition.column_id);
        }
    }

    static void freeze(TableIndexes& indexes) {
        for (auto& [column_id, index] : of(indexes)) index.freeze();
    }

    // The definition's index and the row's cell, when both are there.
    static std::pair<Index*, const Value*> index_and_cell(const IndexDef& definition, const Row& row,
                                                          TableIndexes& indexes) {
        auto cell = row.columns.find(definition.column_id);
        if (cell == row.columns.end()) return {nullptr, nullptr};
        Map& map = of(indexes);
        auto index = map.find(definition.column_id);
        if (index == map.end()) return {nullptr, nullptr};
        return {&index->second, &cell->second};
    }

    // The kind's row with the map's own hooks where the kind names none.
    static constexpr IndexKindRow row(IndexKindRow own) {
        if (own.count == nullptr) own.count = count;
        if (own.freeze == nullptr) own.freeze = freeze;
        if (own.keep_columns == nullptr) own.keep_columns = keep_columns;
        if (own.move_into == nullptr) own.move_into = move_into;
        return own;
    }
};

}  // namespace rerazuder::core::index
