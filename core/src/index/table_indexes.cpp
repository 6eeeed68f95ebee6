#include "core/src/index/table_indexes.h"

#include <algorithm>

#include "core/src/index/index_kinds.h"

namespace rerazuder::core::index {

TableIndexes make_table_indexes(const Schema& schema) {
    TableIndexes indexes;
    for (const IndexKindRow* row : index_kind_rows()) {
        if (row->make) row->make(schema, indexes);
    }
    return indexes;
}

bool table_indexes_fit_schema(const TableIndexes& indexes, const Schema& schema) {
    for (const IndexKindRow* row : index_kind_rows()) {
        if (row->fits && !row->fits(indexes, schema)) return false;
    }
    return true;
}

void freeze_table_indexes(TableIndexes& indexes) {
    for (const IndexKindRow* row : index_kind_rows()) {
        if (row->freeze) row->freeze(indexes);
    }
}

bool has_row_maintained_indexes(const Schema& schema) {
    for (const IndexDef& definition : schema.indexes) {
        if (index_kind_row(definition.kind).row_maintained) return true;
    }
    return false;
}

bool has_indexes_built_from_rows(const Schema& schema) {
    return std::ranges::any_of(schema.indexes, [](const IndexDef& definition) {
        return index_kind_row(definition.kind).row_maintained || built_from_run(definition.kind);
    });
}

}  // namespace rerazuder::core::index
