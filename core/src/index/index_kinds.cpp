/*
 * Gathers the rows of hooks that describe each index kind and answers lookups over them by kind,
 * by record kind or by query condition. Table-wide questions run through the same list, calling
 * optional hooks where a row has them. The remaining helpers read index definitions straight from
 * the schema.
 */
#include "core/src/index/index_kinds.h"

#include <array>

namespace rerazuder::core::index {

// Each defined in its kind's folder.
extern const IndexKindRow kBitmapKindRow;
extern const IndexKindRow kAnnKindRow;
extern const IndexKindRow kFmKindRow;
extern const IndexKindRow kSparseKindRow;
extern const IndexKindRow kMinHashKindRow;
extern const IndexKindRow kLearnedRangeKindRow;

namespace {

// The global index file's record order: the writer emits them so, and the
// files written before read back byte for byte.
constexpr std::array<const IndexKindRow*, kIndexKindNames.size()> kRows = {
    &kBitmapKindRow, &kAnnKindRow, &kFmKindRow, &kSparseKindRow, &kMinHashKindRow, &kLearnedRangeKindRow,
};

// Uses the kind's numeric value as the slot, so kinds must be distinct and below the array size.
std::array<const IndexKindRow*, kIndexKindNames.size()> rows_by_kind() {
    std::array<const IndexKindRow*, kIndexKindNames.size()> by_kind{};
    for (const IndexKindRow* row : kRows) by_kind[static_cast<std::size_t>(row->kind)] = row;
    return by_kind;
}

}  // namespace

std::span<const IndexKindRow* const> index_kind_rows() { return kRows; }

const IndexKindRow& index_kind_row(IndexKind kind) {
    // Filled on the first call, as the rows are defined elsewhere and their kinds cannot be read
    // in a constant expression here.
    static const std::array<const IndexKindRow*, kIndexKindNames.size()> by_kind = rows_by_kind();
    return *by_kind[static_cast<std::size_t>(kind)];
}

const IndexKindRow* index_kind_row_of_record(uint8_t record_kind) {
    for (const IndexKindRow* row : kRows) {
        if (row->record_kind == record_kind) return row;
    }
    return nullptr;
}

std::optional<IndexKind> answering_kind(const QueryCondition& condition) {
    for (const IndexKindRow* row : kRows) {
        // The first row that accepts the condition wins.
        if (row->answers && row->answers(condition)) return row->kind;
    }
    return std::nullopt;
}

bool holds_any_index(const TableIndexes& indexes) {
    for (const IndexKindRow* row : index_kind_rows()) {
        // Called without a null test, so each row needs a count hook; Map::row supplies a default.
        if (row->count(indexes) != 0) return true;
    }
    return false;
}

// The pointer refers into schema.indexes and lasts no longer than that element.
const IndexDef* declared_index(const Schema& schema, uint16_t column_id, IndexKind kind) {
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind == kind && definition.column_id == column_id) return &definition;
    }
    return nullptr;
}

std::set<uint16_t> declared_columns(const Schema& schema, IndexKind kind) {
    // A column defined twice for the kind appears once, which same_columns relies on when it
    // compares sizes.
    std::set<uint16_t> columns;
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind == kind) columns.insert(definition.column_id);
    }
    return columns;
}

std::vector<std::string> index_findings(const TableIndexes& indexes) {
    std::vector<std::string> warnings;
    for (const IndexKindRow* row : kRows) {
        if (row->findings) row->findings(indexes, warnings);
    }
    return warnings;
}

}  // namespace rerazuder::core::index
