#pragma once

// Applying the column masks of the security catalog to one row handed out to
// a principal. The row is masked in place; masking never fails.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/row.h"
#include "core/src/security/principal.h"
#include "core/src/security/security_catalog.h"

namespace rerazuder::core {

// A row as (column id, value) cells; a projection may leave columns out.
using RowCells = std::vector<std::pair<uint16_t, Value>>;

// For a principal that is not an administrator, each mask of the table in
// catalog order, unless its non-empty exempt list matches the principal,
// replaces the first cell of its column (when the row has one) by
// apply_mask_strategy of that cell. Masks on one column chain: each sees the
// previous one's output.
void apply_column_masks(const SecurityCatalog& security, std::string_view table, RowCells& row,
                        const Principal& principal);

// The same over a row keyed by column id.
void apply_column_masks_to_cells(const SecurityCatalog& security, std::string_view table, ColumnMap& row,
                                 const Principal& principal);

}  // namespace rerazuder::core
