#include "core/src/run_lookup/shard_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "core/src/durable_file/absolute_paths.h"
#include "fault/src/fault_point.h"
#include "platform/src/binary_codec.h"
#include "platform/src/fs/dir_ops.h"
#include "platform/src/fs/file_io.h"
#include "platform/src/fs/open.h"

namespace rerazuder::core {
namespace {

namespace fs = platform::fs;
using platform::IoError;

constexpr std::string_view kShardPrefix = "directory.shard-";
constexpr std::string_view kClosedSuffix = ".bin";
constexpr std::string_view kOpenSuffix = "-open";

ShardResult<void> at_fault_point(std::string_view point) {
    auto reached = fault::fault_point(point);
    if (!reached) return tl::unexpected(IoError::with_kind(platform::IoErrorKind::Other, reached.error().display()));
    return {};
}

uint64_t nanos_since_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos < 0 ? 0 : static_cast<uint64_t>(nanos);
}

std::string staging_path_for(const std::string& target) {
    std::optional<std::string> name = last_name(target);
    if (!name || platform::describe_invalid_utf8(platform::as_byte_span(*name))) name = "shard";
    return fmt::format("{}/.{}.{}.{}.staging", parent_or_dot(target), *name, ::getpid(), nanos_since_epoch());
}

void remove_quietly(const std::string& path) {
    (void)fs::remove_at(AT_FDCWD, path, fs::RemoveKind::NonDirectory);
}

ShardResult<void> write_and_flush(const std::string& path, std::span<const uint8_t> bytes) {
    if (auto reached = at_fault_point("directory.temp_write"); !reached) return reached;
    auto file = fs::open_file(path, fs::FileOpen::CreateNew);
    if (!file) return tl::unexpected(file.error());
    if (auto written = fs::write_all(file->get(), bytes); !written) return written;
    if (auto reached = at_fault_point("directory.sync"); !reached) return reached;
    if (auto synced = fs::sync_fd(file->get()); !synced) return synced;
    return file->close();
}

}  // namespace

std::string shard_path(const std::string& runs_dir, uint64_t first_row_id, std::optional<uint64_t> last_row_id) {
    if (last_row_id) return fmt::format("{}/{}{:020}-{:020}{}", runs_dir, kShardPrefix, first_row_id, *last_row_id, kClosedSuffix);
    return fmt::format("{}/{}{:020}{}", runs_dir, kShardPrefix, first_row_id, kOpenSuffix);
}

bool is_lookup_shard_file_name(std::string_view name) {
    return name.size() >= 16 && name.starts_with(kShardPrefix) &&
           (name.ends_with(kClosedSuffix) || name.ends_with(kOpenSuffix)) &&
           !platform::describe_invalid_utf8(platform::as_byte_span(name));
}

bool is_open_shard_file_name(std::string_view name) {
    return is_lookup_shard_file_name(name) && name.ends_with(kOpenSuffix);
}

ShardResult<void> write_lookup_shard(const std::string& target, std::span<const LookupEntryView> entries,
                                     uint64_t fingerprint) {
    auto bytes = encode_lookup_shard(entries, fingerprint);
    if (!bytes) return tl::unexpected(bytes.error());
    const std::string staging = staging_path_for(target);
    remove_quietly(staging);
    if (auto written = write_and_flush(staging, *bytes); !written) {
        remove_quietly(staging);
        return written;
    }
    auto renamed = at_fault_point("directory.rename");
    if (renamed) renamed = fs::rename_at(AT_FDCWD, staging, AT_FDCWD, target, fs::RenameMode::Replace);
    if (!renamed) remove_quietly(staging);
    return renamed;
}

}  // namespace rerazuder::core
