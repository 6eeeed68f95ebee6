#pragma once

// The table's side of its global index file (global_index_file.h): which
// records its indexes make, writing them at a checkpoint, dropping the file
// when it no longer describes the indexes, and adopting a trusted file at
// mount instead of rebuilding.

#include <cstdint>
#include <future>
#include <optional>
#include <vector>

#include "core/src/error.h"
#include "core/src/manifest/manifest.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/mount_prefetch.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// The records of the table's current indexes in the writer's kind order
// (1, 3, 5, 4, 9, 11, 10), empty indexes left out. None when an index cannot
// be stored: a bitmap posting of row id 2^32 or more does not fit the
// 32-bit bitmap form, so such a table keeps no file and its opens rebuild.
std::optional<std::vector<GlobalIdxBody::Record>> table_global_index_records(const TableEngine& table);

// Writes the file for the table's indexes at its visible epoch, then names
// that epoch as the table's global_index_epoch and rewrites its manifest.
// A table whose indexes cannot be stored, and a read-only or poisoned
// table, writes nothing and keeps its epoch;
// the writer's and the manifest's errors are returned (the caller drops
// them: the indexes stay usable in memory).
Result<void> publish_table_global_index(TableEngine& table);

// The file no longer describes the indexes: the indexes are marked not
// ready, global_index_epoch becomes 0 and the file is removed (errors
// ignored).
void invalidate_global_index(TableEngine& table);

// Removes the table's global index file durably, through its `_idx` handle
// or, when `_idx` was made after the mount, its directory's; errors ignored
// (the manifest no longer names the file, so no open trusts it).
void remove_table_global_index_file(const TableEngine& table);

// A snapshot is trusted when the manifest names its epoch (not 0) as the
// last good one and no run the manifest lists was created after it.
bool global_index_trusted(const GlobalIndexSnapshot& snapshot, const Manifest& manifest);

// Replaces the table's primary-key map, secondary indexes and learned-range
// models by the snapshot's; every index the schema declares and the file
// left out (it was empty) starts empty.
void adopt_global_index(TableEngine& table, GlobalIndexSnapshot snapshot);

// How the mount reads a table's side files (the global index, the
// run-lookup shards): on a thread of their own from this many rows up, while
// the runs are opened; below it on the mounting thread when waited for, as
// a thread's start costs more than a small table's files, and a database of
// many small tables would start two threads for each.
inline constexpr std::uint64_t kMountReadThreadRows = 65'536;
inline std::launch mount_read_launch(std::uint64_t rows) {
    return rows >= kMountReadThreadRows ? std::launch::async : std::launch::deferred;
}

// The mount's read of the table's file, under mount_read_launch for the
// manifest's rows (it needs nothing of the table but its identity, schema,
// key and `_idx`); none to wait for when the manifest names no file for the
// table's schema.
// With `prefetch`, the parse it holds of the same file for the same schema
// is taken instead of a read of its own; `index_dir_swept`: the table's
// `_idx` handle is the one the open's sweep handed on (take_global_index).
using GlobalIndexReading = std::future<Result<std::optional<GlobalIndexSnapshot>>>;
GlobalIndexReading start_global_index_read(const TableEngine& table, const Manifest& manifest,
                                           MountPrefetch* prefetch = nullptr, bool index_dir_swept = false);

// At mount, before the table's rows are replayed: adopts the table's file,
// as `reading` read it, when the manifest names its epoch, the schema is the
// one the manifest was written for, and the file is trusted; false
// otherwise (the indexes are then rebuilt). Io, or the refusal of a
// non-regular file, is returned.
Result<bool> adopt_trusted_global_index(TableEngine& table, const Manifest& manifest, GlobalIndexReading reading);

// The table's global-index subkey: none for a plain database.
std::optional<SecretKey> table_global_index_key(const TableEngine& table);

}  // namespace rerazuder::core
