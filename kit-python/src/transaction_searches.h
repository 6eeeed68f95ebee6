#pragma once

// The Transaction's scored reads: ann_search, sparse_match, retrieve_text,
// and search with its JSON specification. Retrieval and scoring are the
// kit's; here are the argument forms, the reading of the specification with
// its defaults and refusals, and the JSON forms of the answers.

#include <string>
#include <vector>

#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"
#include "kit/include/query/search_spec.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* ann_search[] = {"table", "column", "query", "k"};
inline constexpr const char* search[] = {"table", "spec_json"};
inline constexpr const char* retrieve_text[] = {"table", "embedding_column", "text", "k"};
inline constexpr const char* sparse_match[] = {"table", "column", "query", "k"};
}  // namespace parameters

inline constexpr FunctionDescription kTransactionAnnSearch{"Transaction", "ann_search", parameters::ann_search, 4};
inline constexpr FunctionDescription kTransactionSearch{"Transaction", "search", parameters::search, 2};
inline constexpr FunctionDescription kTransactionRetrieveText{"Transaction", "retrieve_text",
                                                              parameters::retrieve_text, 4};
inline constexpr FunctionDescription kTransactionSparseMatch{"Transaction", "sparse_match", parameters::sparse_match,
                                                             4};

Outcome transaction_ann_search(TransactionObject& self, const Arguments& args);
Outcome transaction_search(TransactionObject& self, const Arguments& args);
Outcome transaction_retrieve_text(TransactionObject& self, const Arguments& args);
Outcome transaction_sparse_match(TransactionObject& self, const Arguments& args);

// The search specification; each refusal is a RuntimeError with its message.
tl::expected<kit::SearchSpec, PyErr> read_search_spec(const platform::json::JsonValue& spec);

// A projected hit holds the projected columns only; the kit's hit carries
// every column, those outside the projection as null.
void keep_projected_values(kit::SearchHit& hit, const std::vector<std::string>& projection);

// One hit, and the retrieve_text answer, as compact JSON text.
std::string search_hit_json(const kit::SearchHit& hit);
std::string retrieve_text_json(const kit::RetrieveTextResult& result);

}  // namespace rerazuder::kitpy
