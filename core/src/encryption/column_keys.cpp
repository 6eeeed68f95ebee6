#include "core/src/encryption/column_keys.h"

#include <algorithm>

#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/encryption/key_hierarchy.h"

namespace rerazuder::core {

void build_column_keys(std::span<const ColumnFlagsView> columns, std::span<const uint16_t> learned_range_columns,
                       KeyView kek, ColumnKeyMap& keys) {
    for (const ColumnFlagsView& column : columns) {
        if ((column.flag_bits & kColumnFlagEncrypted) == 0) continue;
        const bool ordered = std::ranges::find(learned_range_columns, column.column_id) != learned_range_columns.end();
        keys.insert_or_assign(column.column_id,
                              ColumnKeyEntry{ordered ? kColumnKeySchemeOrderPreserving : kColumnKeySchemeEquality,
                                             derive_column_key(kek, column.column_id)});
    }
}

}  // namespace rerazuder::core
