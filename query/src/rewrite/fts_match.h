#pragma once

// The full-text MATCH rewrite: `x MATCH 'words'`, where x names an fts_docs
// table (by its name, its alias, or its text column), becomes an equality
// on the table's `query` column, which the module takes as its query:
//   SELECT doc_id FROM docs d WHERE d MATCH 'storage'
//   SELECT doc_id FROM docs d WHERE d.query = 'storage'
// It reads a byte tokenizer's tokens of the text (comments, '' and E''
// literals, $tag$ bodies and quoted identifiers are single tokens or none),
// never fails, and gives the text unchanged when nothing is rewritten. A
// MATCH left over reaches the binder, which refuses it.

#include <functional>
#include <string>
#include <string_view>

namespace rerazuder::query::rewrite {

// Whether the table of exactly that name (lower case as written in the
// text's comparison form) is an fts_docs table.
using FtsTableTest = std::function<bool(std::string_view name)>;

std::string rewrite_fts_match(std::string_view text, const FtsTableTest& is_fts_table);

// Whether rewrite_fts_match may change `text`: one that never spells MATCH
// (in any case) comes back as it is, whatever the tables.
bool may_rewrite_fts_match(std::string_view text);

}  // namespace rerazuder::query::rewrite
