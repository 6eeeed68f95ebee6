// The FM kind: a substring index over Bytes cells, filled row by row and
// never losing an entry, so its answers are candidates.

#include "core/src/index/fm/fm_index.h"
#include "core/src/index/index_kind_maps.h"

namespace rerazuder::core::index {
namespace {

using Map = IndexKindMap<IndexKind::FmIndex, FmIndexMap>;

// Leaves an index that already exists for a column untouched, entries included.
void make(const Schema& schema, TableIndexes& indexes) { Map::make_default(schema, indexes); }

bool fits(const TableIndexes& indexes, const Schema& schema) {
    return Map::same_columns(indexes, schema);
}

void insert(const IndexDef& definition, const Row& row, TableIndexes& indexes) {
    // Both pointers are null when the cell or index is missing, so index is tested before value is
    // read.
    if (auto [index, value] = Map::index_and_cell(definition, row, indexes);
        index != nullptr && value->kind() == ValueKind::Bytes) {
        index->insert(value->as_bytes(), row.row_id.value);
    }
}

bool write_records(const TableIndexes& indexes, const LearnedRangeMap*, std::vector<GlobalIdxBody::Record>& records) {
    for (const auto& [column_id, fm] : Map::of(indexes)) {
        // Counts frozen layers too, so an index whose active part is empty is still written if a
        // layer holds documents.
        if (fm.is_empty()) continue;
        records.push_back({kFmIndexRecordKind, column_id, encode_fm_documents(fm)});
    }
    return true;
}

bool restore(uint16_t column_id, std::span<const uint8_t> payload, const Schema&, TableIndexes& indexes,
             LearnedRangeMap&) {
    auto index = decode_fm_documents(payload);
    // Decoding comes before the map is touched, so a bad payload leaves the column's present index
    // in place.
    if (!index) return false;
    Map::of(indexes).insert_or_assign(column_id, std::move(*index));
    return true;
}

// Substring conditions.
bool answers(const QueryCondition& condition) {
    return std::holds_alternative<QueryCondition::FmContains>(condition.condition) ||
           std::holds_alternative<QueryCondition::FmContainsAll>(condition.condition);
}

}  // namespace

bool declares_fm_index(const Schema& schema, uint16_t column_id) {
    return declared_index(schema, column_id, IndexKind::FmIndex) != nullptr;
}

// A namespace-scope const has internal linkage by default; this declaration makes the row visible
// to the table of kinds.
extern const IndexKindRow kFmKindRow;
// With replace and remove left null, a changed row is inserted again and its old entry stays.
// Map::row fills in count, freeze, keep_columns and move_into.
constinit const IndexKindRow kFmKindRow = Map::row({
    .kind = IndexKind::FmIndex,
    .record_kind = kFmIndexRecordKind,
    .row_maintained = true,
    .make = make,
    .fits = fits,
    .insert = insert,
    .write_records = write_records,
    .restore = restore,
    .answers = answers,
});

}  // namespace rerazuder::core::index
