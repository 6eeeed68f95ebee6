#include "core/src/cache/result_cache_store.h"

#include <fmt/format.h>

#include "core/src/durable_file/staged_file.h"
#include "core/src/unicode_escape.h"
#include "platform/src/fs/file_io.h"

namespace rerazuder::core {

std::string result_cache_entry_file_name(std::uint64_t id) { return fmt::format("{:016x}.bin", id); }

std::string result_cache_entry_temp_name(std::uint64_t id) { return result_cache_entry_file_name(id) + ".tmp"; }

Result<void> ResultCacheStore::put(std::uint64_t id, std::span<const std::uint8_t> bytes) const {
    const std::string final_name = result_cache_entry_file_name(id);
    const std::string temp_name = result_cache_entry_temp_name(id);
    const auto shown = [&](const std::string& name) { return utf8_lossy(root_.path + "/" + name); };

    // A temporary left by an earlier failed put is discarded first; the
    // staged file removes its own temporary on every failure below.
    auto staged = StagedFile::create_named(root_, final_name, temp_name);
    if (!staged) {
        return fail(Error::other(fmt::format("create {}: {}", shown(temp_name), staged.error().text())));
    }
    if (auto written = platform::fs::write_all(staged->fd(), bytes); !written) {
        return fail(Error::other(fmt::format("write tmp: {}", written.error().text())));
    }
    if (auto flushed = staged->flush(); !flushed) {
        return fail(Error::other(fmt::format("fsync tmp: {}", flushed.error().text())));
    }
    bool renamed = false;
    if (auto published = staged->publish(platform::fs::RenameMode::Replace, [&] { renamed = true; }); !published) {
        if (renamed) {
            return fail(
                Error::other(fmt::format("fsync dir {}: {}", utf8_lossy(root_.path), published.error().text())));
        }
        return fail(Error::other(
            fmt::format("rename {} -> {}: {}", shown(temp_name), shown(final_name), published.error().text())));
    }
    return {};
}

}  // namespace rerazuder::core
