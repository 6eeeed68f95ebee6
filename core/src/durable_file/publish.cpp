#include "core/src/durable_file/publish.h"

#include <array>

#include <unistd.h>

#include <fmt/format.h>

#include "core/src/durable_file/absolute_paths.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/new_file.h"
#include "core/src/durable_file/publish_steps_internal.h"
#include "core/src/durable_file/resolve.h"
#include "platform/src/fs/dir_ops.h"
#include "platform/src/fs/file_io.h"
#include "platform/src/os_random.h"

namespace rerazuder::core {

using platform::IoError;
using platform::IoErrorKind;

namespace {

constexpr int kTemporaryNameAttempts = 128;

DurableResult<std::string> temporary_name_for(const std::string& name) {
    std::array<std::uint8_t, 8> random{};
    auto filled = platform::fill_os_random(random);
    if (!filled) return tl::unexpected(IoError::with_kind(IoErrorKind::Other, filled.error().text()));
    std::string suffix;
    for (std::uint8_t byte : random) suffix += fmt::format("{:02x}", byte);
    return fmt::format(".{}.tmp-{}-{}", name, ::getpid(), suffix);
}

struct PublishTarget {
    int dir_fd;
    const std::string& name;
    bool sync;
};

// The protocol itself: temporary file written and flushed, renamed over the
// target, then the directory flushed so that the rename survives a crash.
DurableResult<void> publish_in_directory(const PublishTarget& target,
                                         std::span<const std::uint8_t> bytes, bool* published,
                                         std::function<void()>* on_published) {
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        auto temporary = temporary_name_for(target.name);
        if (!temporary) return tl::unexpected(temporary.error());

        auto written = fill_new_file_at(target.dir_fd, *temporary, target.sync, [bytes](int fd) {
            auto done = platform::fs::write_all(fd, bytes);
            if (done) observe_publish_step(PublishStep::TemporaryWritten);
            return done;
        });
        if (!written) {
            if (written.error().kind() == IoErrorKind::AlreadyExists) continue;
            return written;
        }
        observe_publish_step(PublishStep::TemporaryFlushed);

        auto discard = [&] {
            (void)platform::fs::remove_at(target.dir_fd, *temporary,
                                          platform::fs::RemoveKind::NonDirectory);
        };
        if (on_published != nullptr && !*on_published) {
            discard();
            return tl::unexpected(IoError::with_kind(
                IoErrorKind::Other, "durable atomic publish callback already consumed"));
        }
        auto renamed = platform::fs::rename_at(target.dir_fd, *temporary, target.dir_fd, target.name,
                                               platform::fs::RenameMode::Replace);
        if (!renamed) {
            discard();
            return renamed;
        }
        if (on_published != nullptr) (*on_published)();
        if (published != nullptr) *published = true;
        observe_publish_step(PublishStep::Renamed);

        if (target.sync) {
            auto flushed = platform::fs::sync_fd(target.dir_fd);
            if (!flushed) return flushed;
        }
        observe_publish_step(PublishStep::DirectoryFlushed);
        return {};
    }
    return tl::unexpected(
        IoError::with_kind(IoErrorKind::AlreadyExists, "could not allocate durable temporary file"));
}

DurableResult<void> publish_under_root(const DurableDir& root, std::string_view rel,
                                       std::span<const std::uint8_t> bytes, bool* published) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    return publish_in_directory({resolved->parent_fd, resolved->name, root.sync}, bytes, published,
                                nullptr);
}

DurableResult<void> publish_at_path(const std::string& path, std::span<const std::uint8_t> bytes,
                                    bool* published, std::function<void()>* on_published) {
    auto name = last_name(path);
    if (!name) {
        return tl::unexpected(
            IoError::with_kind(IoErrorKind::InvalidInput, fmt::format("{} has no file name", path)));
    }
    std::string dir = parent_or_dot(path);
    if (!is_directory(dir)) {
        auto made = ensure_dir_all_durable(dir);
        if (!made) return made;
    }
    auto root = open_durable_root(dir);
    if (!root) return tl::unexpected(root.error());
    return publish_in_directory({root->handle.get(), *name, true}, bytes, published, on_published);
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
