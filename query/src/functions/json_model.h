#pragma once

// The JSON documents of the SQL JSON functions: how an argument becomes a
// document (its text form, made valid UTF-8, parsed strictly) and how a
// value argument becomes a JSON value (converted, never parsed); the
// changes a path drives (set, array insertion, removal), the merge patch,
// the size a document's text will take, and where text stops being JSON.
// Nothing here reports an error: a failure is an absent value or a document
// left as it was.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/json.h"
#include "query/src/functions/argument_readers.h"
#include "query/src/functions/json_paths.h"

namespace rerazuder::query::functions {

// The document's reader parses strictly, nesting at most 127 deep; a path
// longer than that can only lead outside any document it can read.
inline constexpr std::size_t kMaxJsonPathSteps = platform::json::max_json_nesting;

// Text that parses as one JSON value; invalid UTF-8 is replaced by U+FFFD
// first, once per maximal subpart.
std::optional<platform::json::JsonValue> parse_json_document(std::string_view text);

// Whether parse_json_document would read `text`, without building it.
bool json_text_is_valid(std::string_view text);

// Argument i's text form parsed as a document; nothing for a missing or
// NULL argument, one not held as its type says, or text that is not JSON.
std::optional<platform::json::JsonValue> arg_as_json(const RowArguments& row, std::size_t i);

// One SQL value of type `code` as a JSON value: NULL null, Boolean true or
// false, integers integers, floats floats (NaN and infinities null), text a
// string (never parsed), anything else the string of its text form.
platform::json::JsonValue scalar_to_json_value(const SqlArg& value, TypeCode code);

// Arguments first..end-1 converted as above; one not present counts as NULL.
std::vector<platform::json::JsonValue> collect_json_args(const RowArguments& row, std::size_t first,
                                                         std::size_t end);

// Set at `path`: missing members are created and a value a key step meets
// that is not an object becomes one; an index step must find its element,
// except the last, which may append at the array's length. With overwrite
// off nothing present is replaced.
void json_set_at_path(platform::json::JsonValue& document, const JsonPath& path, platform::json::JsonValue value,
                      bool overwrite);

// Inserts before the element the last (index) step names, or appends at the
// array's length; nothing is created on the way.
void json_array_insert_at_path(platform::json::JsonValue& document, const JsonPath& path,
                               platform::json::JsonValue value);

// Removes what `path` names; an object's last member moves into the gap. The
// empty path removes nothing.
void json_remove_at_path(platform::json::JsonValue& document, const JsonPath& path);

// Removes `key` from `object` by moving its last member into the key's
// place; the removed value, or nothing when the key is absent.
std::optional<platform::json::JsonValue> json_take_member(platform::json::JsonObject& object, std::string_view key);

// RFC 7396: a patch that is not an object replaces the target; a null member
// removes, any other is merged and appended last.
platform::json::JsonValue json_merge_patch(platform::json::JsonValue target, platform::json::JsonValue patch);

// Bytes of the compact or the pretty (two-space) text of `value`, counted
// before it is written so that a result over the statement's limit is
// refused unbuilt.
std::uint64_t json_text_bytes(const platform::json::JsonValue& value, bool pretty);

// Whether the compact text of a document read from `source_bytes` of text
// (and values of as many bytes) is certain to fit `limit` without counting.
bool json_text_surely_within(std::uint64_t source_bytes, std::uint64_t limit);

// 0 for JSON text; otherwise the 1-based byte position where reading
// stopped (the line's start plus the reader's column, a column 0 as 1).
std::int64_t json_error_offset(std::string_view text);

}  // namespace rerazuder::query::functions
