#pragma once

// The request of a hybrid scored search: hard conditions every hit meets,
// named and weighted retrievers whose rankings are fused, the fusion
// constant and the result limit. Read from one JSON document; what the
// search checks of the values (dimensions, finite numbers, sizes) is the
// search's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/include/conditions.h"
#include "platform/include/expected.h"
#include "platform/include/json.h"
#include "query/src/records/hybrid_condition.h"
#include "query/src/records/json_vectors.h"

namespace rerazuder::query {

struct HybridRetrieverAnn {
    std::string column;
    std::vector<float> query;
    std::uint64_t k = 0;
    friend bool operator==(const HybridRetrieverAnn&, const HybridRetrieverAnn&) = default;
};

struct HybridRetrieverSparse {
    std::string column;
    std::vector<SparsePair> query;
    std::uint64_t k = 0;
    friend bool operator==(const HybridRetrieverSparse&, const HybridRetrieverSparse&) = default;
};

struct HybridRetrieverMinHash {
    std::string column;
    std::vector<core::SetMember> members;
    std::uint64_t k = 0;
    friend bool operator==(const HybridRetrieverMinHash&, const HybridRetrieverMinHash&) = default;
};

struct HybridRetriever {
    using Ann = HybridRetrieverAnn;
    using Sparse = HybridRetrieverSparse;
    using MinHash = HybridRetrieverMinHash;

    std::variant<Ann, Sparse, MinHash> kind;

    friend bool operator==(const HybridRetriever&, const HybridRetriever&) = default;
};

struct HybridNamedRetriever {
    std::string name;
    double weight = 1.0;
    HybridRetriever retriever;

    friend bool operator==(const HybridNamedRetriever&, const HybridNamedRetriever&) = default;
};

struct HybridSpec {
    std::vector<HybridCondition> must;
    std::vector<HybridNamedRetriever> retrievers;
    std::uint32_t rrf_constant = 60;
    std::uint64_t limit = 0;

    friend bool operator==(const HybridSpec&, const HybridSpec&) = default;
};

enum class HybridRetrieverKind : std::uint8_t { Ann, Sparse, MinHash };

// "ann", "sparse", and both "min_hash" and "minhash" for MinHash; any other
// key is the unknown-variant error listing those four, without a position.
platform::json::ReadResult<HybridRetrieverKind> hybrid_retriever_kind_from_str(std::string_view key);
// The same for a key held as bytes; the message shows bytes that are not
// UTF-8 as replacement characters.
platform::json::ReadResult<HybridRetrieverKind> hybrid_retriever_kind_from_bytes(std::string_view key);

// A retriever's fields, already held as buffered content: an object of
// "column", "query" ("members" for MinHash) and "k", or an array of the
// three. Anything else is an invalid type expecting "struct variant".
platform::json::ReadResult<HybridRetriever> read_hybrid_retriever_body(HybridRetrieverKind kind,
                                                                       platform::json::Node body);

// A named retriever: an object of "name", "weight" (1.0 when absent) and the
// first retriever key in document order; later retriever keys and unknown
// keys are dropped.
platform::json::ReadResult<HybridNamedRetriever> json_read_hybrid_named_retriever(
    platform::json::JsonTextReader& in);

platform::json::ReadResult<HybridSpec> json_read_hybrid_spec(platform::json::JsonTextReader& in);

// The whole request text, followed only by white space. Errors end with
// " at line L column C".
tl::expected<HybridSpec, std::string> parse_hybrid_spec(std::string_view text);

}  // namespace rerazuder::query
