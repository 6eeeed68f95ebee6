#pragma once

// What a commit's preparation relied on in the catalog and the mounted
// tables, noted when the preparation read it and checked again under the
// sequencer: a definition change published after the commit released the
// "schema" barrier is caught there, before anything is written.

#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "core/src/catalog/catalog.h"
#include "core/src/commit/commit_validation.h"
#include "core/src/commit/external_state_commit.h"
#include "core/src/commit/view_entries_commit.h"
#include "core/src/database/database_core.h"
#include "core/src/database/table_handle.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Per written table, the schema id its catalog entry had (none: no entry,
// or a dropped one).
using WrittenTableSchemas = std::map<std::uint64_t, std::optional<std::uint64_t>>;

// The schema ids of `table_ids` in `catalog` (read under the catalog lock).
WrittenTableSchemas written_table_schemas(const Catalog& catalog, const std::map<std::uint64_t, TableHandle>& tables);

// Under the sequencer, each failure a Conflict: every written table still
// has a catalog entry that is not dropped, with the schema id noted ("table
// {} changed during transaction preparation"); every staged external table
// and every view's table is still the one noted
// (check_external_tables_unchanged, check_view_tables_unchanged); the
// trigger digest is unchanged ("trigger or referenced table generation
// changed during transaction preparation"); every written table is still
// mounted with the same handle ("table {} mount changed during transaction
// preparation").
Result<void> check_prepared_state(const DatabaseCore& core, const std::map<std::uint64_t, TableHandle>& table_handles,
                                  const WrittenTableSchemas& noted_schemas,
                                  std::span<const StagedExternalState> external_states,
                                  std::span<const ViewCommitEntry> views,
                                  const std::optional<TriggerGenerationDigest>& noted_digest);

}  // namespace rerazuder::core
