#include "core/src/durable_file/durable_relative_path.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/durable_file/reading.h"

namespace rerazuder::core {
namespace {

using platform::IoError;
using platform::IoErrorKind;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

IoError invalid_path(std::string_view rel) {
    return IoError::with_kind(IoErrorKind::InvalidInput,
                              fmt::format("invalid durable relative path {}", rel));
}

}  // namespace

DurableResult<std::vector<std::string>> parse_durable_relative_path(std::string_view rel) {
    if (rel.empty()) {
        return tl::unexpected(IoError::with_kind(IoErrorKind::InvalidInput,
                                                 "durable relative path must not be empty"));
    }
    // A root, a drive ("C:", "C:\", UNC and verbatim prefixes all start with
    // one of these) or a NUL, which the system would take as the end of the
    // name, can never be part of a path that stays under its root.
    if (is_separator(rel.front()) || (rel.size() >= 2 && is_ascii_letter(rel[0]) && rel[1] == ':') ||
        rel.find('\0') != std::string_view::npos) {
        return tl::unexpected(invalid_path(rel));
    }

    std::vector<std::string> names;
    bool first = true;
    std::size_t pos = 0;
    while (pos < rel.size()) {
        std::size_t end = pos;
        while (end < rel.size() && !is_separator(rel[end])) ++end;
        std::string_view component = rel.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty()) continue;
        if (component == ".") {
            if (first) return tl::unexpected(invalid_path(rel));
            continue;
        }
        if (component == "..") return tl::unexpected(invalid_path(rel));
        first = false;
        names.emplace_back(component);
    }
    if (names.empty()) {
        return tl::unexpected(IoError::with_kind(IoErrorKind::InvalidInput,
                                                 "durable relative path must not be empty"));
    }
    return names;
}

DurableResult<DurableParentSplit> split_durable_parent(std::string_view rel) {
    auto names = parse_durable_relative_path(rel);
    if (!names) return tl::unexpected(names.error());
    DurableParentSplit split;
    split.name = std::move(names->back());
    names->pop_back();
    split.parent = fmt::format("{}", fmt::join(*names, "/"));
    return split;
}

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
