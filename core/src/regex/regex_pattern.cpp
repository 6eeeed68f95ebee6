#include "core/src/regex/regex_pattern.h"

#include <re2/re2.h>

namespace rerazuder::core {

RegexPattern::RegexPattern(std::unique_ptr<re2::RE2> compiled) : compiled_(std::move(compiled)) {}
RegexPattern::RegexPattern(RegexPattern&&) noexcept = default;
RegexPattern& RegexPattern::operator=(RegexPattern&&) noexcept = default;
RegexPattern::~RegexPattern() = default;

Result<RegexPattern> RegexPattern::compile(std::string_view pattern, bool case_insensitive) {
    re2::RE2::Options options;
    options.set_case_sensitive(!case_insensitive);
    // Errors are returned to the caller, not printed.
    options.set_log_errors(false);
    auto compiled = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!compiled->ok()) return fail(Error::invalid_argument(compiled->error()));
    return RegexPattern(std::move(compiled));
}

bool RegexPattern::search(std::string_view text) const {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

}  // namespace rerazuder::core
