#pragma once

// Of the failures met by tasks that check items side by side, the one at the
// lowest index: what the same check run in order would have returned.

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "core/src/error.h"

namespace rerazuder::core {

class FirstFailure {
public:
    // `end`: one past the last index a task may note.
    explicit FirstFailure(std::size_t end) : failed_at_(end) {}

    // Keeps `error` if no failure at a lower index was noted.
    void note(std::size_t index, Error error) {
        const std::lock_guard lock(mutex_);
        if (index < failed_at_) {
            failed_at_ = index;
            failure_ = std::move(error);
        }
    }

    // Once the tasks are done: the failure kept, if any.
    [[nodiscard]] std::optional<Error> take() { return std::exchange(failure_, std::nullopt); }

private:
    std::mutex mutex_;
    std::size_t failed_at_;
    std::optional<Error> failure_;
};

}  // namespace rerazuder::core
