#include "core/src/recovery/table_storage_reconciliation.h"

#include <algorithm>
#include <string>
#include <vector>
#include <utility>

#include <fmt/format.h>

#include "core/src/catalog/log_texts.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/table_fan_out.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_recovery.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

namespace {

bool io_not_found(const platform::IoError& error) { return error.kind() == platform::IoErrorKind::NotFound; }

bool error_not_found(const Error& error) {
    const platform::IoError* io = error.io_error();
    return io != nullptr && io_not_found(*io);
}

const CatalogEntry* entry_with_id(const Catalog& catalog, uint64_t table_id) {
    auto found = std::find_if(catalog.tables.begin(), catalog.tables.end(),
                              [&](const CatalogEntry& entry) { return entry.table_id == table_id; });
    return found == catalog.tables.end() ? nullptr : &*found;
}

// The table's directory, none when it is missing; any other failure is
// returned.
Result<std::optional<DurableDir>> open_table_dir_if_present(const DurableDir& root, uint64_t table_id) {
    return open_durable_dir_if_present(root, table_dir_rel(table_id));
}

// The table's directory as the caller holds it open, else as found under
// `tables` (the root's, none when missing; kept in `opened`); none when
// missing.
Result<const DurableDir*> held_or_present_table_dir(const TableStorageScope& scope,
                                                    const std::optional<DurableDir>& tables, uint64_t table_id,
                                                    std::optional<DurableDir>& opened) {
    if (scope.open_table_dirs != nullptr) {
        if (auto held = scope.open_table_dirs->find(table_id); held != scope.open_table_dirs->end()) {
            return &held->second;
        }
    }
    if (!tables) return nullptr;
    auto present = open_durable_dir_if_present(*tables, std::to_string(table_id));
    if (!present) return fail(std::move(present.error()));
    opened = std::move(*present);
    return opened ? &*opened : nullptr;
}

enum class StorageVerdict { Current, NeedsRepair };

// A table's verdict, with its manifest when it is current and the
// directory the check opened for it.
struct CheckedTable {
    StorageVerdict verdict;
    std::optional<Manifest> manifest;
    std::optional<DurableDir> dir;
};

CheckedTable needs_repair() { return {StorageVerdict::NeedsRepair, std::nullopt, std::nullopt}; }

// One table's directory, manifest and schema file against its entry. A
// refused file is named in the error.
Result<CheckedTable> check_one_table(const TableStorageScope& scope, const std::optional<DurableDir>& tables,
                                     const CatalogEntry& entry, bool replay_created) {
    const uint64_t id = entry.table_id;
    std::optional<DurableDir> opened;
    auto dir = held_or_present_table_dir(scope, tables, id, opened);
    if (!dir) return fail(std::move(dir.error()));
    if (*dir == nullptr) {
        if (replay_created) return needs_repair();
        return fail(Error::not_found(fmt::format("catalog table {} storage is missing", id)));
    }

    auto manifest = Manifest::load_in(**dir, scope.metadata_key);
    if (!manifest) {
        if (replay_created && error_not_found(manifest.error())) return needs_repair();
        return fail(std::move(manifest.error()));
    }
    if (manifest->table_id != id) {
        return fail(Error::conflict(fmt::format("catalog table {} storage identity mismatch", id)));
    }
    // A crash between a logged schema change's schema file and its manifest
    // leaves the manifest naming the schema before it.
    const bool manifest_behind = manifest->schema_id != entry.schema.schema_id;

    auto schema_file = open_checked_durable_file_for_read(**dir, kSchemaFileName);
    if (!schema_file) {
        if (replay_created && io_not_found(schema_file.error())) return needs_repair();
        return fail(schema_file_refusal((*dir)->path, std::move(schema_file.error())));
    }
    auto text = read_schema_file_bytes(schema_file->fd, schema_file->status, kRecoveredSchemaFileWording);
    if (!text) {
        return fail(std::move(text.error()).in_file({join_path((*dir)->path, kSchemaFileName), std::nullopt}));
    }
    // The file as the schema's publication writes it is current without
    // being decoded: the common case, once per table and open.
    if (!manifest_behind) {
        if (auto published = encode_schema_json(entry.schema); published && *published == *text) {
            return CheckedTable{StorageVerdict::Current, std::move(*manifest), std::move(opened)};
        }
    }
    auto stored = decode_schema_file_text(*text, kRecoveredSchemaFileWording);
    if (!stored) {
        return fail(std::move(stored.error()).in_file({join_path((*dir)->path, kSchemaFileName), std::nullopt}));
    }
    // Compared as compact text, so formatting alone never asks for a rewrite.
    if (manifest_behind || stored->schema_id != entry.schema.schema_id ||
        schema_to_json_text(*stored) != schema_to_json_text(entry.schema)) {
        return needs_repair();
    }
    return CheckedTable{StorageVerdict::Current, std::move(*manifest), std::move(opened)};
}

// A second handle on a directory the caller holds open, or the directory
// opened beneath the root.
DurableResult<DurableDir> table_dir_handle(const TableStorageScope& scope, uint64_t table_id) {
    if (scope.open_table_dirs != nullptr) {
        auto held = scope.open_table_dirs->find(table_id);
        if (held != scope.open_table_dirs->end()) return held->second.duplicate();
    }
    return open_durable_dir(scope.root, table_dir_rel(table_id));
}

// The manifest of a table directory, none when the file is missing.
Result<std::optional<Manifest>> load_manifest_if_present(const DurableDir& dir, std::optional<KeyView> key) {
    auto manifest = Manifest::load_in(dir, key);
    if (manifest) return std::optional<Manifest>(std::move(*manifest));
    if (error_not_found(manifest.error())) return std::optional<Manifest>();
    return fail(std::move(manifest.error()));
}

// The manifest brought to the catalog's schema. A global index file it
// trusted was written for the definitions before (an index the log added
// is not in it), so it is trusted no more and the indexes are built anew.
void follow_catalog_schema(Manifest& manifest, const Schema& schema) {
    if (manifest.schema_id == schema.schema_id) return;
    manifest.schema_id = schema.schema_id;
    manifest.global_index_epoch = 0;
}

Result<void> repair_one_table(const TableStorageScope& scope, const CatalogEntry& entry) {
    const uint64_t id = entry.table_id;
    auto dir = table_dir_handle(scope, id);
    if (!dir && io_not_found(dir.error())) dir = create_dir_all_durable(scope.root, table_dir_rel(id));
    if (!dir) return fail(Error::io(std::move(dir.error())));

    auto manifest = load_manifest_if_present(*dir, scope.metadata_key);
    if (!manifest) return fail(std::move(manifest.error()));
    if (*manifest && (*manifest)->table_id != id) {
        return fail(Error::conflict(
            fmt::format("recovered table directory id mismatch: expected {}, found {}", id, (*manifest)->table_id)));
    }
    for (const char* sub : {"_wal", "_runs"}) {
        if (auto made = create_dir_all_durable(*dir, sub); !made) return fail(Error::io(std::move(made.error())));
    }
    if (auto written = publish_schema_json_in(*dir, entry.schema); !written) return written;

    if (!*manifest) {
        Manifest fresh;
        fresh.table_id = id;
        fresh.schema_id = entry.schema.schema_id;
        return Manifest::write(*dir, std::move(fresh), scope.metadata_key);
    }
    if ((*manifest)->schema_id == entry.schema.schema_id) return {};
    Manifest updated = std::move(**manifest);
    follow_catalog_schema(updated, entry.schema);
    return Manifest::write(*dir, std::move(updated), scope.metadata_key);
}

}  // namespace

