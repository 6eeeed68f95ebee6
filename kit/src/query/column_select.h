#pragma once

// A select over a stored table answered column-first: the filter evaluated
// on the columns it names, the order's keys read only for the rows it kept,
// the window chosen by a partial sort when a limit is given, and whole rows
// built only for the window. Its rows are those execute_select's plain road
// gives, in the same order (ties kept in row order), without their row ids.

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/query_expr.h"
#include "kit/src/query/query_context.h"

namespace rerazuder::kit {

// None where the road does not apply: the fast roads are off, the rows must
// keep their row ids (QueryContext::keeps_row_ids), the table is
// a named row set or not the schema's, the select has neither a filter nor
// a limit, a filter without a limit names a key, a key range or an indexed
// value (the conditioned read touches just those rows), an order term is
// not a known column, or the source cannot read the table column by column.
// The caller then takes the plain road.
[[nodiscard]] KitResult<std::optional<std::vector<KitRow>>> select_by_columns(const QueryContext& context,
                                                                              const Select& select);

// select_by_columns for a caller that makes rows of its own: `visit` is
// handed the rows read and the positions of those the select gives, in its
// order, in place of the rows; false where select_by_columns gives none.
using SelectedRowsVisitor =
    std::function<KitResult<void>(const ColumnRows& rows, const std::vector<std::size_t>& selected)>;
[[nodiscard]] KitResult<bool> visit_selected_by_columns(const QueryContext& context, const Select& select,
                                                        const SelectedRowsVisitor& visit);

}  // namespace rerazuder::kit
