#include "core/src/cache/result_cache_store.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "core/src/cache/result_cache_record.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/removal.h"
#include "core/src/durable_file/staged_file.h"
#include "core/src/unicode_text.h"
#include "platform/include/files.h"

namespace rerazuder::core {

std::string result_cache_entry_file_name(std::uint64_t id) { return fmt::format("{:016x}.bin", id); }

std::string result_cache_entry_temp_name(std::uint64_t id) { return result_cache_entry_file_name(id) + ".tmp"; }

namespace {

// The extension after the last dot, none for a name without one or whose
// only dot leads it (".bin" is a hidden name, not an extension).
std::optional<std::string_view> extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::optional<std::uint64_t> parse_hex_key(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        std::uint64_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint64_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint64_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4)) return std::nullopt;
        value = (value << 4) | digit;
    }
    return value;
}

bool is_entry_file(std::string_view name) { return extension_of(name) == "bin"; }

}  // namespace

ResultCacheItem classify_result_cache_name(std::string_view name) {
    const auto extension = extension_of(name);
    if (extension == "tmp") return {ResultCacheItem::Kind::Temporary, 0};
    if (extension != "bin") return {};
    const auto key = parse_hex_key(name.substr(0, name.size() - 4));
    if (!key) return {};
    return {ResultCacheItem::Kind::Entry, *key};
}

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

Result<std::optional<std::vector<std::uint8_t>>> ResultCacheStore::read(std::uint64_t id) const {
    const std::string name = result_cache_entry_file_name(id);
    const auto shown = [&] { return utf8_lossy(root_.path + "/" + name); };
    auto file = open_durable_file_for_read(root_, name);
    if (!file) {
        if (file.error().kind() == platform::IoErrorKind::NotFound) return std::nullopt;
        return fail(Error::other(fmt::format("read {}: {}", shown(), file.error().text())));
    }
    auto bytes = platform::fs::read_whole_file_bounded(file->get(), kResultCacheRecordMaxBytes);
    if (!bytes) {
        const auto& e = bytes.error();
        const std::string why = e.kind == platform::fs::BoundedReadError::Kind::OverLimit
                                    ? fmt::format("{} bytes exceed the limit of {}", e.file_size,
                                                  kResultCacheRecordMaxBytes)
                                : e.io ? e.io->text()
                                       : std::string("the file changed while it was read");
        return fail(Error::other(fmt::format("read {}: {}", shown(), why)));
    }
    return std::optional(std::move(*bytes));
}

bool ResultCacheStore::exists(std::uint64_t id) const {
    auto present = durable_path_exists(root_, result_cache_entry_file_name(id));
    return present && *present;
}

Result<void> ResultCacheStore::remove(std::uint64_t id) const { return remove_named(result_cache_entry_file_name(id)); }

Result<void> ResultCacheStore::remove_named(std::string_view name) const {
    if (auto removed = remove_durable_file(root_, name); !removed) {
        return fail(Error::other(
            fmt::format("remove {}: {}", utf8_lossy(root_.path + "/" + std::string(name)), removed.error().text())));
    }
    return {};
}

Result<void> ResultCacheStore::remove_all() const {
    auto all = names();
    if (!all) return fail(all.error());
    std::vector<std::string> entries;
    std::ranges::copy_if(*all, std::back_inserter(entries), [](const std::string& n) { return is_entry_file(n); });
    if (auto removed = remove_durable_files_in(root_, entries); !removed) {
        return fail(Error::other(fmt::format("remove {}: {}", utf8_lossy(root_.path), removed.error().text())));
    }
    return {};
}

Result<std::vector<std::string>> ResultCacheStore::names() const { return names_in(root_); }

Result<std::vector<std::string>> ResultCacheStore::names_in(const DurableDir& root) {
    auto names = platform::fs::read_directory_names(root.handle.get());
    if (!names) return fail(Error::other(fmt::format("read_dir {}: {}", utf8_lossy(root.path), names.error().text())));
    std::ranges::sort(*names);
    return std::move(*names);
}

}  // namespace rerazuder::core
