#pragma once

// A table's ANN indexes as its row maintenance sees them: one index per
// column with an ANN definition, made from the definition's options (or the
// defaults) and the column's embedding dimension, and the one rule that
// decides whether a cell's vector enters the index. A cell that is refused
// is counted on its index rather than reported: maintenance never fails a
// write.

#include <cstdint>
#include <map>
#include <span>

#include "core/src/index/ann/ann_index.h"
#include "core/src/index/table_indexes.h"
#include "core/src/schema/schema.h"
#include "core/src/value.h"
#include "platform/include/expected.h"

namespace rerazuder::core::index {

// One per column with an ANN definition.
using AnnIndexMap = std::map<uint16_t, AnnIndex>;

// The table's ANN indexes.
inline AnnIndexMap& ann_indexes(TableIndexes& indexes) { return indexes.of<AnnIndexMap>(IndexKind::Ann); }
inline const AnnIndexMap& ann_indexes(const TableIndexes& indexes) { return indexes.of<AnnIndexMap>(IndexKind::Ann); }

// The schema's first ANN definition on the column; none without one.
const IndexDef* ann_definition(const Schema& schema, uint16_t column_id);
inline bool declares_ann_index(const Schema& schema, uint16_t column_id) {
    return ann_definition(schema, column_id) != nullptr;
}

// The options an ANN definition's index runs with: its own, or the defaults
// (m 16, ef_construction 64, ef_search 64, binary sign, HNSW).
AnnOptions ann_options_of(const IndexDef& definition);

// The column's embedding dimension; 0 for a column that holds no embeddings.
uint64_t ann_dimension_of(const Schema& schema, uint16_t column_id);

// Empty ANN indexes for the schema's ANN definitions, the first definition
// of a column deciding. A definition whose options no segment can take (an
// unsupported pair, a product quantizer that does not divide the dimension)
// gets no index, so its rows are left out of it.
std::map<uint16_t, AnnIndex> make_ann_indexes(const Schema& schema);

// Whether `indexes` holds an index for exactly the columns make_ann_indexes
// gives one, each with the dimension and options it would get.
bool ann_indexes_fit_schema(const std::map<uint16_t, AnnIndex>& indexes, const Schema& schema);

enum class AnnOmission : uint8_t {
    NotAVector,     // a value of another kind
    NotReady,       // a generated embedding still pending, or failed
    OtherIdentity,  // generated under another provider identity than the bound one
    WrongLength,
    NotFinite,
};

// The vector a cell contributes to the index: an Embedding value as it is;
// a GeneratedEmbedding only when Ready and, when the index has a bound
// identity, made under that identity; either only with the index's
// dimension and every component finite.
tl::expected<std::span<const float>, AnnOmission> ann_accepted_vector(const AnnIndex& index, const Value& value);

// Files the cell's vector under the row id, or counts the omission on the
// index. A Null cell is no vector and no omission.
void ann_index_cell(AnnIndex& index, const Value& value, uint64_t row_id);

}  // namespace rerazuder::core::index
