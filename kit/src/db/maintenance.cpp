#include "kit/src/db/maintenance.h"

#include <fmt/format.h>

#include "core/include/database/catalog_access.h"
#include "core/include/database/table_handle.h"
#include "core/include/maintenance/database_checkpoint.h"
#include "core/include/maintenance/database_compaction.h"
#include "core/include/maintenance/doctor.h"
#include "core/include/maintenance/maintenance_entry_points.h"
#include "core/include/maintenance/storage_reclamation.h"
#include "core/include/ddl/index_creation.h"
#include "core/include/ddl/table_renaming.h"
#include "core/include/execution.h"
#include "core/include/reads/conditions.h"
#include "core/include/reads/run_range_indexes.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/db/kit_schema_file.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

KitError engine_error(const core::Error& error) { return kit_error_from_core_error(error); }

bool reserved(std::string_view name) { return name.size() >= 6 && name.starts_with("__kit_"); }

}  // namespace

KitResult<CompactionCounts> compact_all(const KitDatabase& db) {
    return compaction_pass(core::catalog_entry_names(*db.engine()),
                           [&](const std::string& name) { return core::compact_table(*db.engine(), name); });
}

KitResult<CompactionCounts> compaction_pass(const std::vector<std::string>& tables,
                                            const std::function<core::Result<bool>(const std::string&)>& compact) {
    CompactionCounts counts;
    std::optional<KitError> first_failure;
    for (const std::string& name : tables) {
        auto compacted = compact(name);
        if (!compacted) {
            ++counts.skipped;
            if (!first_failure) {
                KitError error = engine_error(compacted.error());
                error.message = fmt::format("compaction of table {} failed: {}", name, error.message);
                first_failure = std::move(error);
            }
            continue;
        }
        ++(*compacted ? counts.compacted : counts.skipped);
    }
    if (first_failure) return kit_fail(std::move(*first_failure));
    return counts;
}

KitResult<bool> compact_table(const KitDatabase& db, std::string_view table) {
    auto compacted = core::compact_table(*db.engine(), table);
    if (!compacted) return kit_fail(engine_error(compacted.error()));
    return *compacted;
}

KitResult<std::vector<json::JsonObject>> check(const KitDatabase& db) {
    auto findings = core::check_database(*db.engine());
    if (!findings) return kit_fail(engine_error(findings.error()));
    std::vector<json::JsonObject> out;
    out.reserve(findings->size());
    for (const core::IntegrityFinding& finding : *findings) {
        json::JsonObject issue;
        issue.insert("table_id", json::JsonValue(finding.table_id));
        issue.insert("table_name", json::JsonValue(finding.table_name));
        issue.insert("severity", json::JsonValue(finding.severity));
        issue.insert("description", json::JsonValue(finding.message));
        out.push_back(std::move(issue));
    }
    return out;
}

KitResult<std::vector<uint64_t>> doctor(const KitDatabase& db) {
    const core::CancellationScope scope = core::new_cancellation_scope(std::nullopt);
    auto outcome = core::doctor_database(*db.engine(), scope, [] { return true; });
    if (!outcome) return kit_fail(engine_error(outcome.error()));
    return std::move(outcome->quarantined);
}

KitResult<uint64_t> gc(const KitDatabase& db) {
    auto reclaimed = core::reclaim_retired_storage(*db.engine());
    if (!reclaimed) return kit_fail(engine_error(reclaimed.error()));
    return *reclaimed;
}

KitResult<uint64_t> vacuum(const KitDatabase& db) {
    if (auto compacted = core::compact_all(*db.engine()); !compacted) return kit_fail(engine_error(compacted.error()));
    return gc(db);
}

KitResult<void> analyze(const KitDatabase& db) {
    const core::TableIndexMaintenance& maintenance = engine_index_maintenance(db.engine()->core());
    for (const std::string& name : core::catalog_entry_names(*db.engine())) {
        auto done = with_engine_table(*db.engine(), name, [&](core::TableLockGuard& guard) -> KitResult<void> {
            core::TableEngine& state = core::table_engine_make_mut(guard);
            if (auto loaded = core::ensure_indexes_loaded(state, maintenance); !loaded) {
                return kit_fail(engine_error(loaded.error()));
            }
            return {};
        });
        if (!done) return done;
    }
    return {};
}

void set_spill_threshold(const KitDatabase& db, uint64_t bytes) { db.engine()->set_spill_threshold(bytes); }

KitResult<void> rename_table(KitDatabase& db, std::string_view from, std::string_view to) {
    if (reserved(from) || reserved(to)) {
        return kit_fail(KitError::validation("rename_table: names beginning with '__kit_' are reserved for internal tables"));
    }
    // The kit side is checked first, so a refused rename changes nothing.
    Schema renamed = db.schema();
    if (from == to ? renamed.table(from) == nullptr : !renamed.rename_table(from, to)) {
        return kit_fail(KitError::with_message(
            KitErrorKind::Integrity,
            fmt::format("rename_table: kit schema has no table '{}' (or '{}' already exists)", from, to)));
    }
    std::vector<Table> tables = renamed.tables();
    for (Table& table : tables) {
        for (ForeignKey& key : table.foreign_keys) {
            if (key.references_table == from) key.references_table = std::string(to);
        }
    }
    auto rebuilt = Schema::from_tables(std::move(tables));
    if (!rebuilt) return kit_fail(KitError::with_message(KitErrorKind::Integrity, rebuilt.error().message()));
    if (auto engine = core::rename_table(*db.engine(), std::string(from), std::string(to), false); !engine) {
        return kit_fail(engine_error(engine.error()));
    }
    if (auto written = write_kit_schema(db.engine()->core().root(), *rebuilt); !written) {
        // Both names would be unknown to the kit otherwise: the engine's
        // table goes back to the name the schema file still holds.
        (void)core::rename_table(*db.engine(), std::string(to), std::string(from), false);
        return kit_fail(std::move(written.error()));
    }
    db.replace_schema(std::move(*rebuilt));
    return {};
}

}  // namespace rerazuder::kit
