#pragma once

// Golden texts kept as data files under the tests' data folders
// (core/tests/<folder>/data/<name>.golden), so that a changed golden shows
// as the diff of its file. A record written compactly and then indented is
// stored once where the indented form is the compact one laid out again:
// the line "indented: same" stands for it.

#include <string>
#include <string_view>

namespace rerazuder::core::goldens {

// The golden's path: `folder` under the core tests, its data folder, `name`.
std::string golden_path(std::string_view folder, std::string_view name);

// The stored form of a golden text (its derivable indented forms folded),
// and the text a stored form stands for.
std::string folded_golden(std::string_view text);
std::string unfolded_golden(std::string_view stored);

// `actual` against the golden file. With RERAZUDER_WRITE_GOLDENS set, the
// file is written from `actual` instead (capture, then review its diff).
void expect_golden_file(const std::string& actual, std::string_view folder, std::string_view name);

}  // namespace rerazuder::core::goldens
