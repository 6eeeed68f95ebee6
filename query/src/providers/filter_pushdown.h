#pragma once

// Which conjuncts of a scan the table engine can answer through its indexes,
// read from the binder's typed IR (literals already converted to the
// column's type, casts, OR chains, IN lists, BETWEEN and LIKE flags as IR
// shapes), and the engine condition each one becomes. The recognisers are
// pure functions of the conjunct and a schema copy; nothing here fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/include/schema.h"
#include "core/include/conditions.h"
#include "core/include/values.h"
#include "query/src/binder/relation.h"
#include "query/src/plan/ir.h"
#include "query/src/providers/condition_shapes.h"

namespace rerazuder::query::providers {

// The columns a scan's conjuncts name: ColumnRef.column indexes `names`
// (the relation's columns), and each name resolves in `schema` (the table's
// current schema) by exact bytes.
struct FilterColumns {
    std::span<const std::string> names;
    const core::Schema& schema;

    const core::ColumnDef* resolve(const plan::Expr& expr) const;
};

// The comparison a binary operator makes (=, <, <=, >, >=); nothing for others.
std::optional<CompareOp> compare_op(plan::BinaryOp op);

// Integers up to Int64 and UInt8..UInt32 widened, UInt64 up to 2^63 - 1
// (above it nothing: its bits would name another value), Date32 days and
// Timestamp nanoseconds.
std::optional<std::int64_t> filter_literal_to_i64(const plan::Expr& literal);
// What filter_literal_to_i64 takes, as Int64; Boolean as Bool; Float32 and
// Float64 as Float64; Utf8 as Bytes. Null and every other type: nothing.
std::optional<core::Value> filter_literal_to_value(const plan::Expr& literal);

// Comparisons, OR chains of equalities, LIKE (only without ESCAPE; never
// ILIKE or NOT LIKE), IS [NOT] NULL (not on float columns, whose NaN reads
// as NULL in SQL), BETWEEN and IN lists.
std::optional<core::QueryCondition> filter_to_index_predicate(const plan::Expr& filter, const FilterColumns& columns);
// ann_search(column, '<json vector>', k) and sparse_match(column,
// '<json pairs>', k), k a non-negative integer.
std::optional<core::QueryCondition> match_ann_search_call(const plan::Expr& filter, const FilterColumns& columns);
std::optional<core::QueryCondition> match_sparse_match_call(const plan::Expr& filter, const FilterColumns& columns);

// For each filter in order, the first recogniser's condition (comparison
// shapes, then the two search calls); unrecognised filters add nothing.
std::vector<core::QueryCondition> index_conditions(std::span<const plan::Expr> filters, const FilterColumns& columns);
// Only the search calls.
std::vector<core::QueryCondition> ann_search_conditions(std::span<const plan::Expr> filters,
                                                        const FilterColumns& columns);

// The column a condition reads (the primary key's for Pk).
std::optional<std::uint16_t> condition_column_id(const core::QueryCondition& condition, const core::Schema& schema);

// A session table: search calls Exact; any other recognised condition
// Inexact when its column is one of `unmasked_readable` (read by the
// principal, unmasked for it), else Unsupported.
binder::FilterClass classify_session_filter(const plan::Expr& filter, const FilterColumns& columns,
                                            std::span<const std::uint16_t> unmasked_readable);
// An attached table: FM conditions Inexact, every other recognised one Exact.
binder::FilterClass classify_attached_filter(const plan::Expr& filter, const FilterColumns& columns);

}  // namespace rerazuder::query::providers
