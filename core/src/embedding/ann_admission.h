#pragma once

// What an embedding column's ANN index takes from a written cell: the binding
// of a generated value's semantic identity to the index (the first identity
// sticks), and which vectors go in. A vector left out is counted by reason,
// so committed rows that a search can never return do not go unnoticed: the
// integrity check reports a nonzero count as a warning.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/src/embedding/embedding_error.h"
#include "core/src/embedding/embedding_provider_ref.h"
#include "core/src/value.h"
#include "platform/src/expected.h"

namespace rerazuder::core {

// The vectors one index left out, by reason.
struct AnnOmissionCounts {
    // A generated value whose status is not Ready.
    std::uint64_t not_ready = 0;
    // A generated value whose identity differs from the index's.
    std::uint64_t identity_mismatch = 0;
    // A vector whose length is not the index dimension.
    std::uint64_t wrong_length = 0;
    // A vector with a NaN or infinite component.
    std::uint64_t not_finite = 0;

    std::uint64_t total() const { return not_ready + identity_mismatch + wrong_length + not_finite; }
    bool operator==(const AnnOmissionCounts&) const = default;
};

// Binds `identity` to an index whose active identity is `active`: stores a
// copy and returns true when none was bound; false when the bound one is
// equal in all nine fields; otherwise SemanticIdentityMismatch (expected the
// bound fingerprint, got the given one, column 0) and `active` is unchanged.
tl::expected<bool, EmbeddingError> bind_provider_identity(std::optional<EmbeddingProviderRef>& active,
                                                          const EmbeddingProviderRef& identity);

// The vector `cell` gives an index of `dimension` whose active identity is
// `active`, or none with the reason counted in `omissions`. An Embedding cell
// gives its vector; a GeneratedEmbedding cell only when Ready and its
// identity binds; any other cell (Null included) gives none and is not
// counted. The vector must have the index's length and only finite
// components.
std::optional<std::span<const float>> admit_ann_cell(std::optional<EmbeddingProviderRef>& active,
                                                     std::uint64_t dimension, const Value& cell,
                                                     AnnOmissionCounts& omissions);

// The warning text for an index that left vectors out; none when it left
// nothing out.
std::optional<std::string> ann_omission_warning(std::uint16_t column_id, const AnnOmissionCounts& omissions);

}  // namespace rerazuder::core
