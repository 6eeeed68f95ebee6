#pragma once

// Stored triggers and procedures nest: conditions hold conditions, a foreach
// holds steps, a procedure value holds values. The JSON text reader refuses a
// document that opens more than 127 levels of arrays and objects, so the
// routine records keep that limit on both sides: their writers refuse a record
// whose JSON would open more levels (or holds a literal or text the readers
// cannot read back), and their tree readers refuse a tree nested deeper, also when
// the tree was built in memory rather than parsed.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/src/error.h"
#include "core/src/schema/column_def.h"
#include "core/src/json_read_context.h"
#include "core/src/value.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// Runs a recursive tree reader once the tree passed the nesting check, so
// that its recursion stays within the limit.
template <class R>
auto read_within_nesting_limit(platform::json::Node node, R reader) -> decltype(reader(node)) {
    if (auto nesting = check_tree_nesting(node.value()); !nesting) {
        return platform::json::Failure(std::move(nesting.error()));
    }
    return reader(node);
}

// What writing a record needs of its readers is measured by the one written-
// depth measure (platform/src/json/written_depth.h), as a stop walk: the
// routine records' `measure_json_depth` overloads call open() for each array
// or object they write, at its level (the record's own outermost one is level
// 1), and descend only while it returns true, so a walk never recurses past
// the limit whatever the record holds. The walk also notes the first piece
// that could not be read back: a literal that is not finite or a decimal out
// of range, text that is not UTF-8 (which the JSON reader refuses).

// A cell value written inside `level` open levels.
void measure_literal(platform::json::WrittenDepth& depth, const Value& value, std::size_t level);
// A column definition written inside `level` open levels.
void measure_column(platform::json::WrittenDepth& depth, const ColumnDef& column, std::size_t level);
// Any other piece, given as its compact JSON text.
void measure_written(platform::json::WrittenDepth& depth, std::string_view compact_json, std::size_t level);

// InvalidArgument naming `what` ("trigger 'audit'") when the walk noted an
// unreadable piece or the record nests past the limit.
Result<void> check_readable(platform::json::WrittenDepth& depth, std::string_view what);

}  // namespace rerazuder::core
