#pragma once

#include <string>

namespace rerazuder::fault {

// An armed fault point made its step fail.
struct FaultError {
    std::string point;

    // "injected fault at `wal.append.before`"
    std::string display() const;
};

}  // namespace rerazuder::fault
