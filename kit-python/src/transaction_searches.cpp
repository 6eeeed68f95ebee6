/*
 * Turns Python calls for scored reads into kit calls and writes the answers as text. Each
 * transaction_ function converts its arguments, takes the open transaction, calls the kit and
 * returns at the first failure, so a bad argument is reported even on a closed transaction. Search
 * has the longest path: the JSON text becomes a document, read_search_spec and the read_ helpers
 * turn that into a spec, and the hits that come back are projected if asked and written by
 * search_hit_json. Failures travel as returned PyErr values, and nothing here keeps state between
 * calls.
 */
#include "kit-python/src/transaction_searches.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/row_texts.h"
#include "kit-python/src/transaction_methods.h"
#include "kit-python/src/transaction_writes.h"
#include "kit/include/transaction/kit_transaction.h"
#include "platform/include/json.h"
#include "query/include/records/hybrid_condition.h"

namespace rerazuder::kitpy {
namespace {

namespace json = platform::json;
using std::string_view;

// These stand in when a key is absent or not in the accepted form, without a refusal: a limit of
// -5 or "5" becomes 10, while a limit of 0 stays 0.
constexpr uint64_t kDefaultLimit = 10;
constexpr uint32_t kDefaultFusionConstant = 60;
constexpr uint64_t kDefaultRetrieverK = 64;
constexpr uint64_t kDefaultCandidateLimit = 64;

tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }

// Errors in the specification are made here as RuntimeError; errors from the kit go through
// kit_answer and take the exception that kit_error_to_pyerr picks.
tl::unexpected<PyErr> refuse(std::string message) {
    return fail(deferred_exception(PyExc_RuntimeError, std::move(message)));
}

// A JSON integer written without sign, fraction or exponent; anything else
// counts as absent.
std::optional<uint64_t> non_negative_integer(const json::JsonValue* value) {
    if (value == nullptr) return std::nullopt;
    const json::JsonNumber* number = value->as_number();
    if (number == nullptr || number->kind() != json::JsonNumber::Kind::unsigned_int) return std::nullopt;
    return number->unsigned_value();
}

// Takes a number in any notation, so a weight of 2 reads as 2.0 and a negative one is kept. A
// missing key or a non-number gives nothing, which lets callers add value_or for the default.
std::optional<double> any_number(const json::JsonValue* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->as_number()->as_f64();
}

// A missing key and a value that is not an array both give null. Callers with a required key
// refuse both with one message; for the optional projection both mean "not given".
const json::JsonArray* array_at(const json::JsonObject& object, string_view key) {
    const json::JsonValue* value = object.find(key);
    return value != nullptr ? value->as_array() : nullptr;
}

// Items that are not numbers are dropped, not refused, so the result can be shorter than the
// array: [0.5, "x", 2] gives 0.5 and 2. Each number is narrowed from double to float.
std::vector<float> number_items(const json::JsonArray& items) {
    std::vector<float> out;
    for (const json::JsonValue& item : items) {
        if (item.is_number()) out.push_back(static_cast<float>(item.as_number()->as_f64()));
    }
    return out;
}

// As lenient as number_items: ["a", 3, "b"] gives a and b, and an empty array gives an empty list.
std::vector<std::string> string_items(const json::JsonArray& items) {
    std::vector<std::string> out;
    for (const json::JsonValue& item : items) {
        if (item.is_string()) out.push_back(*item.as_string());
    }
    return out;
}

// Items of at least two elements, a non-negative integer then a number;
// every other item, and every element after the second, is passed over.
std::vector<core::SparseEntry> sparse_items(const json::JsonArray& items) {
    // For example [[7, 0.5, 9], [-1, 2], [3]] gives one entry, token 7 with weight 0.5: the 9 is
    // ignored, -1 is not unsigned and [3] is too short.
    std::vector<core::SparseEntry> out;
    for (const json::JsonValue& item : items) {
        const json::JsonArray* pair = item.as_array();
        // The size test must come before the indexing below, which reads elements 0 and 1.
        if (pair == nullptr || pair->size() < 2) continue;
        auto token = non_negative_integer(&(*pair)[0]);
        auto weight = any_number(&(*pair)[1]);
        if (!token || !weight) continue;
        out.push_back(core::SparseEntry{static_cast<uint32_t>(*token), static_cast<float>(*weight)});
    }
    return out;
}

// Checks the shared keys first and the kind's own key last, so an unknown kind without a column is
// refused for the column. Only the payload that fits the kind is filled: vector for ann, sparse
// for sparse, members for minhash.
tl::expected<kit::RetrieverSpec, PyErr> read_retriever(const json::JsonValue& element) {
    const json::JsonObject* object = element.as_object();
    if (object == nullptr) return refuse("retriever must be an object");
    const json::JsonValue* kind = object->find("kind");
    if (kind == nullptr || !kind->is_string()) return refuse("retriever.kind required");
    const json::JsonValue* column = object->find("column");
    if (column == nullptr || !column->is_string()) return refuse("retriever.column required");
    kit::RetrieverSpec retriever;
    retriever.column = *column->as_string();
    const json::JsonValue* name = object->find("name");
    // Without a string name the kind stands in, so two unnamed ann retrievers both carry the name
    // ann.
    retriever.name = name != nullptr && name->is_string() ? *name->as_string() : *kind->as_string();
    retriever.weight = any_number(object->find("weight")).value_or(1.0);
    // A negative, fractional or non-numeric k falls back to 64; a k of 0 is kept.
    retriever.k = non_negative_integer(object->find("k")).value_or(kDefaultRetrieverK);
    const std::string& kind_name = *kind->as_string();
    if (kind_name == "ann") {
        const json::JsonArray* query = array_at(*object, "query");
        if (query == nullptr) return refuse("ann.query required");
        retriever.kind = kit::RetrieverKind::Ann;
        retriever.vector = number_items(*query);
    } else if (kind_name == "sparse") {
        const json::JsonArray* query = array_at(*object, "query");
        if (query == nullptr) return refuse("sparse.query required");
        retriever.kind = kit::RetrieverKind::Sparse;
        retriever.sparse = sparse_items(*query);
    } else if (kind_name == "minhash") {
        const json::JsonArray* members = array_at(*object, "members");
        if (members == nullptr) return refuse("minhash.members required");
        retriever.kind = kit::RetrieverKind::MinHash;
        retriever.members = string_items(*members);
    } else {
        // Kind names are matched exactly, so ANN in capitals ends here.
        return refuse(fmt::format("unknown retriever kind {}", kind_name));
    }
    return retriever;
}

// The metric's canonical name, cosine when absent or not a string.
tl::expected<std::string, PyErr> read_metric(const json::JsonValue* metric) {
    if (metric == nullptr || !metric->is_string()) return std::string("cosine");
    const std::string& name = *metric->as_string();
    // Aliases collapse to one spelling: dot leaves as dot_product and euclidean as l2. The match
    // is case-sensitive, so "Cosine" is refused, while a metric of null or 3 has already become
    // cosine above.
    if (name == "cosine") return std::string("cosine");
    if (name == "dot" || name == "dot_product") return std::string("dot_product");
    if (name == "l2" || name == "euclidean") return std::string("l2");
    return refuse(fmt::format("unknown metric {}", name));
}

// Only the column and the query array are required; the rest has defaults. Everything that can be
// refused is checked before the RerankSpec is filled.
tl::expected<kit::RerankSpec, PyErr> read_rerank(const json::JsonValue& value) {
    const json::JsonObject* object = value.as_object();
    if (object == nullptr) return refuse("rerank must be an object");
    const json::JsonValue* column = object->find("embedding_column");
    if (column == nullptr || !column->is_string()) return refuse("rerank.embedding_column required");
    const json::JsonArray* query = array_at(*object, "query");
    if (query == nullptr) return refuse("rerank.query required");
    auto metric = read_metric(object->find("metric"));
    if (!metric) return fail(std::move(metric.error()));
    kit::RerankSpec rerank;
    rerank.embedding_column = *column->as_string();
    rerank.query = number_items(*query);
    rerank.metric = std::move(*metric);
    rerank.candidate_limit = non_negative_integer(object->find("candidate_limit")).value_or(kDefaultCandidateLimit);
    rerank.weight = any_number(object->find("weight")).value_or(1.0);
    return rerank;
}

// The writer takes a key and its value in two calls; this helper and the two below keep the pair
// together.
void write_number(json::JsonWriter& writer, string_view key, double value) {
    writer.key(key);
    writer.number(value);
}

// Kept apart from write_number so that integers do not pass through a double, which cannot hold
// every integer above 2^53: row id 9007199254740993 would come out as 9007199254740992.
void write_unsigned(json::JsonWriter& writer, string_view key, uint64_t value) {
    writer.key(key);
    writer.number(value);
}

void write_string(json::JsonWriter& writer, string_view key, string_view value) {
    writer.key(key);
    writer.string(value);
}

std::string hex(string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Plain char may be signed, and a byte such as 0xA7 could then shift to a negative index.
        // As unsigned it gives digits 10 and 7, the text a7.
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0xF]);
    }
    return out;
}

