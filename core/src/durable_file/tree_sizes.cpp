#include "core/src/durable_file/tree_sizes.h"

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "core/src/durable_file/durable_relative_path.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/saturating.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

using platform::IoErrorKind;
using platform::fs::DirectoryEntry;
using platform::fs::FileKind;
using platform::fs::FileStatus;
using platform::fs::UniqueFd;

TreeWalkFailure failure(TreeWalkFailure::Step step, std::string path, const platform::IoError& error) {
    return TreeWalkFailure{.step = step, .path = std::move(path), .text = error.text()};
}

// One directory being walked: its descriptor stays open while its entries
// are counted, and a sub-directory is opened through it, never by name from
// the top, so nothing swapped in above it is followed.
struct OpenDirectory {
    UniqueFd fd;
    std::string path;
    std::vector<DirectoryEntry> entries;
    std::size_t next = 0;
};

class TreeWalk {
public:
    TreeWalk(const TreeSizeRules& rules, const TreeWalkCheck& check) : rules_(rules), check_(check) {}

    // The size an entry adds by itself: nothing for a directory (its entries
    // count instead), the rule's figure for a link.
    std::uint64_t own_bytes(const FileStatus& status) const {
        switch (status.kind) {
            case FileKind::Directory:
                return 0;
            case FileKind::Symlink:
                return rules_.links == TreeSizeRules::Links::OwnSize ? status.size : 0;
            case FileKind::Regular:
            case FileKind::Other:
                return status.size;
        }
        return 0;
    }

    // Opens and lists `name` in `parent_fd`; none when it adds nothing by
    // the rules (unlistable, or gone or replaced by a link since its status).
    tl::expected<std::optional<OpenDirectory>, TreeWalkFailure> enter(int parent_fd, const std::string& name,
                                                                      std::string path) const {
        auto fd = name.empty() ? platform::fs::open_directory_at(parent_fd, ".")
                               : platform::fs::open_directory_at(parent_fd, name);
        if (!fd) return unlistable(std::move(path), fd.error());
        auto entries = platform::fs::read_directory_entries(fd->get());
        if (!entries) return unlistable(std::move(path), entries.error());
        return OpenDirectory{.fd = std::move(*fd), .path = std::move(path), .entries = std::move(*entries), .next = 0};
    }

    tl::expected<std::uint64_t, TreeWalkFailure> walk(OpenDirectory top) {
        std::vector<OpenDirectory> stack;
        stack.push_back(std::move(top));
        std::uint64_t total = 0;
        while (!stack.empty()) {
            OpenDirectory& current = stack.back();
            if (current.next == current.entries.size()) {
                stack.pop_back();
                continue;
            }
            const std::uint64_t position_in_directory = current.next;
            const std::string name = current.entries[current.next++].name;
            if (!check_(walked_, position_in_directory)) return tl::unexpected(TreeWalkFailure{});
            ++walked_;
            std::string path = join_path(current.path, name);
            auto status = platform::fs::status_at(current.fd.get(), name);
            if (!status) {
                // Removed since the listing: it takes no bytes any more.
                if (status.error().kind() == IoErrorKind::NotFound) continue;
                return tl::unexpected(failure(TreeWalkFailure::Step::Status, std::move(path), status.error()));
            }
            if (status->kind != FileKind::Directory) {
                total = saturating_add_u64(total, own_bytes(*status));
                continue;
            }
            auto below = enter(current.fd.get(), name, std::move(path));
            if (!below) return tl::unexpected(std::move(below.error()));
            // `current` may move when the stack grows; it is not used again.
            if (*below) stack.push_back(std::move(**below));
        }
        return total;
    }

private:
    tl::expected<std::optional<OpenDirectory>, TreeWalkFailure> unlistable(std::string path,
                                                                           const platform::IoError& error) const {
        // A directory replaced by a link or removed after its status was read
        // is what the walk would have met had it come a moment later.
        if (error.kind() == IoErrorKind::NotFound || error.os_code() == ELOOP || error.os_code() == ENOTDIR) {
            return std::optional<OpenDirectory>{};
        }
        if (rules_.unlistable == TreeSizeRules::Unlistable::AddsNothing) return std::optional<OpenDirectory>{};
        return tl::unexpected(failure(TreeWalkFailure::Step::Listing, std::move(path), error));
    }

    const TreeSizeRules& rules_;
    const TreeWalkCheck& check_;
    std::uint64_t walked_ = 0;
};

bool names_root(std::string_view rel) { return rel.empty() || rel == "."; }

}  // namespace

tl::expected<std::uint64_t, TreeWalkFailure> tree_bytes(const DurableDir& root, std::string_view rel,
                                                        const TreeSizeRules& rules, const TreeWalkCheck& check) {
    TreeWalk walk(rules, check);
    if (names_root(rel)) {
        auto top = walk.enter(root.handle.get(), "", root.path);
        if (!top) return tl::unexpected(std::move(top.error()));
        if (!*top) return 0;
        return walk.walk(std::move(**top));
    }
    auto resolved = resolve_durable_path(root, rel);
    if (!resolved) {
        if (resolved.error().kind() == IoErrorKind::NotFound) return 0;
        return tl::unexpected(failure(TreeWalkFailure::Step::Status, join_path(root.path, rel), resolved.error()));
    }
    auto status = platform::fs::status_at(resolved->parent_fd, resolved->name);
    if (!status) {
        if (status.error().kind() == IoErrorKind::NotFound) return 0;
        return tl::unexpected(failure(TreeWalkFailure::Step::Status, resolved->full_path, status.error()));
    }
    if (status->kind != FileKind::Directory) return walk.own_bytes(*status);
    auto top = walk.enter(resolved->parent_fd, resolved->name, resolved->full_path);
    if (!top) return tl::unexpected(std::move(top.error()));
    if (!*top) return 0;
    return walk.walk(std::move(**top));
}

}  // namespace rerazuder::core
