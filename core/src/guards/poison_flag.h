#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/error.h"

namespace rerazuder::core {

// Set when a durable step of the database failed (a log sync, or a step past
// the commit point); never cleared. The first cause is kept, so every later
// refusal says what failed rather than blaming an fsync for everything.
class PoisonFlag {
public:
    // Read by every write admission without taking a lock.
    bool is_set() const { return set_.load(std::memory_order_acquire); }

    // A sync of the log failed.
    void poison_by_fsync();
    // `cause` happened after the commit at `epoch` became durable.
    void poison_after_commit(std::uint64_t epoch, const Error& cause);

    // What a refused write returns: Other "database poisoned by fsync error",
    // or Other "database poisoned by post-commit failure at epoch {}: {};
    // reopen required" with the cause's text. Only meaningful once set.
    Error refusal() const;

    // Runs `listener` with the refusal once the flag is set: on the thread
    // that sets it, after the flag is set and with the flag's lock released;
    // at once when the flag is set already. Whoever waits for something a
    // poisoned database will never do is woken this way.
    void on_poison(std::function<void(const Error&)> listener);

private:
    void poison(std::string refusal_text);

    std::atomic<bool> set_{false};
    mutable std::mutex mu_;
    std::string refusal_text_;
    std::vector<std::function<void(const Error&)>> listeners_;
};

}  // namespace rerazuder::core