// The embedding records write none and l2; this answer capitalises them.
std::string_view normalization_name(string_view normalization) {
    if (normalization == "l2" || normalization == "L2") return "L2";
    if (normalization == "none" || normalization == "None" || normalization.empty()) return "None";
    // Any other name passes through unchanged. The result may be a view of the argument, so the
    // argument's text must outlive it.
    return normalization;
}

// The hard conditions every hit must meet, each in the hybrid request's
// condition form; a search never runs without conditions it was given.
tl::expected<std::vector<query::HybridCondition>, PyErr> read_conditions(const json::JsonValue& must) {
    const json::JsonArray* items = must.as_array();
    if (items == nullptr) return refuse("search spec must[] must be an array of conditions");
    std::vector<query::HybridCondition> out;
    out.reserve(items->size());
    for (const json::JsonValue& item : *items) {
        // The condition reader works on JSON text, so the parsed item is written out again for it
        // to read. The first item it refuses ends the whole read, and its message follows the
        // must[] prefix.
        auto condition = json::read_json_text_directly(json::to_json_string(item), &query::json_read_hybrid_condition);
        if (!condition) return refuse("search spec must[]: " + condition.error().message);
        out.push_back(std::move(*condition));
    }
    return out;
}

}  // namespace

// Stops at the first refusal. Only retrievers is required, and an empty array passes here. limit,
// fusion_constant and projection fall back when they have the wrong type, whereas a malformed
// rerank or must is refused.
tl::expected<kit::SearchSpec, PyErr> read_search_spec(const json::JsonValue& value) {
    const json::JsonObject* spec = value.as_object();
    if (spec == nullptr) return refuse("search spec must be a JSON object");
    kit::SearchSpec out;
    out.limit = non_negative_integer(spec->find("limit")).value_or(kDefaultLimit);
    out.fusion_constant = static_cast<uint32_t>(
        non_negative_integer(spec->find("fusion_constant")).value_or(kDefaultFusionConstant));
    // An empty array still sets the projection, which later strips the hits of all their values.
    // Without the key it stays unset and hits keep every value they came with.
    if (const json::JsonArray* projection = array_at(*spec, "projection")) {
        out.projection = string_items(*projection);
    }
    const json::JsonArray* retrievers = array_at(*spec, "retrievers");
    if (retrievers == nullptr) return refuse("search spec requires retrievers[]");
    for (const json::JsonValue& element : *retrievers) {
        auto retriever = read_retriever(element);
        if (!retriever) return fail(std::move(retriever.error()));
        out.retrievers.push_back(std::move(*retriever));
    }
    // A null rerank reaches read_rerank and is refused as not an object, unlike a null must below,
    // which counts as absent.
    if (const json::JsonValue* rerank = spec->find("rerank")) {
        auto read = read_rerank(*rerank);
        if (!read) return fail(std::move(read.error()));
        out.rerank = std::move(*read);
    }
    if (const json::JsonValue* must = spec->find("must"); must != nullptr && !must->is_null()) {
        auto conditions = read_conditions(*must);
        if (!conditions) return fail(std::move(conditions.error()));
        out.must = std::move(*conditions);
    }
    return out;
}

