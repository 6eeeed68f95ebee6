#pragma once

// How an extended function reads argument i of the current row: as a
// double, an integer, text or a truth value. An argument that is missing,
// does not hold its declared type, or is NULL gives no value (false for the
// truth reader); the readers never fail. The argument's Arrow type code
// (from the call's type constant) decides the conversion, since SQLite
// carries a Boolean, a date or a timestamp as an INTEGER.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "query/src/functions/sql_value.h"
#include "query/src/functions/type_constant.h"

namespace rerazuder::query::functions {

// One row of a call: its argument values and their declared types.
struct RowArguments {
    std::span<const SqlArg> values;
    const TypeConstant& types;
};

// Whether argument i is passed, not NULL, and held as its type says: what
// every reader below gives a value for.
bool arg_is_present(const RowArguments& row, std::size_t i);
std::optional<double> arg_as_f64(const RowArguments& row, std::size_t i);
std::optional<std::int64_t> arg_as_i64(const RowArguments& row, std::size_t i);
// Kinds without a text form give the empty text, not no value.
std::optional<std::string> arg_as_text(const RowArguments& row, std::size_t i);
// The same text, borrowed from the argument when it is text already (the
// common case per row); a converted form is kept in `scratch`.
std::optional<std::string_view> arg_text_view(const RowArguments& row, std::size_t i, std::string& scratch);
bool arg_as_bool(const RowArguments& row, std::size_t i);

// The conversions under the readers, of one non-NULL value of type `code`.
std::optional<double> scalar_to_f64(const SqlArg& value, TypeCode code);
std::optional<std::int64_t> scalar_to_i64(const SqlArg& value, TypeCode code);
std::string scalar_to_text(const SqlArg& value, TypeCode code);
// scalar_to_text without the copy when the value is text.
std::string_view scalar_text_view(const SqlArg& value, TypeCode code, std::string& scratch);
// A Binary value's own bytes; any other value's text form as UTF-8 bytes
// (empty for a FixedSizeBinary, a decimal, a NULL).
std::string scalar_to_bytes(const SqlArg& value, TypeCode code);

}  // namespace rerazuder::query::functions
