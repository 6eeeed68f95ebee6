#pragma once

// `_meta/backup.json`: a backup's description, written once into its staging
// directory as the last file before publication, so a directory holding it
// was copied whole.

#include <string>

#include "core/src/catalog/backup_description.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

inline constexpr std::string_view kBackupManifestPath = "_meta/backup.json";

// The description as JSON text, two-space indented, members in their fixed
// order. Other "backup manifest encode: path contains invalid UTF-8
// characters" for a file path that is not UTF-8.
Result<std::string> encode_backup_manifest(const BackupManifest& manifest);

// Creates `_meta` and writes the text as a new file, flushed with its
// directory; an existing description is never replaced (Io, AlreadyExists).
Result<void> write_backup_manifest(const BackupManifest& manifest, const DurableDir& staging);

}  // namespace rerazuder::core
