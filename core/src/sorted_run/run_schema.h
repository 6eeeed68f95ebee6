#pragma once

// What a run needs of its table's schema: the schema id, the columns in
// schema order with their types, and the schema's row check (the table
// schema's default resolution and value rules), which content validation
// runs on every live row.

#include <cstdint>
#include <functional>
#include <vector>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/type_id.h"
#include "core/src/value.h"

namespace rerazuder::core {

struct RunColumnDef {
    uint16_t id = 0;
    TypeId ty{TypeKind::Bytes};
};

// Nothing, or the schema's refusal of the row's cells.
using RowSchemaCheck = std::function<Result<void>(RowCells& cells)>;

struct RunSchema {
    uint64_t schema_id = 0;
    std::vector<RunColumnDef> columns;
    // Absent when the owner has no row rules to apply.
    RowSchemaCheck check_row;
};

}  // namespace rerazuder::core
