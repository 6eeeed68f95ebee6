#pragma once

// Shard file names in a table's runs directory and the crash-safe write of
// one shard. Names carry row ids as 20 decimal digits so that their byte order
// is the numeric order of their first row ids:
//   "directory.shard-{first}-{last}.bin"  a closed shard
//   "directory.shard-{first}-open"        the last shard of a checkpoint

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/run_lookup/shard_codec.h"
#include "core/src/run_lookup/shard_result.h"

namespace rerazuder::core {

std::string shard_name(uint64_t first_row_id, std::optional<uint64_t> last_row_id = std::nullopt);
// The shard's name under `runs_dir`.
std::string shard_path(const std::string& runs_dir, uint64_t first_row_id,
                       std::optional<uint64_t> last_row_id = std::nullopt);

// Valid UTF-8, at least 16 bytes, "directory.shard-" prefix, ".bin" or
// "-open" suffix.
bool is_lookup_shard_file_name(std::string_view name);
bool is_open_shard_file_name(std::string_view name);

// A staging file of a shard write, left behind by a crash.
bool is_shard_staging_file_name(std::string_view name);

// Publishes the encoded shard as `name` in `runs_dir` through the durable
// layer: written to a staging file ".{name}.{pid}.{nanos}.staging" beside it, flushed,
// renamed over it, and the directory flushed. The staging file never
// survives a failure. Consults the fault points "directory.temp_write",
// "directory.sync" and "directory.rename" before the step each names.
ShardResult<void> write_lookup_shard(const DurableDir& runs_dir, const std::string& name,
                                     std::span<const LookupEntryView> entries, uint64_t fingerprint);

}  // namespace rerazuder::core
