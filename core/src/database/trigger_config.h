#pragma once

// How stored triggers run in this open database: kept in the core, each
// field read and written on its own without a lock.

#include <atomic>
#include <cstdint>

namespace rerazuder::core {

struct TriggerConfig {
    std::uint32_t max_depth = 32;
    std::uint32_t max_loop_iterations = 10000;
    bool recursive_triggers = false;

    friend bool operator==(const TriggerConfig&, const TriggerConfig&) = default;
};

class TriggerSettings {
public:
    TriggerConfig config() const {
        return TriggerConfig{max_depth_.load(), max_loop_iterations_.load(), recursive_triggers_.load()};
    }
    void set_recursive_triggers(bool recursive) { recursive_triggers_.store(recursive); }

private:
    std::atomic<std::uint32_t> max_depth_{TriggerConfig{}.max_depth};
    std::atomic<std::uint32_t> max_loop_iterations_{TriggerConfig{}.max_loop_iterations};
    std::atomic<bool> recursive_triggers_{TriggerConfig{}.recursive_triggers};
};

}  // namespace rerazuder::core
