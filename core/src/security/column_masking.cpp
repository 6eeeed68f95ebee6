#include "core/src/security/column_masking.h"

#include <algorithm>

#include "core/src/security/row_security.h"

namespace rerazuder::core {

namespace {

// Calls `mask_cell(mask)` for every mask the principal is subject to on the table.
template <class F>
void for_each_applicable_mask(const SecurityCatalog& security, std::string_view table, const Principal& principal,
                              F mask_cell) {
    if (principal.is_admin) return;
    for (const ColumnMask& mask : security.masks) {
        if (mask.table != table) continue;
        if (!mask.exempt_subjects.empty() && subjects_match_principal(mask.exempt_subjects, principal)) continue;
        mask_cell(mask);
    }
}

}  // namespace

void apply_column_masks(const SecurityCatalog& security, std::string_view table, RowCells& row,
                        const Principal& principal) {
    for_each_applicable_mask(security, table, principal, [&](const ColumnMask& mask) {
        auto cell = std::find_if(row.begin(), row.end(), [&](const auto& c) { return c.first == mask.column; });
        if (cell != row.end()) cell->second = apply_mask_strategy(mask.strategy, cell->second);
    });
}

void apply_column_masks_to_cells(const SecurityCatalog& security, std::string_view table, ColumnMap& row,
                                 const Principal& principal) {
    for_each_applicable_mask(security, table, principal, [&](const ColumnMask& mask) {
        auto cell = row.find(mask.column);
        if (cell != row.end()) cell->second = apply_mask_strategy(mask.strategy, cell->second);
    });
}

}  // namespace rerazuder::core
