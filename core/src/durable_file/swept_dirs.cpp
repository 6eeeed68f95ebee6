#include "core/src/durable_file/swept_dirs.h"

#include <algorithm>

#include "core/src/durable_file/path_checks.h"

namespace rerazuder::core {

std::vector<std::string> SweptDir::names() const {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const platform::fs::DirectoryEntry& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// How the paths beneath `root_path` begin: join_path's joining of it.
std::string root_prefix_of(std::string_view root_path) {
    std::string prefix(root_path);
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    return prefix;
}

}  // namespace

SweptDirs::SweptDirs(std::string_view root_path, std::vector<std::string> kept_names)
    : root_prefix_(root_prefix_of(root_path)), kept_names_(std::move(kept_names)) {}

std::string_view SweptDirs::beneath_root(std::string_view path) const {
    if (root_prefix_.empty()) return path;
    if (path.starts_with(root_prefix_)) {
        path.remove_prefix(root_prefix_.size());
    } else if (path.size() + 1 == root_prefix_.size() && root_prefix_.starts_with(path)) {
        // The root itself.
        path = {};
    }
    return path;
}

bool SweptDirs::wanted(std::string_view name) const {
    return std::find(kept_names_.begin(), kept_names_.end(), name) != kept_names_.end();
}

void SweptDirs::keep(SweptDir swept) {
    std::string key(beneath_root(swept.dir.path));
    const std::lock_guard lock(mutex_);
    dirs_.insert_or_assign(std::move(key), std::move(swept));
}

std::optional<SweptDir> SweptDirs::take(const DurableDir& parent, std::string_view name) {
    const std::string key = join_path(beneath_root(parent.path), name);
    const std::lock_guard lock(mutex_);
    auto found = dirs_.find(key);
    if (found == dirs_.end()) return std::nullopt;
    std::optional<SweptDir> taken(std::move(found->second));
    dirs_.erase(found);
    return taken;
}

}  // namespace rerazuder::core
