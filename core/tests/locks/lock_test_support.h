#pragma once

// What the tests of waiting transaction locks share: a bounded poll of
// observable state and the outcome of a lock request as text.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/src/error.h"

namespace rerazuder::core::lock_test {

// Polls observable state until it holds; the generous bound only turns a
// hang into a failure.
inline bool eventually(const std::function<bool()>& condition) {
    using namespace std::chrono_literals;
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

// "granted", or the refusal's message.
inline std::string outcome_text(const Result<void>& result) {
    return result ? "granted" : result.error().message();
}

}  // namespace rerazuder::core::lock_test
