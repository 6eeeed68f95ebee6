#pragma once

// A table's secondary indexes, one map per kind from column id to the index
// of that column. A value part of the table's state: copying it copies each
// index's live part and shares its frozen layers, so a read view or snapshot
// taken after a freeze costs almost nothing and never sees later writes.
//
// The learned-range models are not here: they are built whole from the
// table's single run and shared with readers as TableEngine's
// `run_range_indexes`, and have no per-row maintenance.

#include <cstdint>
#include <map>

#include "core/src/index/ann/ann_index.h"
#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/index/fm/fm_index.h"
#include "core/src/index/minhash/minhash_index.h"
#include "core/src/index/sparse/sparse_index.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core::index {

struct TableIndexes {
    BitmapIndexMap bitmap;
    // One per column with an ANN definition (ann_table_indexes.h).
    std::map<uint16_t, AnnIndex> ann;
    MinHashIndexMap minhash;

    // ---- FM and sparse indexes (fm_index.h, sparse_index.h): filled row
    // by row, never losing an entry, so their answers are candidates. ----
    std::map<uint16_t, FmIndex> fm;
    std::map<uint16_t, SparseIndex> sparse;
};

// Empty indexes for the schema's definitions: a bitmap index per Bitmap
// column and a MinHash index per MinHash column (with its options, 128
// permutations and 32 bands by default). A definition whose options the
// index cannot take gets no index, so its rows are left out of it.
TableIndexes make_table_indexes(const Schema& schema);

// Whether the maps hold an index for exactly the schema's Bitmap and MinHash
// columns with the schema's MinHash options.
bool table_indexes_fit_schema(const TableIndexes& indexes, const Schema& schema);

// Moves every live part into a frozen layer that copies share.
void freeze_table_indexes(TableIndexes& indexes);

// Whether some definition of the schema is maintained row by row here.
bool has_row_maintained_indexes(const Schema& schema);

}  // namespace rerazuder::core::index
