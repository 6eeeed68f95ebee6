#include "core/src/lease/canonical_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace rerazuder::core {

using platform::IoError;
using platform::IoErrorKind;

namespace {

std::string joined(const std::vector<std::string>& names, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) path += "/" + names[i];
    return path.empty() ? "/" : path;
}

tl::expected<std::string, IoError> current_directory() {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return tl::make_unexpected(IoError::from_errno(errno));
    return std::string(cwd.get());
}

tl::expected<CanonicalRoot, IoError> resolve_missing_root(const std::string& root_path,
                                                     const IoError& resolve_error) {
    std::string absolute = root_path;
    if (absolute.empty() || absolute.front() != '/') {
        auto cwd = current_directory();
        if (!cwd) return tl::make_unexpected(cwd.error());
        absolute = *cwd + "/" + absolute;
    }
    const std::vector<std::string> names = path_components(absolute);
    const auto no_ancestor = [&] {
        return tl::make_unexpected(IoError::with_kind(
            IoErrorKind::NotFound, fmt::format("no existing ancestor for database root {}", root_path)));
    };
    // Walk up while the path cannot be inspected. A ".." names no directory
    // of its own, so the walk cannot go past it.
    std::size_t existing = names.size();
    for (;;) {
        struct stat st {};
        if (::stat(joined(names, existing).c_str(), &st) == 0) break;
        if (existing == 0 || names[existing - 1] == "..") return no_ancestor();
        --existing;
    }
    // The whole path is there but could not be resolved (no permission, an
    // empty path): it is no missing root, and the system's error stands.
    if (existing == names.size()) return tl::make_unexpected(resolve_error);
    auto ancestor = canonical_path(joined(names, existing));
    if (!ancestor) return tl::make_unexpected(ancestor.error());
    std::string root = *ancestor;
    for (std::size_t i = existing; i < names.size(); ++i) {
        if (root.back() != '/') root += '/';
        root += names[i];
    }
    return CanonicalRoot{std::move(root), std::move(*ancestor)};
}

}  // namespace

std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(start, end - start);
        if (!name.empty() && name != ".") names.emplace_back(name);
        start = end + 1;
    }
    return names;
}

tl::expected<std::string, IoError> canonical_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return tl::make_unexpected(IoError::from_errno(errno));
    return std::string(resolved.get());
}

tl::expected<CanonicalRoot, IoError> canonical_root_of(std::string canonical) {
    const std::size_t slash = canonical.rfind('/');
    if (canonical == "/" || slash == std::string::npos) {
        return tl::make_unexpected(IoError::with_kind(IoErrorKind::InvalidInput,
                                                      "database root must have a parent directory"));
    }
    std::string parent = slash == 0 ? std::string("/") : canonical.substr(0, slash);
    return CanonicalRoot{std::move(canonical), std::move(parent)};
}

tl::expected<CanonicalRoot, IoError> resolve_canonical_root(const std::string& root_path) {
    auto canonical = canonical_path(root_path);
    if (!canonical) return resolve_missing_root(root_path, canonical.error());
    return canonical_root_of(std::move(*canonical));
}

}  // namespace rerazuder::core
