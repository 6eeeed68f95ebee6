#include "core/src/run_lookup/shard_files.h"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/staged_file.h"
#include "core/src/fault_point_error.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

using platform::IoError;

constexpr std::string_view kShardPrefix = "directory.shard-";
constexpr std::string_view kClosedSuffix = ".bin";
constexpr std::string_view kOpenSuffix = "-open";
constexpr std::string_view kStagingSuffix = ".staging";

uint64_t nanos_since_epoch() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos < 0 ? 0 : static_cast<uint64_t>(nanos);
}

std::string staging_name_for(const std::string& target_name) {
    std::string_view name = "shard";
    if (!target_name.empty() && !platform::describe_invalid_utf8(platform::as_byte_span(target_name))) {
        name = target_name;
    }
    return fmt::format(".{}.{}.{}{}", name, ::getpid(), nanos_since_epoch(), kStagingSuffix);
}

}  // namespace

std::string shard_name(uint64_t first_row_id, std::optional<uint64_t> last_row_id) {
    if (last_row_id) return fmt::format("{}{:020}-{:020}{}", kShardPrefix, first_row_id, *last_row_id, kClosedSuffix);
    return fmt::format("{}{:020}{}", kShardPrefix, first_row_id, kOpenSuffix);
}

std::string shard_path(const std::string& runs_dir, uint64_t first_row_id, std::optional<uint64_t> last_row_id) {
    return fmt::format("{}/{}", runs_dir, shard_name(first_row_id, last_row_id));
}

bool is_lookup_shard_file_name(std::string_view name) {
    return name.size() >= 16 && name.starts_with(kShardPrefix) &&
           (name.ends_with(kClosedSuffix) || name.ends_with(kOpenSuffix)) &&
           !platform::describe_invalid_utf8(platform::as_byte_span(name));
}

bool is_open_shard_file_name(std::string_view name) {
    return is_lookup_shard_file_name(name) && name.ends_with(kOpenSuffix);
}

bool is_shard_staging_file_name(std::string_view name) {
    return name.starts_with('.') && name.substr(1).starts_with(kShardPrefix) && name.ends_with(kStagingSuffix);
}

ShardResult<void> write_lookup_shard(const DurableDir& runs_dir, const std::string& name,
                                     std::span<const LookupEntryView> entries, uint64_t fingerprint) {
    auto bytes = encode_lookup_shard(entries, fingerprint);
    if (!bytes) return tl::unexpected(bytes.error());

    if (auto reached = consult_fault_point_io("directory.temp_write"); !reached) return reached;
    // Until it is published, the staged file is removed again on every way out.
    auto staged = StagedFile::create_named(runs_dir, name, staging_name_for(name));
    if (!staged) return tl::unexpected(staged.error());
    if (auto written = platform::fs::write_all(staged->fd(), *bytes); !written) return written;
    if (auto reached = consult_fault_point_io("directory.sync"); !reached) return reached;
    if (auto flushed = staged->flush(); !flushed) return flushed;
    if (auto reached = consult_fault_point_io("directory.rename"); !reached) return reached;
    return staged->publish(platform::fs::RenameMode::Replace);
}

}  // namespace rerazuder::core
