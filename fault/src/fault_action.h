#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace rerazuder::fault {

// What an armed point does when it fires.
struct FailAction {};  // the point returns a FaultError
struct PanicAction {};  // the process stops at once, as a crash would
struct SleepAction {
    std::chrono::nanoseconds duration;
};
struct CallbackAction {
    // Runs on the thread that reached the point, with no registry lock held.
    std::shared_ptr<const std::function<void(std::string_view point)>> callback;
};
struct BarrierAction {
    std::string barrier;  // signalled once per firing
};

using FaultAction = std::variant<FailAction, PanicAction, SleepAction, CallbackAction, BarrierAction>;

struct FaultSpec {
    // Absent: fires every time; present: firings left.
    std::optional<std::uint64_t> remaining;
    FaultAction action;
    // Times the armed point was reached while injection was enabled.
    std::uint64_t hits = 0;
};

}  // namespace rerazuder::fault