// Keeps the hit's own column order, not the projection's: values a, b, c with projection [c, a]
// leave a, c. A projected name the hit does not hold adds nothing. The kept members are gathered
// aside and moved in at the end because the loop is still reading hit.values.
void keep_projected_values(kit::SearchHit& hit, const std::vector<std::string>& projection) {
    json::JsonObject kept;
    for (const json::JsonMember& member : hit.values) {
        if (std::find(projection.begin(), projection.end(), member.key) != projection.end()) {
            kept.insert(member.key, member.value);
        }
    }
    hit.values = std::move(kept);
}

std::string search_hit_json(const kit::SearchHit& hit) {
    std::string out;
    json::JsonWriter writer(out);
    writer.begin_object();
    write_unsigned(writer, "row_id", hit.row_id);
    writer.key("values");
    writer.value(json::JsonValue(hit.values));
    write_number(writer, "fused_score", hit.fused_score);
    write_number(writer, "final_score", hit.final_score);
    write_unsigned(writer, "final_rank", hit.final_rank);
    // The key is left out when the hit has no exact score, so a reader of the JSON must test for
    // its presence, not for null.
    if (hit.exact_rerank_score) {
        write_number(writer, "exact_rerank_score", static_cast<double>(*hit.exact_rerank_score));
    }
    writer.key("components");
    writer.begin_array();
    for (const kit::SearchComponent& component : hit.components) {
        writer.begin_object();
        write_string(writer, "retriever_name", component.retriever_name);
        write_unsigned(writer, "rank", component.rank);
        write_string(writer, "raw_score_kind", component.raw_score_kind);
        write_number(writer, "raw_score_value", component.raw_score_value);
        write_number(writer, "contribution", component.contribution);
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    return out;
}

std::string retrieve_text_json(const kit::RetrieveTextResult& result) {
    std::string out;
    json::JsonWriter writer(out);
    writer.begin_object();
    writer.key("hits");
    writer.begin_array();
    for (const kit::RetrieveTextHit& hit : result.hits) {
        writer.begin_object();
        write_unsigned(writer, "row_id", hit.row_id);
        write_unsigned(writer, "rank", hit.rank);
        write_string(writer, "score_kind", hit.score_kind);
        write_number(writer, "score_value", hit.score_value);
        writer.end_object();
    }
    writer.end_array();
    // The semantic identity is nested inside provenance, so the three end_object calls at the
    // bottom close the identity, the provenance and the whole answer, in that order. A new
    // provenance key must stay outside the identity's own begin and end.
    writer.key("provenance");
    writer.begin_object();
    write_string(writer, "embedding_column", result.embedding_column);
    write_unsigned(writer, "provider_registry_generation", result.provenance.registry_generation);
    // The fingerprint is handled as bytes, which need not form valid text, so each one is written
    // as two hex digits.
    write_string(writer, "query_source_fingerprint", hex(result.provenance.query_source_fingerprint));
    const kit::SemanticIdentity& identity = result.provenance.identity;
    writer.key("semantic_identity");
    writer.begin_object();
    write_string(writer, "provider_id", identity.provider_id);
    write_string(writer, "provider_version", identity.provider_version);
    write_string(writer, "model_id", identity.model_id);
    write_string(writer, "model_version", identity.model_version);
    write_unsigned(writer, "dimension", identity.dimension);
    write_string(writer, "normalization", normalization_name(identity.normalization));
    writer.end_object();
    writer.end_object();
    writer.end_object();
    return out;
}

Outcome transaction_ann_search(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, FloatQuery, uint64_t>(args);
    if (!given) return fail(std::move(given.error()));
    // Bound by reference so that the query's values can be moved into the kit call instead of
    // copied.
    auto& [table, column, query, k] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    RowTextList texts;
    // The kit fills texts, and its answer only tells whether that worked. On failure the list is
    // dropped with whatever it holds.
    auto written = kit_answer((*txn)->ann_search(table, column, std::move(query.values), k, texts));
    if (!written) return fail(std::move(written.error()));
    return texts.take();
}

// Follows transaction_ann_search step for step; the query is a list of sparse entries in place of
// a dense vector.
Outcome transaction_sparse_match(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, SparseQuery, uint64_t>(args);
    if (!given) return fail(std::move(given.error()));
    auto& [table, column, query, k] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    RowTextList texts;
    auto written = kit_answer((*txn)->sparse_match(table, column, std::move(query.entries), k, texts));
    if (!written) return fail(std::move(written.error()));
    return texts.take();
}

// Returns a single str with one JSON object, hits and provenance together, where the two searches
// above return a list of row texts.
Outcome transaction_retrieve_text(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view, string_view, uint64_t>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, column, text, k] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto result = kit_answer((*txn)->retrieve_text(table, column, text, k));
    if (!result) return fail(std::move(result.error()));
    return py_str(retrieve_text_json(*result));
}

// The transaction is checked before the specification is parsed, so on a closed one that error
// comes before any about malformed JSON. The spec must outlive the kit call, since the projection
// is read from it for each hit afterwards.
Outcome transaction_search(TransactionObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [table, spec_json] = *given;
    auto txn = open_transaction(self);
    if (!txn) return fail(std::move(txn.error()));
    auto document = json_argument(kit::parse_json_doc(spec_json));
    if (!document) return fail(std::move(document.error()));
    auto spec = read_search_spec(*document);
    if (!spec) return fail(std::move(spec.error()));
    auto hits = kit_answer((*txn)->search(table, *spec));
    if (!hits) return fail(std::move(hits.error()));
    std::vector<std::string> texts;
    texts.reserve(hits->size());
    for (kit::SearchHit& hit : *hits) {
        // Projection has to come before the writing, because search_hit_json writes whatever
        // values the hit holds.
        if (spec->projection) keep_projected_values(hit, *spec->projection);
        texts.push_back(search_hit_json(hit));
    }
    return py_str_list(texts);
}

}  // namespace rerazuder::kitpy
