#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "fault/src/fault_action.h"

namespace rerazuder::fault {

// A barrier that fault points signal; test code waits on its arrival count.
struct FaultBarrier {
    std::mutex mu;
    std::uint64_t arrivals = 0;
    std::condition_variable arrived;
};

// The process-wide registry behind fault_point. Its two mutexes are never
// held together, and no action runs under either of them.
// Whether injection is on is fault_point.h's injection_enabled.
struct FaultRegistry {
    std::mutex points_mu;
    std::unordered_map<std::string, FaultSpec> points;

    std::mutex barriers_mu;
    std::unordered_map<std::string, std::shared_ptr<FaultBarrier>> barriers;

    // Created on first use, lives until the process ends.
    static FaultRegistry& instance();

    // The barrier of that name, created with no arrivals if new.
    std::shared_ptr<FaultBarrier> barrier(const std::string& name);
};

}  // namespace rerazuder::fault
