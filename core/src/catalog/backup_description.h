#pragma once

// The values of a backup's description, gathered from the directory that
// holds the copy: each copied file's size and SHA-256 digest, the database
// id from the replication identity, the catalog version of the copied
// CATALOG, the open generation and whether the database is
// passphrase-encrypted. Writing the description is the backup's.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

struct BackupFileEntry {
    std::string path{};
    uint64_t bytes = 0;
    // 64 lowercase hexadecimal digits.
    std::string sha256{};
    friend bool operator==(const BackupFileEntry&, const BackupFileEntry&) = default;
};

struct BackupEncryption {
    std::string kdf = "argon2id-hkdf-sha256";
    std::string cipher = "aes-256-gcm";
    friend bool operator==(const BackupEncryption&, const BackupEncryption&) = default;
};

struct BackupManifest {
    uint16_t format_version = 1;
    uint64_t epoch = 0;
    uint64_t created_unix_nanos = 0;
    std::optional<std::array<uint8_t, 16>> database_id{};
    uint64_t catalog_version = 0;
    uint64_t snapshot_unix_micros = 0;
    uint64_t open_generation = 0;
    std::optional<BackupEncryption> encryption{};
    // Sorted by path component by component, without repeats.
    std::vector<BackupFileEntry> files{};
};

// The bytes a backup copied: the sum of its files' sizes.
uint64_t backup_total_bytes(const BackupManifest& manifest);

// `catalog_key` opens a sealed CATALOG; a CATALOG that is present but holds
// no readable catalog (damaged, or sealed and no key given) fails instead of
// recording version 0. InvalidArgument "invalid backup path {}" for an
// empty, absolute or parent-climbing path; Other "invalid database
// replication identity length: got {}, expected 32 nonzero bytes"; the
// cancellation scope's error, polled before every 256th file and every
// 64 KiB block.
Result<BackupManifest> build_backup_manifest(const DurableDir& root, uint64_t epoch,
                                             const std::vector<std::string>& paths,
                                             const CancellationScope& scope, const CatalogKey* catalog_key);

}  // namespace rerazuder::core
