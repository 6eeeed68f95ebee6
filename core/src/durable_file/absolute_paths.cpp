#include "core/src/durable_file/absolute_paths.h"

#include <filesystem>

#include <sys/stat.h>

namespace rerazuder::core {
namespace {

std::filesystem::path without_trailing_separators(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return std::filesystem::path(trimmed);
}

}  // namespace

std::string without_trailing_dots_and_separators(const std::string& path) {
    std::string trimmed = path;
    for (;;) {
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        if (trimmed.size() > 2 && trimmed.ends_with("/.")) {
            trimmed.resize(trimmed.size() - 2);
            continue;
        }
        return trimmed;
    }
}

std::string parent_or_dot(const std::string& path) {
    std::filesystem::path p = without_trailing_separators(path);
    if (!p.has_relative_path()) return ".";  // "/" or "": no parent
    std::string parent = p.parent_path().string();
    return parent.empty() ? "." : parent;
}

std::optional<std::string> last_name(const std::string& path) {
    std::filesystem::path p = without_trailing_separators(path);
    if (!p.has_relative_path()) return std::nullopt;
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace rerazuder::core
