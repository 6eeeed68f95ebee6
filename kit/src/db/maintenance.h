#pragma once

// Storage maintenance of a kit database: compaction, the integrity check
// and repair, reclaiming retired storage, rebuilding index state, the
// spill threshold, and renaming a table in the engine and the kit schema
// together. Engine failures arrive as kit errors.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/errors.h"
#include "kit-core/include/errors.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

class KitDatabase;

struct CompactionCounts {
    uint64_t compacted = 0;
    uint64_t skipped = 0;
};

// Every table of the catalog; a table whose compaction fails does not stop
// the pass, and the first failure is then reported, naming its table.
[[nodiscard]] KitResult<CompactionCounts> compact_all(const KitDatabase& db);
// The pass behind compact_all: each table in order, `compact` answering
// whether its run count went down.
[[nodiscard]] KitResult<CompactionCounts> compaction_pass(
    const std::vector<std::string>& tables, const std::function<core::Result<bool>(const std::string&)>& compact);
// Whether the run count went down.
[[nodiscard]] KitResult<bool> compact_table(const KitDatabase& db, std::string_view table);
// {"table_id", "table_name", "severity", "description"} per finding.
[[nodiscard]] KitResult<std::vector<platform::json::JsonObject>> check(const KitDatabase& db);
// The ids of the sorted runs dropped.
[[nodiscard]] KitResult<std::vector<uint64_t>> doctor(const KitDatabase& db);
// Compacts every table (counts dropped), then reclaims: the reclaimed count.
[[nodiscard]] KitResult<uint64_t> vacuum(const KitDatabase& db);
[[nodiscard]] KitResult<uint64_t> gc(const KitDatabase& db);
// Loads or rebuilds every table's secondary indexes, stopping at the first
// failure.
[[nodiscard]] KitResult<void> analyze(const KitDatabase& db);
// Kept in memory by the engine database object only.
void set_spill_threshold(const KitDatabase& db, uint64_t bytes);

// Refused for a name beginning with "__kit_" and, before the engine is
// touched, for names the kit schema cannot take; when the schema file
// cannot be written the engine's rename is taken back.
[[nodiscard]] KitResult<void> rename_table(KitDatabase& db, std::string_view from, std::string_view to);

}  // namespace rerazuder::kit
