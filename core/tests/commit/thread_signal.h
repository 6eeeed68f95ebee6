#pragma once

// A one-shot signal between two test threads. A wait gives up after a
// generous time, so that a broken ordering fails the test instead of hanging.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace rerazuder::core::testing {

class Signal {
public:
    void raise() {
        std::lock_guard held(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    // Whether it was raised within two minutes.
    bool wait() {
        std::unique_lock held(mutex_);
        return changed_.wait_for(held, std::chrono::minutes(2), [&] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

}  // namespace rerazuder::core::testing
