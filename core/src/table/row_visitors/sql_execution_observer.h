#pragma once

// The session's observer of statement execution, as the SQL layer hands it
// to the table engine's row visitors. Event codes are the SQL layer's own
// numbers; the visitors send `kInterruptCheckEvent` at every interruption
// check.

#include <cstdint>

namespace rerazuder::core {

inline constexpr uint8_t kInterruptCheckEvent = 5;

class SqlExecutionObserver {
public:
    virtual ~SqlExecutionObserver() = default;
    virtual void notify(uint8_t event_code) = 0;
};

}  // namespace rerazuder::core
