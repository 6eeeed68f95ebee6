#include "core/src/table/global_index_publication.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"
#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/key_labels.h"
#include "core/src/index/index_kinds.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

namespace {

// The one layer that holds every primary key and no removal, in place, when
// there is one (a table whose keys were all written before its last freeze
// and merged since): what live_keys would copy out of it twice over.
const PrimaryKeyLayer* sole_live_layer(const PrimaryKeyIndex& index) {
    if (index.has_unfrozen_writes()) return nullptr;
    const std::shared_ptr<const PrimaryKeyIndex::Layers>& frozen = index.frozen_layers();
    if (!frozen || frozen->size() != 1) return nullptr;
    const PrimaryKeyLayer& layer = *frozen->front();
    return layer.holds_removal() ? nullptr : &layer;
}

// The record of every key with its current owner; none without a key.
std::optional<GlobalIdxBody::Record> live_primary_key_record(const PrimaryKeyIndex& index) {
    if (const PrimaryKeyLayer* sole = sole_live_layer(index)) {
        if (sole->empty()) return std::nullopt;
        return primary_key_record(*sole);
    }
    const PrimaryKeyLayer keys = index.live_keys();
    if (keys.empty()) return std::nullopt;
    return primary_key_record(keys);
}

}  // namespace

std::optional<std::vector<GlobalIdxBody::Record>> table_global_index_records(const TableEngine& table) {
    std::vector<GlobalIdxBody::Record> records;
    if (auto keys = live_primary_key_record(table.keys().primary_key_index)) records.push_back(std::move(*keys));
    const index::LearnedRangeMap* learned_range = table.files().run_range_indexes.get();
    for (const index::IndexKindRow* row : index::index_kind_rows()) {
        if (!row->write_records(table.memory().indexes, learned_range, records)) return std::nullopt;
    }
    return records;
}

std::optional<SecretKey> table_global_index_key(const TableEngine& table) {
    if (!table.files().storage || !table.files().storage->database_key) return std::nullopt;
    return hkdf_expand(table.files().storage->database_key->view(), kGlobalIndexKeyLabel);
}

namespace {

// In the `_idx` opened at mount, else in one made now under the table's
// directory (a table created since, or built outside a database).
Result<void> write_index_file(const TableEngine& table, uint64_t epoch, std::vector<GlobalIdxBody::Record> records,
                              std::optional<KeyView> key) {
    const TableStorageHandles* storage = table.files().storage.get();
    if (storage && storage->index_dir) {
        return write_global_index(*storage->index_dir, table.table_id(), epoch, std::move(records), key);
    }
    auto dir = table_directory(table);
    if (!dir) return fail(Error::io(std::move(dir.error())));
    auto index_dir = create_dir_all_durable(*dir, kGlobalIndexDirName);
    if (!index_dir) return fail(Error::io(std::move(index_dir.error())));
    return write_global_index(*index_dir, table.table_id(), epoch, std::move(records), key);
}

}  // namespace

Result<void> publish_table_global_index(TableEngine& table) {
    // A read-only table (a replica's) writes nothing under its root.
    if (table.mutable_counters(table_internal).read_only || table.mutable_counters(table_internal).poisoned) return {};
    auto records = table_global_index_records(table);
    if (!records) return {};
    // The state holds every row applied so far, and a run flushed for a
    // commit not yet visible stands above the visible epoch.
    uint64_t epoch = std::max(table.mutable_staging(table_internal).epoch_state->visible_epoch(), table.mutable_files(table_internal).flushed_epoch);
    for (const RunRef& ref : table.mutable_files(table_internal).run_refs) epoch = std::max(epoch, ref.epoch_created);
    const std::optional<SecretKey> key = table_global_index_key(table);
    const std::optional<KeyView> key_view = key ? std::optional<KeyView>(key->view()) : std::nullopt;
    if (auto written = write_index_file(table, epoch, std::move(*records), key_view); !written) return written;
    table.mutable_files(table_internal).global_index_epoch = epoch;
    return write_table_manifest(table, epoch);
}

void remove_table_global_index_file(const TableEngine& table) {
    const TableStorageHandles* storage = table.files().storage.get();
    if (storage && storage->index_dir) {
        remove_global_index_file_at(*storage->index_dir);
    } else if (storage && storage->table_dir) {
        // `_idx` made after the mount: reached through the table's directory.
        (void)remove_durable_file(*storage->table_dir,
                                  std::string(kGlobalIndexDirName) + "/" + std::string(kGlobalIndexFileName));
    }
}

void invalidate_global_index(TableEngine& table) {
    table.mutable_changes(table_internal).indexes_ready = false;
    table.mutable_files(table_internal).global_index_epoch = 0;
    remove_table_global_index_file(table);
}

bool global_index_trusted(const GlobalIndexSnapshot& snapshot, const Manifest& manifest) {
    if (manifest.global_index_epoch == 0 || manifest.global_index_epoch != snapshot.epoch) return false;
    return std::none_of(manifest.runs.begin(), manifest.runs.end(),
                        [&](const RunRef& ref) { return ref.epoch_created > snapshot.epoch; });
}

GlobalIndexReading start_global_index_read(const TableEngine& table, const Manifest& manifest,
                                           MountPrefetch* prefetch, bool index_dir_swept) {
    if (manifest.global_index_epoch == 0 || manifest.schema_id != table.schema().schema_id) return {};
    if (!table.files().storage || !table.files().storage->index_dir) return {};
    if (prefetch) {
        if (auto parse = prefetch->take_global_index(table.table_id(), *table.files().storage->index_dir, table.schema(),
                                                     index_dir_swept)) {
            return std::move(*parse);
        }
    }
    return std::async(mount_read_launch(manifest.row_count), [index_dir = table.files().storage->index_dir, table_id = table.table_id(),
                                           schema = table.schema(), key = table_global_index_key(table)]() {
        return read_global_index_at(*index_dir, table_id, schema,
                                    key ? std::optional<KeyView>(key->view()) : std::nullopt);
    });
}

Result<bool> adopt_trusted_global_index(TableEngine& table, const Manifest& manifest, GlobalIndexReading reading) {
    if (!reading.valid()) return false;
    auto read = reading.get();
    if (!read) return fail(std::move(read.error()));
    if (!*read || !global_index_trusted(**read, manifest)) return false;
    adopt_global_index(table, std::move(**read));
    return true;
}

void adopt_global_index(TableEngine& table, GlobalIndexSnapshot snapshot) {
    table.mutable_keys(table_internal).primary_key_index = PrimaryKeyIndex::from_sorted(std::move(snapshot.primary_keys));
    index::TableIndexes indexes = index::make_table_indexes(table.schema());
    for (const index::IndexKindRow* row : index::index_kind_rows()) {
        if (row->move_into) (void)row->move_into(snapshot, std::nullopt, indexes);
    }
    table.mutable_memory(table_internal).indexes = std::move(indexes);
    table.mutable_files(table_internal).run_range_indexes =
        std::make_shared<const std::map<uint16_t, ColumnLearnedRangeSnapshot>>(std::move(snapshot.learned_range));
}

}  // namespace rerazuder::core
