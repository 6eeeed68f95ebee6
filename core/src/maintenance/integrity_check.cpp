#include "core/src/maintenance/integrity_check.h"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/external_table_record.h"
#include "core/src/database/table_handle.h"
#include "core/src/durable_file/directories.h"
#include "core/src/index/index_kinds.h"
#include "core/src/manifest/manifest.h"
#include "core/src/memtable/memtable_scan.h"
#include "core/src/table/mutable_run.h"
#include "core/src/memtable/tree_cursor.h"
#include "core/src/recovery/retained_log_coverage.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/table_engine.h"
#include "core/src/table/table_run_keys.h"
#include "core/src/uuid_text.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/wal.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

// A uuid column's cell held in memory as a text, as writers once stored
// uuids. The flush writes a text that spells a uuid as that uuid and any
// other as null: each column holding such texts is an error finding while
// the table still holds them.
Result<void> uuid_text_findings(const TableEngine& state, const CatalogEntry& entry,
                                std::vector<IntegrityFinding>& findings) {
    std::map<uint16_t, uint64_t> unkept;
    const auto count = [&](const Row& row) {
        for (const ColumnDef& column : state.schema().columns) {
            if (column.ty.kind() != TypeKind::Uuid) continue;
            const auto cell = row.columns.find(column.id);
            if (cell == row.columns.end() || cell->second.kind() != ValueKind::Bytes) continue;
            if (!uuid_from_text(cell->second.as_bytes())) ++unkept[column.id];
        }
    };
    const bool any_uuid_column = std::any_of(state.schema().columns.begin(), state.schema().columns.end(),
                                             [](const ColumnDef& c) { return c.ty.kind() == TypeKind::Uuid; });
    if (!any_uuid_column) return {};
    const SnapshotStamp newest{{}, std::numeric_limits<uint64_t>::max()};
    MemtableScan memtable = be_tree_cursor(state.memory().memtable, newest);
    for (;;) {
        auto next = memtable_scan_next(memtable);
        if (!next) return fail(std::move(next.error()));
        if (!*next) break;
        count((*next)->version->row);
    }
    MutableRunScan mutable_run = mutable_run_merge_cursor(state.memory().mutable_run, newest);
    while (auto next = mutable_run_scan_next(mutable_run)) count(next->version->row);
    for (const auto& [column_id, n] : unkept) {
        const ColumnDef* column = state.schema().find_column(column_id);
        findings.push_back(IntegrityFinding{
            entry.name, std::string(kFindingError),
            fmt::format("uuid column '{}' holds {} text(s) that spell no uuid; a flush writes them as null",
                        column != nullptr ? column->name : std::to_string(column_id), n),
            entry.table_id});
    }
    return {};
}

}  // namespace

Result<std::vector<IntegrityFinding>> ann_omission_findings(const DatabaseCore& core, const Catalog& catalog,
                                                            const CancellationScope* scope) {
    std::vector<IntegrityFinding> findings;
    for (const CatalogEntry& entry : catalog.tables) {
        if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
        if (!entry.is_live()) continue;
        const std::optional<TableHandle> handle = core.mounted_tables().find(entry.table_id);
        if (!handle) continue;
        const std::shared_ptr<const TableEngine> state = lock_table(*handle).share();
        if (auto texts = uuid_text_findings(*state, entry, findings); !texts) return fail(std::move(texts.error()));
        for (std::string& warning : index::index_findings(state->memory().indexes)) {
            findings.push_back(IntegrityFinding{entry.name, std::string(kFindingWarning), std::move(warning), entry.table_id});
        }
    }
    return findings;
}

