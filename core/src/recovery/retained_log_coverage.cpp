#include "core/src/recovery/retained_log_coverage.h"

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/manifest/manifest.h"
#include "core/src/wal/replication_files.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/segment_listing.h"
#include "core/src/wal/wal.h"

namespace rerazuder::core {

namespace {

// Everything committed up to this epoch must be in the files: the epoch
// before the first retained commit, or the visible epoch when none is.
uint64_t epoch_the_files_must_reach(std::span<const WalRecord> records, uint64_t visible_epoch) {
    for (const WalRecord& record : records) {
        if (const auto* commit = record.op.get_if<Op::TxnCommit>()) return commit->epoch == 0 ? 0 : commit->epoch - 1;
    }
    return visible_epoch;
}

// The flushed epoch of a live table's manifest; 0 when the table has no
// storage yet (nothing of it is in the files).
Result<uint64_t> flushed_epoch_of(const RetainedLogScope& scope, uint64_t table_id) {
    auto dir = open_durable_dir(scope.root, fmt::format("tables/{}", table_id));
    if (!dir) {
        if (dir.error().kind() == platform::IoErrorKind::NotFound) return uint64_t{0};
        return fail(Error::io(std::move(dir.error())));
    }
    auto manifest = Manifest::load_in(*dir, scope.metadata_key);
    if (!manifest) {
        const platform::IoError* io = manifest.error().io_error();
        if (io != nullptr && io->kind() == platform::IoErrorKind::NotFound) return uint64_t{0};
        return fail(std::move(manifest.error()));
    }
    return manifest->flushed_epoch;
}

// What of the files falls short of `bound`, or nothing.
Result<std::optional<std::string>> shortfall(const RetainedLogScope& scope, uint64_t bound) {
    if (scope.catalog_epoch < bound) {
        return std::optional<std::string>(fmt::format("CATALOG holds catalog changes up to epoch {} only",
                                                      scope.catalog_epoch));
    }
    for (const CatalogEntry& entry : scope.catalog.tables) {
        if (!entry.is_live()) continue;
        auto flushed = flushed_epoch_of(scope, entry.table_id);
        if (!flushed) return fail(std::move(flushed.error()));
        if (*flushed < bound) {
            return std::optional<std::string>(
                fmt::format("table {} is flushed up to epoch {} only", entry.table_id, *flushed));
        }
    }
    return std::optional<std::string>();
}

}  // namespace

Result<void> check_retained_log_coverage(const RetainedLogScope& scope, std::span<const WalRecord> records) {
    std::vector<uint64_t> listed_here;
    if (scope.listed_segments == nullptr) {
        auto log_dir = open_durable_dir(scope.root, kWalDirName);
        if (!log_dir) return fail(Error::io(std::move(log_dir.error())));
        auto scanned = scan_wal_segments(*log_dir);
        if (!scanned) return fail(std::move(scanned.error()));
        listed_here = std::move(*scanned);
    }
    const std::vector<uint64_t>* const segments =
        scope.listed_segments != nullptr ? scope.listed_segments : &listed_here;
    if (segments->empty() || segments->front() == 0) return {};
    auto floor = scope.meta != nullptr
                     ? durable_path_exists(*scope.meta, name_in_meta(kReplicationWalFloorPath))
                     : durable_path_exists(scope.root, kReplicationWalFloorPath);
    if (!floor) return fail(Error::io(std::move(floor.error())));
    if (*floor) return {};

    const uint64_t bound = epoch_the_files_must_reach(records, scope.visible_epoch);
    if (bound == 0) return {};
    auto short_of = shortfall(scope, bound);
    if (!short_of) return fail(std::move(short_of.error()));
    if (!*short_of) return {};
    const std::string missing = segment_file_name(segments->front() - 1);
    return fail(Error::corrupt_wal(0, fmt::format("WAL segment {} is missing: the log starts at {} with no trim "
                                                  "recorded, and committed epochs up to {} are not all in the "
                                                  "files ({})",
                                                  missing, segment_file_name(segments->front()), bound, **short_of))
                    .in_file({join_path(join_path(scope.root.path, kWalDirName), missing), std::nullopt}));
}

}  // namespace rerazuder::core