Result<std::vector<uint64_t>> check_table_storage(const TableStorageScope& scope, const Catalog& catalog,
                                                  const std::set<uint64_t>& replay_created,
                                                  const RecoveredTtlPolicies& ttl_policies) {
    std::vector<const CatalogEntry*> kept;
    for (const CatalogEntry& entry : catalog.tables) {
        if (!entry.is_dropped()) kept.push_back(&entry);
    }
    // Each table's files are its own: checked on the open's few threads, the
    // first refusal in catalog order reported.
    // `tables` is opened once for every table's directory beneath it that
    // the caller does not hold.
    const bool unheld = std::any_of(kept.begin(), kept.end(), [&](const CatalogEntry* entry) {
        return scope.open_table_dirs == nullptr || !scope.open_table_dirs->contains(entry->table_id);
    });
    Result<std::optional<DurableDir>> tables = std::optional<DurableDir>();
    if (unheld) tables = open_durable_dir_if_present(scope.root, kTablesDirName);
    if (!tables) return fail(std::move(tables.error()));
    auto verdicts = fan_out_tables(kept.size(), [&](std::size_t i) {
        return check_one_table(scope, *tables, *kept[i], replay_created.contains(kept[i]->table_id));
    });
    std::vector<uint64_t> repair_list;
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
        if (!*verdicts[i]) return fail(std::move(verdicts[i]->error()));
        if ((*verdicts[i])->verdict == StorageVerdict::NeedsRepair) {
            repair_list.push_back(kept[i]->table_id);
        } else {
            if (scope.found_manifests != nullptr) {
                scope.found_manifests->insert_or_assign(kept[i]->table_id, std::move(*(*verdicts[i])->manifest));
            }
            if (scope.found_dirs != nullptr && (*verdicts[i])->dir) {
                scope.found_dirs->insert_or_assign(kept[i]->table_id, std::move(*(*verdicts[i])->dir));
            }
        }
    }
    for (const auto& [table_id, recovered] : ttl_policies) {
        const CatalogEntry* entry = entry_with_id(catalog, table_id);
        if (entry == nullptr || entry->is_dropped()) continue;
        auto exists = open_table_dir_if_present(scope.root, table_id);
        if (!exists) return fail(std::move(exists.error()));
        if (!*exists && !replay_created.contains(table_id)) {
            return fail(Error::not_found(fmt::format("TTL recovery table {} storage is missing", table_id)));
        }
    }
    std::sort(repair_list.begin(), repair_list.end());
    repair_list.erase(std::unique(repair_list.begin(), repair_list.end()), repair_list.end());
    return repair_list;
}

