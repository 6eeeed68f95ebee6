#pragma once

// The rows of json_each, json_tree, jsonb_each and jsonb_tree: one JSON
// document (and a root path inside it) turned into a table of eight columns
// key, value, type, atom, id, parent, fullkey, path. The _each forms list the
// root's direct children (a scalar root is its own one row, a null root or an
// unresolved path gives none); the _tree forms list the root and everything
// below it, depth first, each child naming its container's id as parent.
// The jsonb_ forms read the same text. Every fault is a planning error that
// names the called function.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/json.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/records/query_error.h"

namespace rerazuder::query::functions {

// The fixed schema: key, value, type, atom, id (not nullable), parent,
// fullkey, path.
arrow::SchemaRef json_table_schema();

// The row store of one call: eight parallel columns and the next id, which
// starts at 0 for every call.
class JsonRowBuilder {
public:
    // Appends the row of `node` and returns the id it took.
    std::int64_t emit_row(std::optional<std::string> key, const platform::json::JsonValue& node,
                          std::string fullkey, std::string path, std::optional<std::int64_t> parent);

    std::size_t rows() const { return ids_.size(); }
    // False once a text column holds more than one Arrow array can (2^31 - 1
    // bytes): the walk stops there rather than growing further.
    bool fits() const { return text_bytes_ <= kMaxColumnBytes; }
    // The batch of every row so far, in schema order; `name` for the message
    // when the texts outgrow one array.
    QueryResult<arrow::RecordBatch> finish(std::string_view name) const;

private:
    std::vector<std::optional<std::string>> keys_;
    std::vector<std::string> values_;
    std::vector<std::string_view> types_;
    std::vector<std::optional<std::string>> atoms_;
    std::vector<std::int64_t> ids_;
    std::vector<std::optional<std::int64_t>> parents_;
    std::vector<std::string> fullkeys_;
    std::vector<std::string> paths_;
    std::int64_t next_id_ = 0;
    // Text bytes so far: of value (every subtree's text again per level),
    // of fullkey and path together, and the larger of the two.
    std::uint64_t text_bytes_ = 0;
    std::uint64_t value_bytes_ = 0;
    std::uint64_t path_bytes_ = 0;
    static constexpr std::uint64_t kMaxColumnBytes = 2'147'483'647;
};

// A member's path below `parent`: parent.name when the name is an
// identifier (an ASCII letter or "_", then ASCII letters, digits and "_"),
// else parent["name"] with the name as a JSON string literal.
std::string append_json_member_path(std::string_view parent, std::string_view name);

// The rows for `name` over `json_text` at `root_path` (nullopt: "$"):
// "invalid JSON for {name}: {reader's message}", then "invalid {name} root
// path"; a path that leads nowhere is a JSON null root.
QueryResult<arrow::RecordBatch> json_each_rows(std::string_view name, std::string_view json_text,
                                               std::optional<std::string_view> root_path, bool recursive);

}  // namespace rerazuder::query::functions
