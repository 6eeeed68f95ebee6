#pragma once

// A column definition inside the catalog's records (a stored trigger's target
// columns among them): {"id":1,"name":"a","ty":{"kind":"int64"},
// "flags":{"bits":1}}, plus "default_value" and "embedding_source" when set.
// One reader (read_column_def) serves the text, the tree and buffered
// content; the default's static value follows the cell value form
// (value_form.h), and the array form may stop after the flags.

#include <cstddef>
#include <istream>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/error.h"
#include "core/src/schema/check_expr.h"
#include "core/src/schema/column_def.h"
#include "platform/include/json.h"

namespace rerazuder::core {

platform::json::ReadResult<ColumnDef> deserialize_column_def(platform::json::Node node);
// The elements of an array, each a column definition; the first failure wins.
// Refusing a value that is not an array is the caller's check.
platform::json::ReadResult<std::vector<ColumnDef>> deserialize_column_def_list(
    std::span<const platform::json::JsonValue> elements);

// A whole JSON text holding one column definition, followed only by
// whitespace; messages end with the place where reading stopped.
platform::json::ReadResult<ColumnDef> column_def_from_json(std::string_view text);
// The same over at most `limit` bytes of a stream.
platform::json::ReadResult<ColumnDef> read_column_def_stream(std::istream& in, std::size_t limit);

// Writes the object form, leaving out an absent default and embedding source.
// Refuses (InvalidArgument, naming the column) a static default the readers
// could not read back; nothing is written then.
Result<void> serialize_column_def(const ColumnDef& column, platform::json::JsonWriter& out);
// What serialize_column_def refuses; a column that passes is written by
// write_json (schema_json_write.h).
Result<void> check_column_def_persistable(const ColumnDef& column);

// The tree forms of the same records, keys in the same order, refusing what
// the text writers refuse. Static is {"Static": value}, Now and Uuid their
// names as strings.
Result<platform::json::JsonValue> default_expr_to_json_value(const DefaultExpr& def);
Result<platform::json::JsonValue> column_def_to_json_value(const ColumnDef& column);

// A check expression as a JSON tree, as the catalog's records carry it: True
// is "True"; Col, IsNull and IsNotNull {"Col": id}; Lit {"Lit": value}; Not
// {"Not": expr}; the binary kinds {"Add": [left, right]}; Regex {"Regex":
// {"col", "pattern", "negated", "case_insensitive"}}. The text form is
// write_json (schema_json_write.h); both read back with read_check_expr.

// InvalidArgument for an expression that could not be read back: a literal
// that cannot be (non-finite float, Decimal outside -2^63 .. 2^64-1), or a
// tree nested deeper than the readers' cap.
Result<platform::json::JsonValue> check_expr_to_json_value(const CheckExpr& expr);

}  // namespace rerazuder::core
