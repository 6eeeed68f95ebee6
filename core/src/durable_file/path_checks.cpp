#include "core/src/durable_file/path_checks.h"

#include <filesystem>

#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/include/files.h"

namespace rerazuder::core {

using platform::fs::FileKind;

Error refuse_reparse_point(const std::string& path) {
    return Error::invalid_argument(fmt::format("refuses reparse point {}", path));
}

Error refuse_non_directory(const std::string& path) {
    return Error::invalid_argument(fmt::format("refuses non-directory {}", path));
}

Error refuse_non_regular_file(const std::string& path) {
    return Error::invalid_argument(fmt::format("refuses non-regular file {}", path));
}

platform::IoError invalid_input_io_error(const Error& error) {
    return platform::IoError::with_kind(platform::IoErrorKind::InvalidInput, error.message());
}

Result<void> ensure_real_directory(int fd, const std::string& path) {
    auto status = platform::fs::status_of(fd);
    if (!status) return fail(Error::io(status.error()));
    if (status->kind == FileKind::Symlink) return fail(refuse_reparse_point(path));
    if (status->kind != FileKind::Directory) return fail(refuse_non_directory(path));
    return {};
}

Result<platform::fs::FileStatus> ensure_regular_file(int fd, const std::string& path) {
    auto status = platform::fs::status_of(fd);
    if (!status) return fail(Error::io(status.error()));
    if (status->kind == FileKind::Symlink) return fail(refuse_reparse_point(path));
    if (status->kind != FileKind::Regular) return fail(refuse_non_regular_file(path));
    return *status;
}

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

std::string join_path(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    // Sized once: an open joins a few paths per table, each longer than a
    // string holds in place.
    const bool slash = dir.back() != '/';
    std::string joined;
    joined.reserve(dir.size() + (slash ? 1 : 0) + name.size());
    joined.append(dir);
    if (slash) joined.push_back('/');
    joined.append(name);
    return joined;
}

}  // namespace rerazuder::core
