// The learned-range kind: models built whole from the table's single run
// and shared with readers as TableEngine's `run_range_indexes`; nothing in
// memory and nothing per row.

#include "core/src/index/index_kinds.h"

namespace rerazuder::core::index {
namespace {

std::size_t count(const TableIndexes&) { return 0; }

bool write_records(const TableIndexes&, const LearnedRangeMap* learned_range,
                   std::vector<GlobalIdxBody::Record>& records) {
    if (learned_range == nullptr) return true;
    for (const auto& [column_id, learned] : *learned_range) {
        records.push_back({kLearnedRangeRecordKind, column_id, encode_learned_range_snapshot(learned)});
    }
    return true;
}

bool restore(uint16_t column_id, std::span<const uint8_t> payload, const Schema&, TableIndexes&,
             LearnedRangeMap& learned_range) {
    auto learned = decode_learned_range_snapshot(payload);
    if (!learned) return false;
    learned_range.insert_or_assign(column_id, std::move(*learned));
    return true;
}

}  // namespace

extern const IndexKindRow kLearnedRangeKindRow;
const IndexKindRow kLearnedRangeKindRow{
    .kind = IndexKind::LearnedRange,
    .record_kind = kLearnedRangeRecordKind,
    .count = count,
    .write_records = write_records,
    .restore = restore,
};

}  // namespace rerazuder::core::index
