#pragma once

// The engine's table schema: columns, secondary indexes, column co-location
// groups, constraints and the clustered flag. A plain value; copies are deep
// (only an Enum type's variant list is shared, and it never changes).

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/record_forms.h"
#include "core/src/schema/column_def.h"
#include "core/src/schema/index_def.h"
#include "core/src/schema/table_constraints.h"

namespace rerazuder::core {

struct Schema {
    uint64_t schema_id = 0;
    std::vector<ColumnDef> columns;
    std::vector<IndexDef> indexes;
    std::vector<std::vector<uint16_t>> colocation;
    TableConstraints constraints;
    bool clustered = false;

    // The column with that id, or nullptr.
    const ColumnDef* find_column(uint16_t id) const;
    // The first column flagged as the primary key, or nullptr.
    const ColumnDef* primary_key_column() const;

    // A copy that shares nothing mutable with this schema.
    Schema clone() const { return *this; }

    friend bool operator==(const Schema&, const Schema&) = default;
};

const MeasuredRecordForms<Schema>& record_forms(const Schema*);

}  // namespace rerazuder::core
