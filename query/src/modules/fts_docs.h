#pragma once

// The fts_docs module: a writable table of documents (doc_id, text) kept in
// the connector state, with the computed columns rank, snippet and
// highlight and the hidden column query. A scan whose filters hold
// `query = 'text'` conjuncts answers them, exactly, from an inverted index
// built at connect; every other filter is left to the query engine. The
// module arguments set the tokenizing options.

#include <memory>
#include <vector>

#include "query/src/modules/fts_text.h"
#include "query/src/modules/module.h"

namespace rerazuder::query::external {

std::shared_ptr<const ExternalModule> make_fts_docs_module();

// The options the table's arguments give, each argument overriding what
// earlier ones set; Schema errors name the first bad one.
QueryResult<FtsDocsOptions> read_fts_docs_options(std::span<const core::ModuleArg> args);

// The per-table object `connect` builds: the rows in state order and the
// inverted index over their texts.
std::shared_ptr<const ExternalTable> make_fts_docs_table(const core::Schema& declared, std::vector<ExternalRow> rows,
                                                         FtsDocsOptions options);

}  // namespace rerazuder::query::external
