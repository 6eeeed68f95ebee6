// The sparse kind: token postings of sparse vectors held as Bytes; a cell
// that does not decode leaves the row out. Filled row by row and never
// losing an entry, so its answers are candidates.

#include "core/src/index/index_kind_maps.h"
#include "core/src/index/sparse/sparse_index.h"
#include "core/src/schema/sparse_vector.h"

namespace rerazuder::core::index {
namespace {

using Map = IndexKindMap<IndexKind::Sparse, SparseIndexMap>;

void make(const Schema& schema, TableIndexes& indexes) { Map::make_default(schema, indexes); }

bool fits(const TableIndexes& indexes, const Schema& schema) {
    return Map::same_columns(indexes, schema);
}

void insert(const IndexDef& definition, const Row& row, TableIndexes& indexes) {
    if (auto [index, value] = Map::index_and_cell(definition, row, indexes);
        index != nullptr && value->kind() == ValueKind::Bytes) {
        if (auto vector = decode_sparse_vector(value->as_bytes())) index->insert(row.row_id.value, *vector);
    }
}

bool write_records(const TableIndexes& indexes, const LearnedRangeMap*, std::vector<GlobalIdxBody::Record>& records) {
    for (const auto& [column_id, sparse] : Map::of(indexes)) {
        if (sparse.is_empty()) continue;
        records.push_back({kSparseIndexRecordKind, column_id, encode_sparse_entries(sparse.merged_entries())});
    }
    return true;
}

bool restore(uint16_t column_id, std::span<const uint8_t> payload, const Schema&, TableIndexes& indexes,
             LearnedRangeMap&) {
    auto entries = decode_sparse_entries(payload);
    if (!entries) return false;
    Map::of(indexes).insert_or_assign(column_id, SparseIndex::from_entries(std::move(*entries)));
    return true;
}

// Weighted-term queries.
bool answers(const QueryCondition& condition) {
    return std::holds_alternative<QueryCondition::SparseMatch>(condition.condition);
}

}  // namespace

extern const IndexKindRow kSparseKindRow;
constinit const IndexKindRow kSparseKindRow = Map::row({
    .kind = IndexKind::Sparse,
    .record_kind = kSparseIndexRecordKind,
    .row_maintained = true,
    .make = make,
    .fits = fits,
    .insert = insert,
    .write_records = write_records,
    .restore = restore,
    .answers = answers,
});

}  // namespace rerazuder::core::index
