#pragma once

// A compiled regular expression (RE2 syntax, UTF-8). Every pattern the engine
// accepts is checked and later compiled through this one facility, so a
// pattern that passed the check always compiles the same way.

#include <atomic>
#include <functional>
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

// A compiled pattern that an expression node builds on first use and then
// shares. Threads that arrive while it is being built wait for that one
// build; later threads read it without locking. A build that throws leaves
// it empty, so the next use builds again.
//
// Copies start empty, since a copy may be given another pattern before it is
// used; moves carry the built pattern along. Equality ignores it.

class RegexOnce {
public:
    RegexOnce() noexcept = default;
    RegexOnce(const RegexOnce&) noexcept {}
    RegexOnce(RegexOnce&& other) noexcept;
    RegexOnce& operator=(const RegexOnce& other) noexcept;
    RegexOnce& operator=(RegexOnce&& other) noexcept;
    ~RegexOnce();

    friend bool operator==(const RegexOnce&, const RegexOnce&) noexcept { return true; }

    // Null until built.
    const RegexPattern* get() const noexcept;

    template <class Build>
    const RegexPattern& get_or_build(Build&& build) const {
        if (const RegexPattern* built = get()) return *built;
        return build_once(std::function<RegexPattern()>(std::forward<Build>(build)));
    }

private:
    struct Slot;

    const RegexPattern& build_once(const std::function<RegexPattern()>& build) const;
    void reset() noexcept;

    // Allocated on first build, so nodes that are never evaluated carry only
    // a null pointer.
    mutable std::atomic<Slot*> slot_{nullptr};
};

}  // namespace rerazuder::core
