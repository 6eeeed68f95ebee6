#pragma once

// Shadow copies: an Arrow IPC file holding the whole content of an engine
// table that is one sorted run, "r-{run id}.arrow" in the `_shadow`
// directory of the table's directory, so that a later scan of the unchanged
// table reads it back instead of decoding the run. They are a cache: keyed
// by the run, never flushed, and every failure around them is silent (a
// missing, damaged or oversized copy only means the scan reads the run).
//
// A copy is plaintext, so a root that is encrypted never gets one: no
// ShadowDir is made for it, and nothing is read or written there.
//
// Writers share one temporary name per copy, "r-{run id}.tmp", renamed onto
// the copy once complete; readers open only the copy's own name. The
// operations take no lock.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/include/database/database_core.h"
#include "core/include/table_files.h"
#include "core/include/reads/condition_reads.h"
#include "query/src/arrow/record_batch.h"

namespace rerazuder::query::providers {

// A copy above this many bytes is left unread (and in place).
inline constexpr std::uint64_t kShadowReadMaxBytes = 67'108'864;

inline constexpr std::string_view kShadowDirName = "_shadow";

// "r-{run id}.arrow" / "r-{run id}.tmp", the id in unsigned decimal.
std::string shadow_file_name(core::RunId run);
std::string shadow_temporary_name(core::RunId run);

// The run id a copy's name claims: longer than 8 bytes, "r-", an optional
// '+' and decimal digits that fit 128 bits, ".arrow"; none for any other name.
std::optional<core::RunId> shadow_copy_run(std::string_view name);

// The open `_shadow` directory of one table of a plain root.
class ShadowDir {
public:
    const core::DurableDir& dir() const { return dir_; }

private:
    friend std::optional<ShadowDir> shadow_dir(const core::DatabaseCore& core, std::uint64_t table_id);
    explicit ShadowDir(core::DurableDir dir) : dir_(std::move(dir)) {}

    core::DurableDir dir_;
};

// `_shadow` of the table's directory, made when missing. None for an
// encrypted root (nothing is made) and when the table's directory is gone or
// the directory cannot be made or opened.
std::optional<ShadowDir> shadow_dir(const core::DatabaseCore& core, std::uint64_t table_id);

// Removes every entry whose extension is "tmp" and every copy whose run is
// not in `live`; anything else stays. Failures are ignored.
void remove_stale_shadow_files(const ShadowDir& dir, const std::set<core::RunId>& live);

// The copy of `run`: its batches as one. None when it is missing, above
// kShadowReadMaxBytes, not a valid Arrow IPC file, holds no batch, or its
// batches do not concatenate.
std::optional<arrow::RecordBatch> read_shadow_batch(const ShadowDir& dir, core::RunId run);

// Writes the copy of `run` through its temporary; on any failure nothing of
// this write is left under either name (a rename that fails leaves the
// temporary to the next clean-up).
void write_shadow_batch(const ShadowDir& dir, core::RunId run, const arrow::RecordBatch& batch);

}  // namespace rerazuder::query::providers
