#include "core/src/index/table_indexes.h"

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

}  // namespace rerazuder::core::index
