#pragma once

// The statements the foreign-key join short cut answers, recognised on the
// bound IR: one block joining a child engine table to its parent over a
// declared foreign key (the child's key column bitmap-indexed, the parent's
// its primary key), with filters each index-servable on one side, and either
// plain columns of the two tables or one ungrouped row of counts, sums,
// minima and maxima over child columns, then ORDER BY over output columns and LIMIT/OFFSET.
// The same join written as a filter of the child alone (`c.k IN (SELECT p.id
// FROM p ...)`, a correlated EXISTS on the parent's key, and their negations)
// keeps child rows: every child column in schema order, or for IN and EXISTS
// also the one aggregate row.
// Anything the short cut could not prove equal to the plain road is not
// recognised: the statement then runs as usual.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/include/conditions.h"
#include "core/include/schema.h"
#include "query/src/plan/ir.h"

namespace rerazuder::query::providers {
class EngineTable;
}

namespace rerazuder::query::plan {

enum class JoinSide : std::uint8_t { Child, Parent };

// One side of the join: the session table, the engine conditions that are
// exactly its filters, and the columns the statement reads of it (the plain
// road's scan counts their bytes against the statement's limits).
struct FkJoinInput {
    std::shared_ptr<const providers::EngineTable> table;
    std::vector<core::QueryCondition> conditions;
    std::vector<core::ColumnDef> projected;
};

// The bytes a cell of the column takes in the plain road's count, when that
// does not depend on the value (Null aside, which takes none).
std::optional<std::uint64_t> fixed_cell_bytes(const core::TypeId& type);

// One result column: a plain column of either table.
struct FkJoinOutput {
    JoinSide side = JoinSide::Child;
    std::uint16_t column_id = 0;
    core::TypeId type{core::TypeKind::Bool};
};

// An ORDER BY item over the result column at `index`.
struct FkJoinSortKey {
    std::size_t index = 0;
    bool descending = false;
    bool nulls_first = false;
};

enum class FkAggregateKind : std::uint8_t { CountRows, Count, Sum, Min, Max };

// One aggregate of the single ungrouped row; every kind but CountRows reads
// one child column.
struct FkJoinAggregate {
    FkAggregateKind kind = FkAggregateKind::CountRows;
    std::uint16_t column_id = 0;
    core::TypeId type{core::TypeKind::Int64};
};

// How the child's rows take part: joined to their parent, kept when a
// parent matches, or kept when none does.
enum class FkJoinKind : std::uint8_t { Inner, Semi, Anti };

struct FkJoinShape {
    FkJoinKind kind = FkJoinKind::Inner;
    // An anti join written NOT IN: a child key that is NULL makes the test
    // NULL, so such a row is not kept (the path declines when it meets one).
    bool not_in = false;
    FkJoinInput parent;
    FkJoinInput child;
    std::uint16_t parent_key = 0;  // the parent's primary-key column
    std::uint16_t child_key = 0;   // the child's foreign-key column
    // Not empty: one row of these aggregates, in result order; else the
    // joined rows below.
    std::vector<FkJoinAggregate> aggregates;
    std::vector<FkJoinOutput> outputs;
    std::vector<FkJoinSortKey> order;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> limit;
    // The result's names and types, the plain road's.
    Schema output;
};

// Whether the statement is one block over a join, or over one table filtered
// by an IN or EXISTS subquery, which the short cut then tests (the trace
// marks that it did).
bool reaches_join_test(const Query& query);

// The shape of `query`, or nothing. Reads the schemas the tables' relations
// were built from; the caller checks that the tables still have them.
std::optional<FkJoinShape> recognise_fk_join(const Query& query);

}  // namespace rerazuder::query::plan