namespace {
void push_finding(std::vector<IntegrityFinding>& findings, const CatalogEntry& entry, std::string_view severity,
                  std::string message);
// The log check names no segment of its own: the largest number stands in.
constexpr uint64_t kUnknownSegment = std::numeric_limits<uint64_t>::max();

// Tested before the items at positions 0, 256, 512, ... of each walk.
Result<void> check_cancellation_at(const CancellationScope* scope, size_t position) {
    if (position % kCancellationCadence != 0) return {};
    return check_cancellation(scope);
}

// The directory's entry names; none when it could not be opened or cannot
// be listed.
std::vector<std::string> entry_names_or_none(const DurableResult<DurableDir>& dir) {
    if (!dir) return {};
    auto names = platform::fs::read_directory_names(dir->handle.get());
    if (!names) return {};
    return std::move(*names);
}

class TableCheck {
public:
    TableCheck(const DurableDir& root, const CatalogEntry& entry, std::optional<KeyView> metadata_key,
               std::optional<KeyView> database_key, const CancellationScope* scope,
               std::vector<IntegrityFinding>& findings)
        : root_(root),
          entry_(entry),
          metadata_key_(metadata_key),
          database_key_(database_key),
          scope_(scope),
          findings_(findings) {}

    Result<void> run() {
        const std::string rel = "tables/" + std::to_string(entry_.table_id);
        auto table_dir = open_durable_dir(root_, rel);
        if (!table_dir) return manifest_failed(Error::io(std::move(table_dir.error())));
        auto manifest = Manifest::load_in(*table_dir, metadata_key_);
        if (!manifest) return manifest_failed(std::move(manifest.error()));
        if (manifest->flushed_epoch > manifest->current_epoch) {
            error(fmt::format("flushed_epoch {} exceeds current_epoch {} (impossible)", manifest->flushed_epoch,
                              manifest->current_epoch));
        }
        auto runs_dir = open_durable_dir(*table_dir, "_runs");
        std::set<RunId> referenced;
        for (size_t i = 0; i < manifest->runs.size(); ++i) {
            if (auto go_on = check_cancellation_at(scope_, i); !go_on) return go_on;
            const RunRef& ref = manifest->runs[i];
            referenced.insert(ref.run_id);
            check_run(runs_dir ? &*runs_dir : nullptr, ref);
        }
        for (const RetiredRun& retired : manifest->retired_runs) referenced.insert(retired.run_id);
        return report_orphans(runs_dir, referenced);
    }

private:
    Result<void> manifest_failed(const Error& failure) {
        error(fmt::format("manifest read failed: {}", failure.message()));
        return {};
    }

    void check_run(const DurableDir* runs_dir, const RunRef& ref) {
        const std::string name = run_file_name(ref.run_id);
        if (!runs_dir || !platform::fs::status_at(runs_dir->handle.get(), name)) {
            error(fmt::format("missing run file: {}", name));
            return;
        }
        auto run = open_run_file(RunFileIn{runs_dir, name}, run_schema_of(entry_.schema),
                                 table_run_open_options(database_key_, entry_.table_id));
        Result<void> rows = run ? run->validate_rows() : fail(std::move(run.error()));
        if (!rows) {
            error(fmt::format("run r-{} integrity check failed: {}", u128_decimal(ref.run_id), rows.error().message()));
            return;
        }
        if (run->header().row_count != ref.row_count) {
            error(fmt::format("run r-{} row count mismatch: manifest {} vs run {}", u128_decimal(ref.run_id),
                              ref.row_count, run->header().row_count));
        }
    }

    // An unreadable `_runs` directory or entry is passed over.
    Result<void> report_orphans(const DurableResult<DurableDir>& runs_dir, const std::set<RunId>& referenced) {
        const std::vector<std::string> names = entry_names_or_none(runs_dir);
        for (size_t i = 0; i < names.size(); ++i) {
            if (auto go_on = check_cancellation_at(scope_, i); !go_on) return go_on;
            const std::optional<RunId> number = parse_run_file_name(names[i]);
            if (!number || referenced.contains(*number)) continue;
            push_finding(findings_, entry_, kFindingWarning,
                         fmt::format("orphan run file {} not referenced by the manifest", run_file_name(*number)));
        }
        return {};
    }

    void error(std::string message) { push_finding(findings_, entry_, kFindingError, std::move(message)); }

