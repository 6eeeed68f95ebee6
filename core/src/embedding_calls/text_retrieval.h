#pragma once

// Text retrieval: the rows whose embeddings lie nearest to a text. The
// column's active semantic identity is found under the table lock; the lock
// is released; the provider with exactly that identity embeds the text; the
// vector is checked; then the secured ANN read searches the column under the
// caller's row security, against the same identity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/database/database.h"
#include "core/src/embedding_provider_ref.h"
#include "core/src/error.h"
#include "core/src/index/scored_hits.h"
#include "core/src/row.h"
#include "core/src/security/principal.h"

namespace rerazuder::core {

// The ANN query retrieval hands the secured read.
struct TextRetrievalAnnQuery {
    std::uint16_t column_id = 0;
    std::uint64_t k = 0;
    std::vector<float> vector;
    // The identity the vector was made under; the read compares it with the
    // column's index.
    EmbeddingProviderRef identity;
};

// One row found, as the secured read returns it: best first.
struct TextRetrievalHit {
    std::uint64_t row_id = 0;
    // The index's raw distance (lower is nearer), and the score it came as.
    double score = 0;
    index::RawScore raw_score = index::RawScore::ann_cosine_distance(0);
    // The row found (its id; the read hands back no cells).
    Row row;
};

// The secured ANN read of the scored reads (scored_ann_read in production);
// tests pass their own.
class SecuredAnnReader {
public:
    virtual ~SecuredAnnReader() = default;
    // `bound_principal`: a principal with a catalog user (user id not 0).
    virtual Result<std::vector<TextRetrievalHit>> read(const Database& database, std::string_view table,
                                                       const std::optional<Principal>& principal,
                                                       bool bound_principal,
                                                       const TextRetrievalAnnQuery& query) const = 0;
};

const SecuredAnnReader& production_secured_ann_reader();

struct TextRetrievalResult {
    std::vector<TextRetrievalHit> hits;
    EmbeddingProviderRef semantic_identity;
    // The generation of the registry entry of the provider that embedded the
    // query text.
    std::uint64_t provider_registry_generation = 0;
    // SHA-256 of the query text's UTF-8 bytes.
    Sha256Digest query_source_fingerprint{};
    std::uint16_t column_id = 0;
};

// The handle's cached principal, copied; none without an authenticated user.
// Never consults the catalog.
std::optional<Principal> current_principal(const Database& database);

// retrieve_text_for_principal with the handle's current principal.
Result<TextRetrievalResult> retrieve_text(const Database& database, std::string_view table, std::uint16_t column_id,
                                          std::string_view text, std::uint64_t k,
                                          const SecuredAnnReader& reader = production_secured_ann_reader());

// A principal bound to a catalog user is re-resolved against the current
// catalog first (AuthRequired when the user is gone), so a revoked grant
// stops applying at once. InvalidArgument for k 0 (before any lookup);
// the table's NotFound; ColumnNotFound "embedding column {} not found on
// table {}"; InvalidArgument "column {} is not an embedding column"; the
// embedding errors converted; the read's errors unchanged.
Result<TextRetrievalResult> retrieve_text_for_principal(const Database& database, std::string_view table,
                                                        std::uint16_t column_id, std::string_view text,
                                                        std::uint64_t k, std::optional<Principal> principal,
                                                        const SecuredAnnReader& reader = production_secured_ann_reader());

}  // namespace rerazuder::core
