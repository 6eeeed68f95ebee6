#include "core/src/durable_file/publish.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/durable_relative_path.h"
#include "core/src/durable_file/publication_round.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/staged_file.h"
#include "core/src/durable_file/table_fan_out.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

DurableResult<void> publish_under_root(const DurableDir& root, std::string_view rel,
                                       std::span<const std::uint8_t> bytes, bool* published,
                                       bool with_deferred = false) {
    auto staged = StagedFile::create(root, rel);
    if (!staged) return tl::unexpected(staged.error());
    auto written = platform::fs::write_all(staged->fd(), bytes);
    if (!written) return written;
    if (PublicationRound* round = PublicationRound::open_on_this_thread()) {
        round->stage(std::move(*staged));
        if (published != nullptr) *published = true;
        return {};
    }
    if (with_deferred) {
        auto deferred = defer_publication(*staged);
        if (!deferred) return tl::unexpected(std::move(deferred.error()));
        if (*deferred) return {};
    }
    auto flushed = staged->flush();
    if (!flushed) return flushed;
    return staged->publish(platform::fs::RenameMode::Replace, [&] {
        if (published != nullptr) *published = true;
    });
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

DurableResult<void> publish_atomic_with_deferred(const DurableDir& root, std::string_view rel,
                                                 std::span<const std::uint8_t> bytes) {
    return publish_under_root(root, rel, bytes, nullptr, true);
}

using platform::IoErrorKind;
using platform::fs::FileKind;
using platform::fs::UniqueFd;

namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kHexDigits = 16;

bool all_of(std::string_view text, bool (*pred)(char)) {
    return !text.empty() && std::all_of(text.begin(), text.end(), pred);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_publish_temporary_name(std::string_view name) {
    // ".{target}.tmp-{pid}-{hex}", read from the end because the target name
    // may itself contain ".tmp-".
    if (name.size() < 1 + 1 + kMarker.size() + 1 + 1 + kHexDigits || name.front() != '.') return false;
    std::string_view hex = name.substr(name.size() - kHexDigits);
    std::string_view rest = name.substr(0, name.size() - kHexDigits);
    if (!all_of(hex, is_lower_hex) || rest.back() != '-') return false;
    rest.remove_suffix(1);
    std::size_t marker = rest.rfind(kMarker);
    if (marker == std::string_view::npos || marker < 2) return false;
    return all_of(rest.substr(marker + kMarker.size()), is_digit);
}

namespace {

// A real directory, by the listing's kind when it gives one: a name is
// looked at on its own only on a file system whose listing does not say.
bool listed_directory(int dir_fd, const platform::fs::DirectoryEntry& entry) {
    if (entry.kind) return *entry.kind == FileKind::Directory;
    auto status = platform::fs::status_at(dir_fd, entry.name);
    return status && status->kind == FileKind::Directory;
}

// What a sweep takes from its caller: the directories it holds open, and
// where the ones it opens and hands on go.
// Removes `names` from the directory open as `dir_fd` (one gone already is
// no error) and syncs the directory when one was removed; how many were.
DurableResult<std::size_t> remove_temporaries(int dir_fd, const std::vector<std::string>& names) {
    std::size_t removed = 0;
    for (const std::string& name : names) {
        auto gone = platform::fs::remove_at(dir_fd, name, platform::fs::RemoveKind::NonDirectory);
        if (!gone) {
            if (gone.error().kind() == IoErrorKind::NotFound) continue;
            return tl::unexpected(gone.error());
        }
        ++removed;
    }
    if (removed > 0) {
        if (auto flushed = platform::fs::sync_fd(dir_fd); !flushed) return tl::unexpected(flushed.error());
    }
    return removed;
}

struct SweepHandles {
    const HeldSweepDirs* held = nullptr;
    SweptDirs* swept = nullptr;
    // Set for a survey: the temporaries go here instead of being removed.
    SurveyedTemporaries* found = nullptr;
};

DurableResult<std::size_t> sweep_directory(int dir_fd, bool own_fd, const std::string& path, bool descend,
                                           SweepHandles handles,
                                           std::vector<platform::fs::DirectoryEntry>* remaining = nullptr);

// A publication's temporary left as a regular file.
bool stale_temporary(int dir_fd, const std::string& name) {
    if (!is_publish_temporary_name(name)) return false;
    auto status = platform::fs::status_at(dir_fd, name);
    return status && status->kind == FileKind::Regular;
}

// The sweep of `name` beneath `dir_fd`, through the caller's handle on it
// when it holds one, handed on with what it holds when the caller asks for
// it; none removed when it is gone.
DurableResult<std::size_t> sweep_child(int dir_fd, const std::string& path, const std::string& name,
                                       SweepHandles handles) {
    std::string child_path = join_path(path, name);
    if (handles.held != nullptr) {
        if (auto found = handles.held->find(child_path); found != handles.held->end()) {
            return sweep_directory(found->second, true, child_path, true, handles);
        }
    }
    auto child = open_checked_directory_at(dir_fd, name, child_path);
    if (!child) {
        if (child.error().kind() == IoErrorKind::NotFound) return 0;
        return tl::unexpected(child.error());
    }
    if (handles.swept == nullptr || !handles.swept->wanted(name)) {
        return sweep_directory(child->get(), true, child_path, true, handles);
    }
    SweptDir kept{DurableDir{std::move(child_path), std::move(*child), true}, {}};
    auto removed = sweep_directory(kept.dir.handle.get(), true, kept.dir.path, true, handles, &kept.entries);
    if (removed) handles.swept->keep(std::move(kept));
    return removed;
}

// Removes the temporaries directly in the open directory `dir_fd` (at
// `path`) and, with `descend`, in every real directory beneath it; links are
// never followed. The directories beneath one directory (the tables' own)
// are swept on the open's few threads; the first refusal in listing order
// is the one returned. `own_fd`: `dir_fd` was opened for this sweep alone
// (or held unlisted for it), so the listing reads through it.
// `remaining`, when given, is set to the entries the directory holds once
// its temporaries are gone.
DurableResult<std::size_t> sweep_directory(int dir_fd, bool own_fd, const std::string& path, bool descend,
                                           SweepHandles handles,
                                           std::vector<platform::fs::DirectoryEntry>* remaining) {
    auto entries = own_fd ? platform::fs::read_own_directory_entries(dir_fd)
                          : platform::fs::read_directory_entries(dir_fd);
    if (!entries) return tl::unexpected(entries.error());
    std::size_t removed = 0;
    std::vector<const std::string*> children;
    std::vector<std::string> stale;
    for (const platform::fs::DirectoryEntry& entry : *entries) {
        const std::string& name = entry.name;
        if (descend && listed_directory(dir_fd, entry)) {
            children.push_back(&name);
            if (remaining != nullptr) remaining->push_back(entry);
            continue;
        }
        if (!stale_temporary(dir_fd, name)) {
            if (remaining != nullptr) remaining->push_back(entry);
            continue;
        }
        stale.push_back(name);
    }
    if (handles.found != nullptr) {
        if (!stale.empty()) {
            if (auto kept = handles.found->add(dir_fd, path, std::move(stale)); !kept) {
                return tl::unexpected(kept.error());
            }
        }
    } else {
        auto gone = remove_temporaries(dir_fd, stale);
        if (!gone) return tl::unexpected(gone.error());
        removed = *gone;
    }
    auto below = fan_out_tables(children.size(),
                                [&](std::size_t i) { return sweep_child(dir_fd, path, *children[i], handles); });
    for (auto& swept : below) {
        if (!swept) break;
        if (!*swept) return tl::unexpected(swept->error());
        removed += **swept;
    }
    return removed;
}

// The directory `rel_dir` under the root opened (none when missing), or the
// root's own handle for an empty `rel_dir`.
DurableResult<std::optional<UniqueFd>> open_sweep_dir(const DurableDir& root, std::string_view rel_dir,
                                                      std::string& path) {
    path = root.path;
    if (rel_dir.empty()) return std::optional<UniqueFd>(UniqueFd());
    auto resolved = resolve_durable_path(root, rel_dir);
    if (!resolved) {
        if (resolved.error().kind() == IoErrorKind::NotFound) return std::optional<UniqueFd>();
        return tl::unexpected(resolved.error());
    }
    auto fd = open_checked_directory_at(resolved->parent_fd, resolved->name, resolved->full_path);
    if (!fd) {
        if (fd.error().kind() == IoErrorKind::NotFound) return std::optional<UniqueFd>();
        return tl::unexpected(fd.error());
    }
    path = resolved->full_path;
    return std::optional<UniqueFd>(std::move(*fd));
}

DurableResult<std::size_t> sweep(const DurableDir& root, std::string_view rel_dir, bool descend,
                                 SweepHandles handles) {
    std::string path;
    auto opened = open_sweep_dir(root, rel_dir, path);
    if (!opened) return tl::unexpected(opened.error());
    if (!*opened) return 0;
    const bool own_fd = (*opened)->valid();
    return sweep_directory(own_fd ? (*opened)->get() : root.handle.get(), own_fd, path, descend, handles);
}

}  // namespace

DurableResult<void> SurveyedTemporaries::add(int dir_fd, std::string path, std::vector<std::string> names) {
    UniqueFd borrowed(dir_fd);
    auto own = borrowed.duplicate();
    borrowed.release();
    if (!own) return tl::unexpected(own.error());
    std::lock_guard lock(mutex_);
    found_.push_back({std::move(*own), std::move(path), std::move(names)});
    return {};
}

DurableResult<std::size_t> SurveyedTemporaries::remove() {
    std::lock_guard lock(mutex_);
    std::size_t removed = 0;
    for (Found& found : found_) {
        auto gone = remove_temporaries(found.dir.get(), found.names);
        if (!gone) return tl::unexpected(gone.error());
        removed += *gone;
    }
    found_.clear();
    return removed;
}

DurableResult<void> survey_stale_publish_temporaries_in_tree(const DurableDir& root, SurveyedTemporaries& found,
                                                             SweptDirs* swept) {
    auto surveyed = sweep(root, "", true, {nullptr, swept, &found});
    if (!surveyed) return tl::unexpected(surveyed.error());
    return {};
}

DurableResult<std::size_t> remove_stale_publish_temporaries(const DurableDir& root,
                                                            std::string_view rel_dir) {
    return sweep(root, rel_dir, false, {});
}

DurableResult<std::size_t> remove_stale_publish_temporaries_in_tree(const DurableDir& root,
                                                                    std::string_view rel_dir) {
    return sweep(root, rel_dir, true, {});
}

DurableResult<std::size_t> remove_stale_publish_temporaries_in_tree(const DurableDir& root,
                                                                    std::string_view rel_dir,
                                                                    const HeldSweepDirs& held,
                                                                    SweptDirs* swept) {
    return sweep(root, rel_dir, true, {&held, swept});
}

}  // namespace rerazuder::core
