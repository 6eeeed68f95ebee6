#include "query/src/records/hybrid_request.h"

#include <array>
#include <optional>

#include "core/include/values.h"
#include "platform/include/json.h"

namespace rerazuder::query {
namespace {

namespace json = platform::json;
using R = HybridRetriever;

constexpr std::array<std::string_view, 4> kRetrieverKeys = {"ann", "sparse", "min_hash", "minhash"};
constexpr std::string_view kBodyExpected = "struct variant";

// The bodies are read from buffered content only: the named retriever holds
// every key other than its own until its closing brace.
constexpr auto kAnnForm = json::record_form<R::Ann>(
    {"struct variant HybridRetriever::Ann"}, &json::read_record, json::field("column", &R::Ann::column),
    json::field("query", &R::Ann::query, json::list_of(&json::read_f32)),
    json::field("k", &R::Ann::k, &json::read_usize));
constexpr auto kSparseForm = json::record_form<R::Sparse>(
    {"struct variant HybridRetriever::Sparse"}, &json::read_record, json::field("column", &R::Sparse::column),
    json::field("query", &R::Sparse::query, json::list_of(&read_sparse_pair)),
    json::field("k", &R::Sparse::k, &json::read_usize));
constexpr auto kMinHashForm = json::record_form<R::MinHash>(
    {"struct variant HybridRetriever::MinHash"}, &json::read_record, json::field("column", &R::MinHash::column),
    json::field("members", &R::MinHash::members, json::list_of(&read_set_member)),
    json::field("k", &R::MinHash::k, &json::read_usize));

template <class Form>
json::ReadResult<HybridRetriever> read_body(json::Node body, const Form& form) {
    auto read = form.read(body);
    if (!read) return json::Failure(std::move(read.error()));
    return HybridRetriever{std::move(*read)};
}

json::ReadResult<HybridRetrieverKind> kind_of_key(std::string_view key) {
    auto index = json::variant_index(key, kRetrieverKeys);
    if (!index) return json::Failure(std::move(index.error()));
    switch (*index) {
        case 0: return HybridRetrieverKind::Ann;
        case 1: return HybridRetrieverKind::Sparse;
        default: return HybridRetrieverKind::MinHash;
    }
}

bool is_retriever_key(std::string_view key) {
    for (std::string_view name : kRetrieverKeys) {
        if (name == key) return true;
    }
    return false;
}

// A named retriever keeps its own two fields as text fields and every other
// member whole, as flattened content, until it knows its kind. That rule is
// beyond a record description, so this reader is written out.
constexpr std::string_view kNamedExpected = "struct HybridNamedRetriever";

}  // namespace

json::ReadResult<HybridRetrieverKind> hybrid_retriever_kind_from_str(std::string_view key) { return kind_of_key(key); }

json::ReadResult<HybridRetrieverKind> hybrid_retriever_kind_from_bytes(std::string_view key) {
    if (is_retriever_key(key)) return kind_of_key(key);
    return json::unknown_variant(core::utf8_lossy(key), kRetrieverKeys);
}

json::ReadResult<HybridRetriever> read_hybrid_retriever_body(HybridRetrieverKind kind, json::Node body) {
    if (!body.is_array() && !body.is_object()) return json::invalid_type(body, kBodyExpected);
    switch (kind) {
        case HybridRetrieverKind::Ann: return read_body(body, kAnnForm);
        case HybridRetrieverKind::Sparse: return read_body(body, kSparseForm);
        case HybridRetrieverKind::MinHash: return read_body(body, kMinHashForm);
    }
    return json::invalid_type(body, kBodyExpected);
}

json::ReadResult<HybridNamedRetriever> json_read_hybrid_named_retriever(json::JsonTextReader& in) {
    if (in.peek() != '{') return json::refuse_value(in, kNamedExpected);
    if (auto opened = in.begin_object(); !opened) return json::Failure(std::move(opened.error()));
    HybridNamedRetriever out;
    bool seen_name = false;
    bool seen_weight = false;
    std::vector<json::JsonMember> held;
    for (;;) {
        auto key = in.next_key();
        if (!key) return json::Failure(std::move(key.error()));
        if (!*key) break;
        if (**key == "name" || **key == "weight") {
            bool& seen = **key == "name" ? seen_name : seen_weight;
            if (seen) return in.fail_at(in.key_end(), json::duplicate_field(**key).value());
            seen = true;
            if (**key == "name") {
                auto name = json::json_read_string(in);
                if (!name) return json::Failure(std::move(name.error()));
                out.name = std::move(*name);
            } else {
                auto weight = json::json_read_f64(in);
                if (!weight) return json::Failure(std::move(weight.error()));
                out.weight = *weight;
            }
            continue;
        }
        // Held values are read whole and take their nesting levels.
        auto value = in.read_value();
        if (!value) return json::Failure(std::move(value.error()));
        held.push_back(json::JsonMember{std::move(**key), std::move(*value)});
    }
    if (!seen_name) return in.fail(json::missing_field("name").value());
    for (const json::JsonMember& member : held) {
        if (!is_retriever_key(member.key)) continue;
        auto kind = kind_of_key(member.key);
        if (!kind) return in.fail(kind.error());
        auto retriever = read_hybrid_retriever_body(*kind, json::Node(member.value, json::NodeForm::buffered));
        if (!retriever) return in.fail(retriever.error());
        out.retriever = std::move(*retriever);
        return out;
    }
    return in.fail(json::ReadError{"no variant of enum HybridRetriever found in flattened data"});
}

namespace {

constexpr auto kSpecForm = json::record_form<HybridSpec>(
    {"struct HybridSpec"}, nullptr,
    json::field("must", &HybridSpec::must, json::text_list_of(&json_read_hybrid_condition)).or_default(),
    json::field("retrievers", &HybridSpec::retrievers, json::text_list_of(&json_read_hybrid_named_retriever)),
    json::field("rrf_constant", &HybridSpec::rrf_constant).or_default(),
    json::field("limit", &HybridSpec::limit));

}  // namespace

json::ReadResult<HybridSpec> json_read_hybrid_spec(json::JsonTextReader& in) { return kSpecForm.read_text(in); }

tl::expected<HybridSpec, std::string> parse_hybrid_spec(std::string_view text) {
    auto read = json::read_json_text_directly(text, &json_read_hybrid_spec);
    if (!read) return tl::unexpected(std::move(read.error().message));
    return std::move(*read);
}

}  // namespace rerazuder::query