Result<void> repair_table_storage(const TableStorageScope& scope, const Catalog& catalog,
                                  const std::vector<uint64_t>& repair_list) {
    for (uint64_t table_id : repair_list) {
        const CatalogEntry* entry = entry_with_id(catalog, table_id);
        if (entry == nullptr) {
            return fail(Error::corrupt_wal(table_id, "recovery storage plan lost its catalog table"));
        }
        if (auto repaired = repair_one_table(scope, *entry); !repaired) return repaired;
    }
    return {};
}

Result<void> write_recovered_ttl_policies(const TableStorageScope& scope, const Catalog& catalog,
                                          const RecoveredTtlPolicies& ttl_policies) {
    for (const auto& [table_id, recovered] : ttl_policies) {
        const CatalogEntry* entry = entry_with_id(catalog, table_id);
        if (entry == nullptr || entry->is_dropped()) continue;
        auto dir = table_dir_handle(scope, table_id);
        if (!dir) return fail(Error::io(std::move(dir.error())));
        auto manifest = Manifest::load_in(*dir, scope.metadata_key);
        if (!manifest) return fail(std::move(manifest.error()));
        // The manifest keeps no epoch of its own for the policy, so an equal
        // policy is already in place.
        if (manifest->ttl == recovered.policy) continue;
        manifest->ttl = recovered.policy;
        follow_catalog_schema(*manifest, entry->schema);
        if (auto written = Manifest::write(*dir, std::move(*manifest), scope.metadata_key); !written) return written;
    }
    return {};
}

}  // namespace rerazuder::core
