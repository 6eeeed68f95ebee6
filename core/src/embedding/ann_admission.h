#pragma once

// The embedding model's part in filling an ANN index: binding a generated
// value's semantic identity to the column's index (the first identity
// sticks), run before the index's acceptance rule decides whether the
// vector goes in; and the warning the integrity check gives for an index
// that left vectors out, since such committed rows never come back from a
// search.

#include <cstdint>
#include <optional>
#include <string>

#include "core/src/embedding/embedding_error.h"
#include "core/src/embedding_provider_ref.h"
#include "core/src/value.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

// Binds `identity` to an index whose active identity is `active`: stores a
// copy and returns true when none was bound; false when the bound one is
// equal in all nine fields; otherwise SemanticIdentityMismatch (expected the
// bound fingerprint, got the given one, column 0) and `active` is unchanged.
// The caller holds the index state for writing.
tl::expected<bool, EmbeddingError> bind_provider_identity(std::optional<EmbeddingProviderRef>& active,
                                                          const EmbeddingProviderRef& identity);

// What row maintenance binds for a cell before the index's acceptance rule:
// the identity of a Ready generated value when the index (whose identity is
// `active`) has none bound yet; nullptr otherwise. A mismatch binds nothing,
// and the rule then leaves the value out and counts it.
const EmbeddingProviderRef* identity_to_bind(const std::optional<EmbeddingProviderRef>& active, const Value& cell);

// The warning text for an index that left `omitted` vectors out; none when
// it left nothing out.
std::optional<std::string> ann_omission_warning(std::uint16_t column_id, std::uint64_t omitted);

}  // namespace rerazuder::core
