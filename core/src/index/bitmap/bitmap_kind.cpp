// The bitmap kind: exact postings per value key, kept in step with the live
// rows (a replaced or deleted row's postings leave).

#include <algorithm>

#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/index/index_kind_maps.h"
#include "core/src/sorted_run/search/value_key_bytes.h"

namespace rerazuder::core::index {
namespace {

using Map = IndexKindMap<IndexKind::Bitmap, BitmapIndexMap>;

void make(const Schema& schema, TableIndexes& indexes) { Map::make_default(schema, indexes); }

bool fits(const TableIndexes& indexes, const Schema& schema) {
    return Map::same_columns(indexes, schema);
}

void insert(const IndexDef& definition, const Row& row, TableIndexes& indexes) {
    // A null index ends the call with nothing filed; `value` is dereferenced only past this check.
    if (auto [index, value] = Map::index_and_cell(definition, row, indexes); index != nullptr) {
        // Rows are filed one after another (a build, a load): one key buffer
        // for all of them, no vector per row.
        thread_local std::vector<uint8_t> key;
        value_key_bytes_into(*value, key);
        // The index copies the key only when the live map lacks it, so the next row may overwrite
        // the buffer.
        index->insert_copying(key, row.row_id.value);
    }
}

void replace(const IndexDef& definition, const Row& previous, const Row& row, TableIndexes& indexes) {
    // A one-element span lets the shared routine handle this single definition; it leaves the
    // posting alone when key and row id are both unchanged.
    bitmap_index_update_row(std::span(&definition, 1), bitmap_indexes(indexes), previous, row);
}

void remove(const IndexDef& definition, const Row& row, TableIndexes& indexes) {
    if (auto [index, value] = Map::index_and_cell(definition, row, indexes); index != nullptr) {
        // The key must come out byte for byte as it did on insert, or the posting stays behind. An
        // id that was not filed is no error, so the result is dropped.
        index->remove(value_key_bytes(*value), row.row_id.value);
    }
}

// False means some posting holds a row id of 2^32 or more. Columns go in ascending order, so if
// column 2 fits and column 5 holds id 4294967296, column 2's record is already in `records` when
// false is returned.
bool write_records(const TableIndexes& indexes, const LearnedRangeMap*, std::vector<GlobalIdxBody::Record>& records) {
    for (const auto& [column_id, bitmap] : bitmap_indexes(indexes)) {
        const std::vector<std::vector<uint8_t>> distinct = bitmap.keys();
        if (distinct.empty()) continue;
        auto entries = bitmap_index_snapshot(bitmap, distinct);
        if (!entries) return false;
        records.push_back({kBitmapRecordKind, column_id, encode_bitmap_snapshot(*entries)});
    }
    return true;
}

bool restore(uint16_t column_id, std::span<const uint8_t> payload, const Schema&, TableIndexes& indexes,
             LearnedRangeMap&) {
    auto entries = decode_bitmap_snapshot(payload);
    if (!entries) return false;
    auto bitmap = bitmap_index_from_snapshot(*entries);
    if (!bitmap) return false;
    // Reached only after both decoding steps succeed, so a bad payload leaves the indexes as they
    // were. Assigning matters: a plain insert would keep an index already present for the column
    // and drop the restored one.
    bitmap_indexes(indexes).insert_or_assign(column_id, std::move(*bitmap));
    return true;
}

// Equality, membership and prefix conditions on the value keys.
bool answers(const QueryCondition& condition) {
    return std::holds_alternative<QueryCondition::BitmapEq>(condition.condition) ||
           std::holds_alternative<QueryCondition::BitmapIn>(condition.condition) ||
           std::holds_alternative<QueryCondition::BytesPrefix>(condition.condition);
}

}  // namespace

bool declares_bitmap_index(const Schema& schema, uint16_t column_id, bool whole) {
    // With only a partial index on column 4, the answer is true by default and false for `whole`;
    // a second, unconditional definition makes both true.
    return std::ranges::any_of(schema.indexes, [&](const IndexDef& definition) {
        return definition.kind == IndexKind::Bitmap && definition.column_id == column_id &&
               (!whole || !definition.predicate);
    });
}

// A namespace-scope const has internal linkage by default; this prior extern declaration lets
// other translation units link to the row.
extern const IndexKindRow kBitmapKindRow;
constinit const IndexKindRow kBitmapKindRow = Map::row({
    .kind = IndexKind::Bitmap,
    .record_kind = kBitmapRecordKind,
    .row_maintained = true,
    .make = make,
    .fits = fits,
    .insert = insert,
    .replace = replace,
    .remove = remove,
    .write_records = write_records,
    .restore = restore,
    .answers = answers,
});

}  // namespace rerazuder::core::index
