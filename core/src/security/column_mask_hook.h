#pragma once

// The column masks of one table applied for one principal: the table's name,
// the principal and its masks are bound in the implementation.

#include "core/src/row.h"

namespace rerazuder::core {

class ColumnMaskContext {
public:
    virtual ~ColumnMaskContext() = default;
    // Replaces masked cells by their masked form; keeps the list's length and
    // order. Never fails.
    virtual void apply_column_masks(RowCells& cells) const = 0;
};

}  // namespace rerazuder::core
