#pragma once

#include <cstdint>
#include <string>

#include "core/src/memory_governor/memory_class.h"

namespace rerazuder::core {

struct MemoryGovernorError {
    enum class Kind : std::uint8_t { InvalidConfig, Exhausted, LowPriorityRejected };

    static MemoryGovernorError invalid_config(const char* reason) { return {Kind::InvalidConfig, reason, {}, 0, 0}; }
    static MemoryGovernorError exhausted(MemoryClass c, std::uint64_t requested, std::uint64_t available) {
        return {Kind::Exhausted, "", c, requested, available};
    }
    static MemoryGovernorError low_priority_rejected(MemoryClass c) {
        return {Kind::LowPriorityRejected, "", c, 0, 0};
    }

    Kind kind;
    const char* reason;  // InvalidConfig: a string literal
    MemoryClass memory_class;  // Exhausted, LowPriorityRejected
    std::uint64_t requested;  // Exhausted
    std::uint64_t available;  // Exhausted

    std::string display() const;
};

}  // namespace rerazuder::core
