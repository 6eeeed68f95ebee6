#pragma once

// What the SQL layer evaluates on one row's cells for an UPDATE or DELETE: the
// compiled WHERE predicate and the assignments of the SET list.

#include "core/src/column_map.h"
#include "core/src/schema/schema.h"
#include "core/src/table/row_visitors/query_error.h"

// A compiled WHERE predicate of an UPDATE or DELETE, evaluated by the SQL
// layer on one row's cells against the table's schema (its evaluation
// context travels inside the implementation).

namespace rerazuder::core {

class RowPredicate {
public:
    virtual ~RowPredicate() = default;
    virtual QueryResult<bool> matches(const Schema& schema, const ColumnMap& columns) const = 0;
};

// An absent predicate matches every row.
inline QueryResult<bool> eval_row_predicate(const RowPredicate* predicate, const Schema& schema,
                                            const ColumnMap& columns) {
    if (predicate == nullptr) return true;
    return predicate->matches(schema, columns);
}

// One assignment of an UPDATE's SET list, applied by the SQL layer to the
// cells of the row being updated.

class UpdateAssignment {
public:
    virtual ~UpdateAssignment() = default;
    virtual QueryResult<void> apply(const Schema& schema, ColumnMap& columns) const = 0;
};

}  // namespace rerazuder::core
