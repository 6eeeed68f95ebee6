/*
 * Detects whether what a transaction was prepared against has since moved. One function notes the
 * schema id of each written table; the other looks the ids up again, compares them, and then
 * checks external tables, views, the trigger digest and the mounts. The note must therefore be
 * taken first, and the first mismatch found is the one returned.
 */
#include "core/src/commit/prepared_state.h"

#include <fmt/format.h>


namespace rerazuder::core {

namespace {

// A dropped entry is passed over and the scan goes on, so a live entry with the same table id
// later in the list is still found.
std::optional<std::uint64_t> schema_id_of(const Catalog& catalog, std::uint64_t table_id) {
    for (const CatalogEntry& entry : catalog.tables) {
        if (entry.table_id == table_id && !entry.is_dropped()) return entry.schema.schema_id;
    }
    return std::nullopt;
}

}  // namespace

WrittenTableSchemas written_table_schemas(const Catalog& catalog, const std::map<std::uint64_t, TableHandle>& tables) {
    WrittenTableSchemas out;
    for (const auto& [table_id, handle] : tables) out.emplace(table_id, schema_id_of(catalog, table_id));
    return out;
}

Result<void> check_prepared_state(const DatabaseCore& core, const std::map<std::uint64_t, TableHandle>& table_handles,
                                  const WrittenTableSchemas& noted_schemas,
                                  std::span<const StagedExternalState> external_states,
                                  std::span<const ViewCommitEntry> views,
                                  const std::optional<TriggerGenerationDigest>& noted_digest) {
    std::optional<Error> refusal;
    // A return in here leaves only the lambda, so the outcome is carried out in `refusal`.
    core.catalog().read([&](const Catalog& catalog) {
        for (const auto& [table_id, handle] : table_handles) {
            const std::optional<std::uint64_t> current = schema_id_of(catalog, table_id);
            const auto noted = noted_schemas.find(table_id);
            // `!current` is tested by itself because a table missing both times would compare
            // equal, nullopt to nullopt.
            if (!current || noted == noted_schemas.end() || noted->second != current) {
                refusal = Error::conflict(fmt::format("table {} changed during transaction preparation", table_id));
                return;
            }
        }
        if (auto same = check_external_tables_unchanged(catalog, external_states); !same) {
            refusal = std::move(same.error());
            return;
        }
        if (auto same = check_view_tables_unchanged(catalog, views); !same) {
            refusal = std::move(same.error());
            return;
        }
        if (auto same = check_trigger_generation(catalog, noted_digest); !same) refusal = std::move(same.error());
    });
    if (refusal) return fail(std::move(*refusal));
    for (const auto& [table_id, handle] : table_handles) {
        const std::optional<TableHandle> mounted = core.mounted_tables().find(table_id);
        // The schema id can be unchanged while the table is mounted with another cell, which the
        // catalog checks above don't compare.
        if (!mounted || mounted->cell != handle.cell) {
            return fail(Error::conflict(fmt::format("table {} mount changed during transaction preparation", table_id)));
        }
    }
    return {};
}

}  // namespace rerazuder::core
