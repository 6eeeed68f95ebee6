#pragma once

#include <stdexcept>
#include <string>

namespace rerazuder::platform {

// Thrown when an internal invariant fails. No layer below the Python binding
// catches it: the binding's entry guard turns it into a Python exception, so a
// broken invariant fails one call instead of ending the interpreter.
class InvariantFailure : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

[[noreturn]] inline void invariant_failed(const std::string& what) { throw InvariantFailure(what); }

}  // namespace rerazuder::platform
