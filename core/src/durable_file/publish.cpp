#include "core/src/durable_file/publish.h"

#include <fmt/format.h>

#include "core/src/durable_file/absolute_paths.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/staged_file.h"
#include "platform/src/fs/file_io.h"

namespace rerazuder::core {

using platform::IoError;
using platform::IoErrorKind;

namespace {

DurableResult<void> publish_staged(StagedFile staged, std::span<const std::uint8_t> bytes,
                                   bool* published, std::function<void()>* on_published) {
    auto written = platform::fs::write_all(staged.fd(), bytes);
    if (!written) return written;
    auto flushed = staged.flush();
    if (!flushed) return flushed;
    if (on_published != nullptr && !*on_published) {
        return tl::unexpected(IoError::with_kind(
            IoErrorKind::Other, "durable atomic publish callback already consumed"));
    }
    return staged.publish(platform::fs::RenameMode::Replace, [&] {
        if (on_published != nullptr) (*on_published)();
        if (published != nullptr) *published = true;
    });
}

DurableResult<void> publish_under_root(const DurableDir& root, std::string_view rel,
                                       std::span<const std::uint8_t> bytes, bool* published) {
    auto staged = StagedFile::create(root, rel);
    if (!staged) return tl::unexpected(staged.error());
    return publish_staged(std::move(*staged), bytes, published, nullptr);
}

DurableResult<void> publish_at_path(const std::string& path, std::span<const std::uint8_t> bytes,
                                    bool* published, std::function<void()>* on_published) {
    if (!last_name(path)) {
        return tl::unexpected(
            IoError::with_kind(IoErrorKind::InvalidInput, fmt::format("{} has no file name", path)));
    }
    std::string dir = parent_or_dot(path);
    if (!is_directory(dir)) {
        auto made = ensure_dir_all_durable(dir);
        if (!made) return made;
    }
    auto staged = StagedFile::create(path);
    if (!staged) return tl::unexpected(staged.error());
    return publish_staged(std::move(*staged), bytes, published, on_published);
}

}  // namespace

DurableResult<void> publish_atomic(const DurableDir& root, std::string_view rel,
                                   std::span<const std::uint8_t> bytes) {
    return publish_under_root(root, rel, bytes, nullptr);
}

DurableResult<void> publish_atomic(const DurableDir& root, std::string_view rel,
                                   std::span<const std::uint8_t> bytes, bool& published) {
    return publish_under_root(root, rel, bytes, &published);
}

DurableResult<void> publish_file_atomic(const std::string& path,
                                        std::span<const std::uint8_t> bytes) {
    return publish_at_path(path, bytes, nullptr, nullptr);
}

DurableResult<void> publish_file_atomic(const std::string& path,
                                        std::span<const std::uint8_t> bytes, bool& published) {
    return publish_at_path(path, bytes, &published, nullptr);
}

DurableResult<void> publish_file_atomic(const std::string& path,
                                        std::span<const std::uint8_t> bytes, bool& published,
                                        std::function<void()> on_published) {
    return publish_at_path(path, bytes, &published, &on_published);
}

}  // namespace rerazuder::core
