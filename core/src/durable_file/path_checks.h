#pragma once

// Checks of paths: the refusals of links and wrong kinds, and the lexical
// helpers of the absolute-path operations. The refusals are engine errors;
// the path operations carry them inside an IoError of kind InvalidInput whose
// text is the engine error's message ("invalid argument: refuses reparse
// point /x").

#include <optional>
#include <string>
#include <string_view>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

// The refusal texts, in one place.
Error refuse_reparse_point(const std::string& path);
Error refuse_non_directory(const std::string& path);
Error refuse_non_regular_file(const std::string& path);

platform::IoError invalid_input_io_error(const Error& error);

// "refuses reparse point {path}" for a link, "refuses non-directory {path}"
// for anything but a directory; Io when the status cannot be read.
Result<void> ensure_real_directory(int fd, const std::string& path);
// "refuses reparse point {path}" for a link, "refuses non-regular file {path}"
// for a directory or any other non-regular object. The status it checked,
// for a reader that sizes its read of the file by it.
Result<platform::fs::FileStatus> ensure_regular_file(int fd, const std::string& path);

// The directory holding `path`: "." when it has none or an empty one.
// Trailing separators are ignored ("/a/b/" is held by "/a").
std::string parent_or_dot(const std::string& path);

// The last name of `path`, or nothing when it has none ("/", "a/..", ".").
std::optional<std::string> last_name(const std::string& path);

// `path` without trailing separators and trailing "." components ("/a/b/./"
// is "/a/b"; "/" stays). Opening a path that ends in either would make the
// system follow a link in what reads as the last component.
std::string without_trailing_dots_and_separators(const std::string& path);

// Joins a directory path and a name with one "/".
std::string join_path(std::string_view dir, std::string_view name);

// What the system reports for `path`, following links.
bool is_directory(const std::string& path);
bool exists(const std::string& path);

}  // namespace rerazuder::core
