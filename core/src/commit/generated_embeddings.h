#pragma once

// The generated-embedding stage of commit preparation. It runs after the
// triggers and after the write set passed its permission and row-security
// checks: every Insert and Update of a table with a generated-embedding
// column gets that column's value computed from the row's source columns by
// the column's provider, whatever the application supplied; then every
// generated value of the write set must carry the identity its column's ANN
// index is bound to. Any failure fails the commit (the only failure policy
// is abort_write). No catalog or table lock is held while a provider runs.

#include <cstdint>
#include <string>
#include <vector>

#include "core/src/commit/core_transaction.h"
#include "core/src/database/database.h"
#include "core/src/embedding_provider_ref.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/schema/embedding_source.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core {

// Completes `writes` in place. Without a scope, one without a deadline.
Result<void> generate_column_embeddings(const Database& database, std::vector<StagedWrite>& writes,
                                        const CancellationScope* scope);

// Passes when table `table_id` is not mounted, has no ANN index on the
// column or one with no bound identity, or one bound to `identity`;
// otherwise the semantic identity mismatch for the column (expected the
// bound fingerprint, got `identity`'s). Holds the table lock for the one
// comparison.
Result<void> check_generated_embedding_identity(const DatabaseCore& core, std::uint64_t table_id,
                                                std::uint16_t column_id, const EmbeddingProviderRef& identity);

// A write's cells rendered into the text the provider embeds. Each source
// cell becomes a text (none or Null: empty); with an empty template they
// are joined by line feeds, otherwise each "{name}" of a source column is
// replaced in source order and a brace left over fails ("embedding input
// template contains an unknown placeholder").
Result<std::string> render_embedding_input(const Schema& schema, const GeneratedEmbeddingSpec& spec,
                                           const std::vector<Cell>& cells);

}  // namespace rerazuder::core
