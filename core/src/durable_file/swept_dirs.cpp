#include "core/src/durable_file/swept_dirs.h"

#include <algorithm>

namespace rerazuder::core {

std::vector<std::string> SweptDir::names() const {
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const platform::fs::DirectoryEntry& entry : entries) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

bool SweptDirs::wanted(std::string_view name) const {
    return std::find(kept_names_.begin(), kept_names_.end(), name) != kept_names_.end();
}

void SweptDirs::keep(SweptDir swept) {
    std::string path = swept.dir.path;
    const std::lock_guard lock(mutex_);
    dirs_.insert_or_assign(std::move(path), std::move(swept));
}

std::optional<SweptDir> SweptDirs::take(std::string_view path) {
    const std::lock_guard lock(mutex_);
    auto found = dirs_.find(std::string(path));
    if (found == dirs_.end()) return std::nullopt;
    std::optional<SweptDir> taken(std::move(found->second));
    dirs_.erase(found);
    return taken;
}

}  // namespace rerazuder::core
