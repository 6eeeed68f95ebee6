#include "core/src/cache/result_cache_store.h"

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/removal.h"
#include "core/src/durable_file/writing.h"
#include "core/src/unicode_escape.h"
#include "platform/src/fs/dir_ops.h"
#include "platform/src/fs/file_io.h"
#include "platform/src/fs/file_status.h"

namespace rerazuder::core {

std::string result_cache_entry_file_name(std::uint64_t id) { return fmt::format("{:016x}.bin", id); }

std::string result_cache_entry_temp_name(std::uint64_t id) { return result_cache_entry_file_name(id) + ".tmp"; }

tl::expected<void, std::string> ResultCacheStore::put(std::uint64_t id, std::span<const std::uint8_t> bytes) const {
    const std::string final_name = result_cache_entry_file_name(id);
    const std::string temp_name = result_cache_entry_temp_name(id);
    const auto shown = [&](const std::string& name) { return utf8_lossy(root_.path + "/" + name); };

    // A temporary left by an earlier failed put is discarded; if it cannot
    // be, the exclusive creation below reports why. Probing first spares the
    // common put a directory flush.
    const int dir = root_.handle.get();
    if (platform::fs::status_at(dir, temp_name).has_value()) {
        (void)remove_durable_file(root_, temp_name);
    }

    auto file = create_durable_file(root_, temp_name);
    if (!file) {
        return tl::unexpected(fmt::format("create {}: {}", shown(temp_name), file.error().text()));
    }
    // A failed write or flush leaves the temporary for the next put of this
    // id to discard; no reader takes it for an entry.
    if (auto written = platform::fs::write_all(file->get(), bytes); !written) {
        return tl::unexpected(fmt::format("write tmp: {}", written.error().text()));
    }
    if (root_.sync) {
        if (auto flushed = platform::fs::sync_fd(file->get()); !flushed) {
            return tl::unexpected(fmt::format("fsync tmp: {}", flushed.error().text()));
        }
    }
    file->reset();

    if (auto renamed = platform::fs::rename_at(dir, temp_name, dir, final_name, platform::fs::RenameMode::Replace);
        !renamed) {
        (void)remove_durable_file(root_, temp_name);
        return tl::unexpected(
            fmt::format("rename {} -> {}: {}", shown(temp_name), shown(final_name), renamed.error().text()));
    }
    // The entry is complete either way; a failed directory flush only risks
    // losing it in a crash, which a cache tolerates.
    (void)sync_durable_path(root_, final_name);
    return {};
}

}  // namespace rerazuder::core
