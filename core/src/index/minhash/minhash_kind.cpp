// The MinHash kind: signatures banded into buckets, per the definition's
// permutations and bands; filled row by row and never losing an entry, so
// its answers are candidates.

#include <map>

#include "core/src/index/index_kind_maps.h"
#include "core/src/index/minhash/minhash_index.h"

namespace rerazuder::core::index {
namespace {

using Map = IndexKindMap<IndexKind::MinHash, MinHashIndexMap>;

std::pair<uint64_t, uint64_t> minhash_parameters(const IndexDef& definition) {
    if (definition.options.minhash) return {definition.options.minhash->permutations, definition.options.minhash->bands};
    return {kDefaultMinHashPermutations, kDefaultMinHashBands};
}

void make(const Schema& schema, TableIndexes& indexes) {
    MinHashIndexMap& minhash = Map::of(indexes);
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind != IndexKind::MinHash || minhash.contains(definition.column_id)) continue;
        const auto [permutations, bands] = minhash_parameters(definition);
        if (auto index = MinHashIndex::make(permutations, bands)) {
            minhash.emplace(definition.column_id, std::move(*index));
        }
    }
}

bool fits(const TableIndexes& indexes, const Schema& schema) {
    std::map<uint16_t, std::pair<uint64_t, uint64_t>> columns;
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind == IndexKind::MinHash) columns.try_emplace(definition.column_id, minhash_parameters(definition));
    }
    const MinHashIndexMap& minhash = Map::of(indexes);
    if (minhash.size() != columns.size()) return false;
    for (const auto& [column_id, index] : minhash) {
        auto wanted = columns.find(column_id);
        if (wanted == columns.end() || wanted->second != std::pair{index.permutations(), index.bands()}) return false;
    }
    return true;
}

void insert(const IndexDef& definition, const Row& row, TableIndexes& indexes) {
    if (auto [index, value] = Map::index_and_cell(definition, row, indexes);
        index != nullptr && value->kind() == ValueKind::Bytes) {
        (void)index->insert_cell(row.row_id.value, value->as_bytes());
    }
}

bool write_records(const TableIndexes& indexes, const LearnedRangeMap*, std::vector<GlobalIdxBody::Record>& records) {
    for (const auto& [column_id, minhash] : Map::of(indexes)) {
        if (minhash.empty()) continue;
        records.push_back({kMinHashRecordKind, column_id, encode_minhash_snapshot(minhash_snapshot(minhash))});
    }
    return true;
}

bool restore(uint16_t column_id, std::span<const uint8_t> payload, const Schema&, TableIndexes& indexes,
             LearnedRangeMap&) {
    auto snapshot = decode_minhash_snapshot(payload);
    if (!snapshot) return false;
    auto minhash = minhash_from_snapshot(*snapshot);
    if (!minhash) return false;
    Map::of(indexes).insert_or_assign(column_id, std::move(*minhash));
    return true;
}

// Set-similarity queries.
bool answers(const QueryCondition& condition) {
    return std::holds_alternative<QueryCondition::MinHashSimilar>(condition.condition);
}

}  // namespace

extern const IndexKindRow kMinHashKindRow;
constinit const IndexKindRow kMinHashKindRow = Map::row({
    .kind = IndexKind::MinHash,
    .record_kind = kMinHashRecordKind,
    .row_maintained = true,
    .make = make,
    .fits = fits,
    .insert = insert,
    .write_records = write_records,
    .restore = restore,
    .answers = answers,
});

}  // namespace rerazuder::core::index
