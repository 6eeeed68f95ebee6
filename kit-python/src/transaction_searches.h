#pragma once

// The Transaction's scored reads: ann_search, sparse_match, retrieve_text,
// and search with its JSON specification. Retrieval and scoring are the
// kit's; here are the argument forms, the reading of the specification with
// its defaults and refusals, and the JSON forms of the answers.

#include <string>
#include <vector>

#include "kit-python/src/method_declaration.h"
#include "kit/include/query/search_spec.h"

namespace rerazuder::kitpy {

KITPY_METHOD(transaction, ann_search, Shared, ("table", "column", "query", "k"),
             R"(Approximate nearest-neighbour search over an `Embedding` column's ANN
index; returns the top-`k` rows (as JSON strings).)");
KITPY_METHOD(transaction, search, Shared, ("table", "spec_json"),
             R"(Hybrid scored search (retrievers + fusion + optional rerank).

`spec_json` is a JSON object matching kit [`SearchSpec`]:
`retrievers` (required), `must`, `fusion_constant`, `rerank`, `limit`,
`projection` (column names). Returns hit objects as JSON strings with
scores + row values.)");
KITPY_METHOD(transaction, retrieve_text, Shared, ("table", "embedding_column", "text", "k"),
             R"(Text → embed under active semantic identity → ANN retrieve (0.64+).

Returns a JSON object string: `{ "hits": [...], "provenance": {...} }`.)");
KITPY_METHOD(transaction, sparse_match, Shared, ("table", "column", "query", "k"),
             R"(Learned-sparse (SPLADE) retrieval over a `Sparse` column's index; returns
the top-`k` rows for the weighted query tokens (as JSON strings).)");

// The search specification; each refusal is a RuntimeError with its message.
tl::expected<kit::SearchSpec, PyErr> read_search_spec(const platform::json::JsonValue& spec);

// A projected hit holds the projected columns only; the kit's hit carries
// every column, those outside the projection as null.
void keep_projected_values(kit::SearchHit& hit, const std::vector<std::string>& projection);

// One hit, and the retrieve_text answer, as compact JSON text.
std::string search_hit_json(const kit::SearchHit& hit);
std::string retrieve_text_json(const kit::RetrieveTextResult& result);

}  // namespace rerazuder::kitpy
