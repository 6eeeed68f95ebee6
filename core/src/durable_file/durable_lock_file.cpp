#include "core/src/durable_file/durable_lock_file.h"

#include "core/src/durable_file/checked_open.h"
#include "core/src/durable_file/resolve.h"
#include "platform/src/fs/dir_ops.h"

namespace rerazuder::core {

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
    // flushes the directory; one that lost the race opens the winner's file.
    auto created = open_checked_file_at(resolved->parent_fd, resolved->name, resolved->full_path,
                                        FileOpen::CreateNewReadWrite);
    if (!created) {
        if (created.error().kind() == IoErrorKind::AlreadyExists) return open_existing();
        return created;
    }
    auto flushed = platform::fs::sync_fd(resolved->parent_fd);
    if (!flushed) return tl::unexpected(flushed.error());
    return created;
}

}  // namespace rerazuder::core
