#pragma once

// Lexical helpers for the absolute-path operations of the durable layer.

#include <optional>
#include <string>

namespace rerazuder::core {

// The directory holding `path`: "." when it has none or an empty one.
// Trailing separators are ignored ("/a/b/" is held by "/a").
std::string parent_or_dot(const std::string& path);

// The last name of `path`, or nothing when it has none ("/", "a/..", ".").
std::optional<std::string> last_name(const std::string& path);

// `path` without trailing separators and trailing "." components ("/a/b/./"
// is "/a/b"; "/" stays). Opening a path that ends in either would make the
// system follow a link in what reads as the last component.
std::string without_trailing_dots_and_separators(const std::string& path);

// What the system reports for `path`, following links.
bool is_directory(const std::string& path);
bool exists(const std::string& path);

}  // namespace rerazuder::core
