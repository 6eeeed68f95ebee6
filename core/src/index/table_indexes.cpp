#include "core/src/index/table_indexes.h"

#include "core/src/index/ann/ann_maintenance.h"

#include <set>
#include <utility>

namespace rerazuder::core::index {
namespace {

std::pair<uint64_t, uint64_t> minhash_parameters(const IndexDef& definition) {
    if (definition.options.minhash) return {definition.options.minhash->permutations, definition.options.minhash->bands};
    return {kDefaultMinHashPermutations, kDefaultMinHashBands};
}

}  // namespace

TableIndexes make_table_indexes(const Schema& schema) {
    TableIndexes indexes;
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind == IndexKind::Bitmap) {
            indexes.bitmap.try_emplace(definition.column_id);
        } else if (definition.kind == IndexKind::MinHash && !indexes.minhash.contains(definition.column_id)) {
            const auto [permutations, bands] = minhash_parameters(definition);
            if (auto index = MinHashIndex::make(permutations, bands)) {
                indexes.minhash.emplace(definition.column_id, std::move(*index));
            }
        }
    }
    // ---- FM and sparse indexes ----
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind == IndexKind::FmIndex) indexes.fm.try_emplace(definition.column_id);
        if (definition.kind == IndexKind::Sparse) indexes.sparse.try_emplace(definition.column_id);
    }
    // ---- ANN indexes ----
    indexes.ann = make_ann_indexes(schema);
    return indexes;
}

bool table_indexes_fit_schema(const TableIndexes& indexes, const Schema& schema) {
    std::set<uint16_t> bitmap_columns;
    std::map<uint16_t, std::pair<uint64_t, uint64_t>> minhash_columns;
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind == IndexKind::Bitmap) bitmap_columns.insert(definition.column_id);
        if (definition.kind == IndexKind::MinHash) {
            minhash_columns.try_emplace(definition.column_id, minhash_parameters(definition));
        }
    }
    if (indexes.bitmap.size() != bitmap_columns.size()) return false;
    for (const auto& [column_id, index] : indexes.bitmap) {
        if (!bitmap_columns.contains(column_id)) return false;
    }
    if (indexes.minhash.size() != minhash_columns.size()) return false;
    for (const auto& [column_id, index] : indexes.minhash) {
        auto wanted = minhash_columns.find(column_id);
        if (wanted == minhash_columns.end() ||
            wanted->second != std::pair{index.permutations(), index.bands()}) {
            return false;
        }
    }
    // ---- FM and sparse indexes ----
    std::set<uint16_t> fm_columns, sparse_columns;
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind == IndexKind::FmIndex) fm_columns.insert(definition.column_id);
        if (definition.kind == IndexKind::Sparse) sparse_columns.insert(definition.column_id);
    }
    auto same_columns = [](const auto& map, const std::set<uint16_t>& columns) {
        if (map.size() != columns.size()) return false;
        for (const auto& [column_id, index] : map) {
            if (!columns.contains(column_id)) return false;
        }
        return true;
    };
    if (!same_columns(indexes.fm, fm_columns) || !same_columns(indexes.sparse, sparse_columns)) return false;
    // ---- ANN indexes ----
    return ann_indexes_fit_schema(indexes.ann, schema);
}

void freeze_table_indexes(TableIndexes& indexes) {
    for (auto& [column_id, index] : indexes.bitmap) index.freeze();
    for (auto& [column_id, index] : indexes.ann) index.seal();
    for (auto& [column_id, index] : indexes.minhash) index.freeze();
    // ---- FM and sparse indexes ----
    for (auto& [column_id, index] : indexes.fm) index.freeze();
    for (auto& [column_id, index] : indexes.sparse) index.freeze();
}

bool has_row_maintained_indexes(const Schema& schema) {
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind == IndexKind::Bitmap || definition.kind == IndexKind::MinHash) return true;
        // ---- FM and sparse indexes ----
        if (definition.kind == IndexKind::FmIndex || definition.kind == IndexKind::Sparse) return true;
        // ---- ANN indexes ----
        if (definition.kind == IndexKind::Ann) return true;
    }
    return false;
}

}  // namespace rerazuder::core::index
