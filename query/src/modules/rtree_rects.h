#pragma once

// The rtree_rects module: a writable table of rectangles (id, min_x, max_x,
// min_y, max_y) answering intersection queries, borders included, from
// four sorted key lists built at connect. A query rectangle comes from
// equalities on the hidden bounds query_min_x … query_max_y or from
// rtree_intersects calls over the four bound columns; both are exact
// filters. A row whose bounds are missing, non-numeric or not finite is
// stored but never returned.

#include <memory>

#include "query/src/modules/module.h"

namespace rerazuder::query::external {

std::shared_ptr<const ExternalModule> make_rtree_rects_module();

// The per-table object `connect` builds over the loaded rows: the key lists
// of the rows whose four bounds are finite, and the rows in state order.
std::shared_ptr<const ExternalTable> make_rtree_rects_table(const core::Schema& declared,
                                                            std::vector<ExternalRow> rows);

}  // namespace rerazuder::query::external
