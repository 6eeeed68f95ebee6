#pragma once

// The pieces both condition translators share: the column type groups, the
// index a column carries, the range of one comparison and the LIKE pattern
// forms the table engine can answer (a prefix through a bitmap index,
// literal pieces through an FM index).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/schema.h"
#include "core/include/conditions.h"
#include "core/include/values.h"

namespace rerazuder::query::providers {

// Int8..Int64, UInt8..UInt64, TimestampNanos, Date32.
bool is_integer_like_type(const core::TypeId& type);
// Float32, Float64.
bool is_float_type(const core::TypeId& type);

bool has_index(const core::Schema& schema, std::uint16_t column_id, core::IndexKind kind);
// The first column of exactly that name (no case folding).
const core::ColumnDef* column_named(const core::Schema& schema, std::string_view name);

enum class CompareOp : std::uint8_t { Eq, Lt, LtEq, Gt, GtEq };

// `5 < a` read as `a > 5`.
CompareOp mirrored(CompareOp op);

// The inclusive range of `column op v`. A strict comparison against an
// extreme (`a > MAX`, `a < MIN`) selects nothing: it gives an empty range
// (lo above hi) instead of one still holding the extreme. The infinite
// end of a float range is inclusive. Eq has no range.
std::optional<core::QueryCondition::Range> int_range(std::uint16_t column_id, CompareOp op, std::int64_t v);
std::optional<core::QueryCondition::RangeF64> float_range(std::uint16_t column_id, CompareOp op, double v);

// Whether a condition can select no row at all (an empty integer range).
bool selects_nothing(const core::QueryCondition& condition);

// The conditions with the Int64 ranges of each column folded into the first
// of them, bounded by all of them: the same rows, read as one range instead
// of several whose answers would be intersected.
std::vector<core::QueryCondition> merged_int_ranges(std::vector<core::QueryCondition> conditions);

// `=` on a column: BitmapEq through its bitmap index, else Pk on the
// primary-key column, else nothing.
std::optional<core::QueryCondition> equality_condition(const core::Schema& schema, const core::ColumnDef& column,
                                                       const core::Value& value);

// The prefix of a pattern that is a non-empty literal prefix followed by one
// trailing '%' (no other '%' or '_').
std::optional<std::string> like_prefix(std::string_view pattern);

// The pattern cut at every '%' and '_': the pieces of 3 bytes or more, in
// order; when none is that long, the longest piece (the last of equally long
// ones) if it is not empty; nothing for a pattern of wildcards only.
std::optional<std::vector<std::string>> like_fm_pieces(std::string_view pattern);

// BytesPrefix for a bitmap-indexed column, else FmContains/FmContainsAll for
// an FM-indexed one, else nothing. Callers never pass a pattern with ESCAPE.
std::optional<core::QueryCondition> like_condition(const core::Schema& schema, const core::ColumnDef& column,
                                                   std::string_view pattern);

}  // namespace rerazuder::query::providers
