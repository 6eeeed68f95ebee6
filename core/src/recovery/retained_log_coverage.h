#pragma once

// Whether the log still holds every commit the files on disk do not. A trim
// deletes closed segments from the front only when CATALOG and the tables'
// manifests cover them, and records the replication WAL floor before it
// deletes anything. A log whose first segment is gone with no floor recorded
// was not trimmed: everything committed before its first retained commit
// must then be in the files, or those commits are lost.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/error.h"
#include "core/src/wal/wal_record.h"

namespace rerazuder::core {

struct RetainedLogScope {
    const DurableDir& root;
    // The catalog whose live tables' manifests are read, and the epoch up to
    // which CATALOG holds every catalog change.
    const Catalog& catalog;
    uint64_t catalog_epoch = 0;
    // The epoch the database stands at: the bound when no commit is retained.
    uint64_t visible_epoch = 0;
    std::optional<KeyView> metadata_key;
    // The log's segments as the open's planning listed them (under the
    // lease that keeps them as they were); when null, listed here.
    const std::vector<uint64_t>* listed_segments = nullptr;
    // The open's `_meta`, through which the trim's floor is looked for; when
    // null, it is walked to from `root`.
    const DurableDir* meta = nullptr;
};

// Nothing to say when the log starts at its first segment, when a floor was
// recorded, or when CATALOG and every live table's flushed epoch reach the
// epoch before the first retained commit (the visible epoch when none is
// retained). Otherwise CorruptWal "WAL segment {name} is missing: ..." naming
// the segment before the first retained one, in its file-damage record. The
// errors of the log directory, the floor and the manifests are returned.
Result<void> check_retained_log_coverage(const RetainedLogScope& scope, std::span<const WalRecord> records);

}  // namespace rerazuder::core
