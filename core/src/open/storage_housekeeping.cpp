#include "core/src/open/storage_housekeeping.h"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"
#include "core/src/manifest/manifest.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_storage_handles.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

// The table id a directory name stands for, when it is written the way the
// engine writes it: "0042", "+42" and "42 " name no table.
std::optional<std::uint64_t> canonical_table_id(std::string_view name) {
    auto id = platform::parse_decimal_u64(name);
    if (!id || std::to_string(*id) != name) return std::nullopt;
    return *id;
}

// The table's files are opened beneath `table_dir` when the open holds it,
// else beneath the root; errors name the same paths either way.
Result<void> verify_one_table(const DurableDir& root, const DurableDir* table_dir, const CatalogEntry& entry,
                              std::optional<KeyView> key) {
    const std::string manifest_rel = fmt::format("{}/{}", table_dir_rel(entry.table_id), kManifestFileName);
    auto manifest_file = table_dir != nullptr ? open_durable_file_for_read(*table_dir, kManifestFileName)
                                              : open_durable_file_for_read(root, manifest_rel);
    if (!manifest_file) return fail(Error::io(std::move(manifest_file.error())));
    auto manifest = Manifest::decode(std::move(*manifest_file), key);
    if (!manifest) return fail(std::move(manifest.error()).in_file({join_path(root.path, manifest_rel), {}}));
    if (manifest->table_id != entry.table_id || manifest->schema_id != entry.schema.schema_id) {
        return fail(Error::conflict(fmt::format("catalog table {} storage identity mismatch", entry.table_id)));
    }
    auto schema_file = table_dir != nullptr
                           ? open_durable_file_for_read(*table_dir, kSchemaFileName)
                           : open_durable_file_for_read(root, table_dir_rel(entry.table_id) + "/" + kSchemaFileName);
    if (!schema_file) {
        return fail(schema_file_refusal(join_path(root.path, table_dir_rel(entry.table_id)),
                                        std::move(schema_file.error())));
    }
    return {};
}

}  // namespace

Result<void> verify_table_storage_identity(const DurableDir& root, std::span<const CatalogEntry> tables,
                                           std::optional<KeyView> metadata_key, const OpenTableDirs* held) {
    for (const CatalogEntry& entry : tables) {
        if (entry.is_dropped()) continue;
        const DurableDir* table_dir = nullptr;
        if (held != nullptr) {
            if (auto found = held->find(entry.table_id); found != held->end()) table_dir = &found->second;
        }
        if (auto verified = verify_one_table(root, table_dir, entry, metadata_key); !verified) return verified;
    }
    return {};
}

Result<void> remove_unknown_table_dirs(const DurableDir& root, std::span<const CatalogEntry> tables,
                                       SweptDirs* swept) {
    std::set<std::uint64_t> known;
    for (const CatalogEntry& entry : tables) {
        if (!entry.is_dropped()) known.insert(entry.table_id);
    }
    // After the sweep, what `tables` held then: a directory made since is
    // this open's own. Without it, `tables` is opened and listed here.
    std::optional<SweptDir> listed;
    if (swept != nullptr) listed = swept->take(root, kTablesDirName);
    std::vector<std::string> names;
    if (listed) {
        names = listed->names();
    } else {
        auto tables_dir = open_durable_dir(root, kTablesDirName);
        if (!tables_dir) {
            if (tables_dir.error().kind() == platform::IoErrorKind::NotFound) return {};
            return fail(Error::io(std::move(tables_dir.error())));
        }
        auto read = platform::fs::read_directory_names(tables_dir->handle.get());
        if (!read) return fail(Error::io(std::move(read.error())));
        std::sort(read->begin(), read->end());
        names = std::move(*read);
        listed = SweptDir{std::move(*tables_dir), {}};
    }
    const DurableDir& tables_dir = listed->dir;
    for (const std::string& name : names) {
        const auto id = canonical_table_id(name);
        if (!id || known.contains(*id)) continue;
        // A link is reported as itself, so only a real directory is removed.
        auto status = platform::fs::status_at(tables_dir.handle.get(), name);
        if (!status) {
            if (status.error().kind() == platform::IoErrorKind::NotFound) continue;
            return fail(Error::io(std::move(status.error())));
        }
        if (status->kind != platform::fs::FileKind::Directory) continue;
        if (auto removed = remove_durable_tree(tables_dir, name); !removed) {
            return fail(Error::io(std::move(removed.error())));
        }
    }
    return {};
}

namespace {

// An empty `_txn`, what every finished transaction leaves, goes without the
// flushes: nothing reads it, so should a crash bring it back the next open
// just removes it again. One with anything in it is removed durably.
void remove_txn_dir(const DurableDir& dir, const std::string& rel) {
    if (remove_empty_dir_unflushed(dir, rel)) return;
    (void)remove_durable_tree(dir, rel);
}

}  // namespace

void remove_table_txn_dirs(const DurableDir& root, std::span<const CatalogEntry> tables, const HeldTableDir& held,
                           SweptDirs* swept) {
    const std::string txn_name(kTxnDirName);
    // `tables` opened once, for the first table not held; without it there
    // is nothing to remove for those.
    std::optional<DurableResult<DurableDir>> dirs;
    for (const CatalogEntry& entry : tables) {
        if (held) {
            if (const std::shared_ptr<const DurableDir> dir = held(entry.table_id)) {
                // The sweep's handle is closed before the removal.
                if (swept != nullptr && !swept->take(*dir, kTxnDirName)) continue;
                remove_txn_dir(*dir, txn_name);
                continue;
            }
        }
        const std::string rel = std::to_string(entry.table_id) + "/" + txn_name;
        if (swept != nullptr && !swept->take(root, std::string(kTablesDirName) + "/" + rel)) continue;
        if (!dirs) dirs = open_durable_dir(root, kTablesDirName);
        if (!*dirs) continue;
        remove_txn_dir(**dirs, rel);
    }
}

DurableResult<void> delete_tree_by_handle(const DurableDir& root, std::string_view rel) {
    return remove_durable_tree(root, rel);
}

}  // namespace rerazuder::core
