#include "core/src/durable_file/writing.h"

#include <functional>
#include <string>

#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/durable_relative_path.h"
#include "core/src/durable_file/reading.h"
#include "platform/include/files.h"

namespace rerazuder::core {

using platform::fs::FileOpen;
using platform::fs::UniqueFd;

namespace {

// Writes the content of a freshly created file given by descriptor.
using FileFiller = std::function<DurableResult<void>(int fd)>;

// Creates `name` in `dir_fd` exclusively (never following a link), fills it,
// flushes it when `sync` is set and closes it. On any failure after the
// creation the file is removed again. The directory is not flushed.
DurableResult<void> fill_new_file_at(int dir_fd, const std::string& name, bool sync,
                                     const FileFiller& fill) {
    auto fd = platform::fs::open_file_at(dir_fd, name, FileOpen::CreateNew);
    if (!fd) return tl::unexpected(fd.error());
    auto done = fill(fd->get());
    if (done && sync) done = platform::fs::sync_fd(fd->get());
    if (done) done = fd->close();
    if (!done) {
        fd->reset();
        (void)platform::fs::remove_at(dir_fd, name, platform::fs::RemoveKind::NonDirectory);
    }
    return done;
}

DurableResult<void> new_durable_file(const DurableDir& root, std::string_view rel,
                                     const FileFiller& fill) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    auto filled = fill_new_file_at(resolved->parent_fd, resolved->name, root.sync, fill);
    if (!filled) return filled;
    // Once the file is complete its name is made durable; a failure here
    // leaves the complete file in place.
    if (!root.sync) return {};
    return platform::fs::sync_fd(resolved->parent_fd);
}

}  // namespace

DurableResult<UniqueFd> create_durable_file(const DurableDir& root, std::string_view rel) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    return platform::fs::open_file_at(resolved->parent_fd, resolved->name, FileOpen::CreateNew);
}

DurableResult<void> write_new_durable_file(const DurableDir& root, std::string_view rel,
                                           std::span<const std::uint8_t> bytes) {
    return new_durable_file(root, rel, [bytes](int fd) { return platform::fs::write_all(fd, bytes); });
}

DurableResult<void> copy_into_durable_file(const DurableDir& root, std::string_view rel,
                                           int reader_fd) {
    return new_durable_file(root, rel,
                            [reader_fd](int fd) { return platform::fs::copy_to_end(reader_fd, fd); });
}

using platform::IoErrorKind;
using platform::fs::FileOpen;
using platform::fs::UniqueFd;

DurableResult<UniqueFd> open_durable_lock_file(const DurableDir& root, std::string_view rel) {
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) return tl::unexpected(resolved.error());
    const auto open_existing = [&] {
        return open_checked_file_at(resolved->parent_fd, resolved->name, resolved->full_path,
                                    FileOpen::ReadWrite);
    };
    auto existing = open_existing();
    if (existing || existing.error().kind() != IoErrorKind::NotFound) return existing;

    // Created exclusively so that this opener knows it made the entry and
    // flushes the directory (a creation's with the rest of its entries,
    // before its head); one that lost the race opens the winner's file.
    auto created = open_checked_file_at(resolved->parent_fd, resolved->name, resolved->full_path,
                                        FileOpen::CreateNewReadWrite);
    if (!created) {
        if (created.error().kind() == IoErrorKind::AlreadyExists) return open_existing();
        return created;
    }
    auto flushed = flush_directory(resolved->parent_fd);
    if (!flushed) return tl::unexpected(flushed.error());
    return created;
}

}  // namespace rerazuder::core
