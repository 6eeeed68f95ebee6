#include "core/src/durable_file/resolve.h"

#include "core/src/durable_file/checked_open.h"
#include "core/src/durable_file/durable_relative_path.h"

namespace rerazuder::core {

DurableResult<ResolvedPath> resolve_durable_path(const DurableDir& root, std::string_view rel) {
    auto names = parse_durable_relative_path(rel);
    if (!names) return tl::unexpected(names.error());

    ResolvedPath resolved;
    resolved.full_path = root.path;
    resolved.parent_fd = root.handle.get();
    for (std::size_t i = 0; i + 1 < names->size(); ++i) {
        const std::string& name = (*names)[i];
        resolved.full_path = join_path(resolved.full_path, name);
        auto fd = open_checked_directory_at(resolved.parent_fd, name, resolved.full_path);
        if (!fd) return tl::unexpected(fd.error());
        resolved.parent_fd = fd->get();
        resolved.ancestors.push_back(std::move(*fd));
    }
    resolved.parent_path = resolved.full_path;
    resolved.name = std::move(names->back());
    resolved.full_path = join_path(resolved.full_path, resolved.name);
    return resolved;
}

}  // namespace rerazuder::core
