#pragma once

// A compiled pattern that an expression node builds on first use and then
// shares. Threads that arrive while it is being built wait for that one
// build; later threads read it without locking. A build that throws leaves
// it empty, so the next use builds again.
//
// Copies start empty, since a copy may be given another pattern before it is
// used; moves carry the built pattern along. Equality ignores it.

#include <atomic>
#include <functional>

#include "core/src/regex/regex_pattern.h"

namespace rerazuder::core {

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
