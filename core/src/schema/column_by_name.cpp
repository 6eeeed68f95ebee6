#include "core/src/schema/column_by_name.h"

#include <algorithm>

namespace rerazuder::core {

const ColumnDef* find_column(const Schema& schema, std::string_view name) {
    auto it = std::find_if(schema.columns.begin(), schema.columns.end(),
                           [&](const ColumnDef& column) { return column.name == name; });
    return it == schema.columns.end() ? nullptr : &*it;
}

}  // namespace rerazuder::core