    const DurableDir& root_;
    const CatalogEntry& entry_;
    const std::optional<KeyView> metadata_key_;
    const std::optional<KeyView> database_key_;
    const CancellationScope* scope_;
    std::vector<IntegrityFinding>& findings_;
};

Result<void> check_tables(const DurableDir& root, const Catalog& catalog, std::optional<KeyView> metadata_key,
                          std::optional<KeyView> database_key, const CancellationScope* scope,
                          std::vector<IntegrityFinding>& findings) {
    for (size_t i = 0; i < catalog.tables.size(); ++i) {
        if (auto go_on = check_cancellation_at(scope, i); !go_on) return go_on;
        const CatalogEntry& entry = catalog.tables[i];
        if (!entry.is_live()) continue;
        TableCheck check(root, entry, metadata_key, database_key, scope, findings);
        if (auto checked = check.run(); !checked) return checked;
    }
    return {};
}

Result<void> check_external_state(const DurableDir& root, const Catalog& catalog, const CancellationScope* scope,
                                  std::vector<IntegrityFinding>& findings) {
    const std::set<std::string, std::less<>> known = external_table_names(catalog);
    const std::vector<std::string> names = entry_names_or_none(open_durable_dir(root, kExternalStateDir));
    for (size_t i = 0; i < names.size(); ++i) {
        if (auto go_on = check_cancellation_at(scope, i); !go_on) return go_on;
        const std::string& name = names[i];
        if (!is_valid_utf8_name(name) || known.contains(name)) continue;
        findings.push_back(IntegrityFinding{
            name, std::string(kFindingWarning),
            fmt::format("orphan external table state entry {}/{}/{} not referenced by the catalog", root.path,
                        kExternalStateDir, name),
            kExternalStateFindingTableId});
    }
    return {};
}

// The log's integrity, then whether it still holds what the files do not
// (a first segment deleted by hand): the refusal the next open would give.
void check_log(const DatabaseCore& core, const Catalog& catalog, std::optional<KeyView> metadata_key,
               std::vector<IntegrityFinding>& findings) {
    WalLock& log = *core.log();
    Result<void> checked = [&]() -> Result<void> {
        std::lock_guard guard(log.mutex);
        auto plan = Wal::plan_recovery(core.root(), log.wal.key());
        if (!plan) return fail(std::move(plan.error()));
        const RetainedLogScope scope{core.root(), catalog, catalog.db_epoch, core.visibility()->visible_epoch(),
                                     metadata_key};
        return check_retained_log_coverage(scope, *plan);
    }();
    if (checked) return;
    findings.push_back(IntegrityFinding{
        std::string(kWalFindingTableName), std::string(kFindingError),
        fmt::format("WAL segment {} failed integrity check: {}", segment_file_name(kUnknownSegment),
                    checked.error().message()),
        kWalFindingTableId});
}

// A finding about a catalog table.
void push_finding(std::vector<IntegrityFinding>& findings, const CatalogEntry& entry, std::string_view severity,
                  std::string message) {
    findings.push_back(IntegrityFinding{entry.name, std::string(severity), std::move(message), entry.table_id});
}

}  // namespace

Result<std::vector<IntegrityFinding>> check_database(const DatabaseCore& core, const CancellationScope* scope) {
    const auto catalog_changes = core.catalog().hold_publications();
    return check_database_held(core, scope);
}

Result<std::vector<IntegrityFinding>> check_database_held(const DatabaseCore& core, const CancellationScope* scope) {
    const std::optional<KeyView> database_key =
        core.root_key() ? std::optional<KeyView>(core.root_key()->view()) : std::nullopt;
    const DatabaseCatalog& published = core.catalog();
    const Catalog catalog = published.snapshot();
    const CatalogKey* catalog_key = published.key();
    const std::optional<KeyView> metadata_key =
        catalog_key ? std::optional<KeyView>(KeyView(*catalog_key)) : std::nullopt;

    std::vector<IntegrityFinding> findings;
    if (auto checked = check_tables(core.root(), catalog, metadata_key, database_key, scope, findings); !checked) {
        return fail(std::move(checked.error()));
    }
    if (auto checked = check_external_state(core.root(), catalog, scope, findings); !checked) {
        return fail(std::move(checked.error()));
    }
    auto omitted = ann_omission_findings(core, catalog, scope);
    if (!omitted) return fail(std::move(omitted.error()));
    findings.insert(findings.end(), omitted->begin(), omitted->end());
    if (auto go_on = check_cancellation(scope); !go_on) return fail(std::move(go_on.error()));
    check_log(core, catalog, metadata_key, findings);
    return findings;
}

}  // namespace rerazuder::core
