#pragma once

// A compiled regular expression (RE2 syntax, UTF-8). Every pattern the engine
// accepts is checked and later compiled through this one facility, so a
// pattern that passed the check always compiles the same way.

#include <memory>
#include <string_view>

#include "core/src/error.h"

namespace re2 {
class RE2;
}

namespace rerazuder::core {

class RegexPattern {
public:
    // An InvalidArgument error whose text is the regular-expression engine's
    // own when the pattern does not compile.
    static Result<RegexPattern> compile(std::string_view pattern, bool case_insensitive);

    RegexPattern(RegexPattern&&) noexcept;
    RegexPattern& operator=(RegexPattern&&) noexcept;
    ~RegexPattern();

    // A match anywhere in the UTF-8 `text`; only anchors written in the
    // pattern tie it to the start or end. "$" and "^" match only at the end
    // and start of the whole text.
    bool search(std::string_view text) const;

private:
    explicit RegexPattern(std::unique_ptr<re2::RE2> compiled);

    std::unique_ptr<re2::RE2> compiled_;
};

}  // namespace rerazuder::core
