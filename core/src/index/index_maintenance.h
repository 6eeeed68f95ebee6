#pragma once

// Per-row maintenance of a table's secondary indexes: every row that enters
// them (a commit's applied rows, a rebuild from the table's newest live rows)
// is filed into each index its definitions describe. Maintenance never fails
// a write: a value that does not suit an index leaves the row out of that
// index only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/column_map.h"
#include "core/src/encryption/key_hierarchy.h"
#include "core/src/index/table_indexes.h"
#include "core/src/row.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core::index {

using ColumnNameMap = std::map<std::string, uint16_t, std::less<>>;

// Column name -> column id for the schema's columns.
ColumnNameMap column_name_map(const Schema& schema);

// A partial index's condition: a single "<column> is null" or "<column> is
// not null" test (letters compared after lower-casing the whole text, so a
// column whose name has a capital is never found); any other text, and a
// name that is no column, matches every row.
bool partial_index_predicate_matches(std::string_view predicate, const ColumnMap& cells, const ColumnNameMap& names);

// The column such a condition tests; none when it tests none (it matches
// every row).
std::optional<uint16_t> partial_index_predicate_column(std::string_view predicate, const ColumnNameMap& names);

// A copy of the row in which every cell of an equality-mode encrypted column
// holds its 32-byte token (HMAC-SHA256 under the column key of the value's
// key bytes; Null is the token of the empty bytes). Range-mode columns keep
// their values; without keys the row passes through unchanged.
Row encrypted_index_key(const ColumnKeyMap& keys, const Row& row);

// Files the row (already keyed for encryption) into the one index the
// definition names; a missing cell, a missing index or an unsuitable value
// does nothing.
void index_insert_row(const IndexDef& definition, const Row& row, TableIndexes& indexes);

// What the table passes along for every row.
struct RowIndexing {
    const Schema& schema;
    const ColumnKeyMap* keys = nullptr;  // none: the table has no encrypted column
    ColumnNameMap names;

    RowIndexing(const Schema& schema, const ColumnKeyMap* keys);
};

// A new row id: filed under every definition whose predicate it passes.
void index_new_row(const RowIndexing& context, TableIndexes& indexes, const Row& row);
// A row that replaces `previous` under the same or another row id: the old
// bitmap postings go, the new ones come, and the other kinds gain the new
// row's entries (they never lose any).
void index_replacing_row(const RowIndexing& context, TableIndexes& indexes, const Row& previous, const Row& row);
// A deleted row leaves the bitmap postings of its last live version.
void unindex_deleted_row(const RowIndexing& context, TableIndexes& indexes, const Row& previous);

}  // namespace rerazuder::core::index
