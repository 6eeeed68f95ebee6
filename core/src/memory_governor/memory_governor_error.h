#pragma once

#include <cstdint>
#include <string>

#include "core/src/kinded_error.h"
#include "core/src/memory_governor/memory_class.h"

namespace rerazuder::core {

enum class MemoryGovernorErrorKind : std::uint8_t { InvalidConfig, Exhausted, LowPriorityRejected };

// What one kind of MemoryGovernorError carries; each factory names its own.
struct MemoryGovernorErrorFields {
    const char* reason = "";  // InvalidConfig: a string literal
    MemoryClass memory_class{};  // Exhausted, LowPriorityRejected
    std::uint64_t requested = 0;  // Exhausted
    std::uint64_t available = 0;  // Exhausted
};

class MemoryGovernorError : public KindedError<MemoryGovernorErrorKind, MemoryGovernorErrorFields> {
public:
    using Kind = MemoryGovernorErrorKind;

    static MemoryGovernorError invalid_config(const char* reason) { return {Kind::InvalidConfig, {.reason = reason}}; }
    static MemoryGovernorError exhausted(MemoryClass c, std::uint64_t requested, std::uint64_t available) {
        return {Kind::Exhausted, {.memory_class = c, .requested = requested, .available = available}};
    }
    static MemoryGovernorError low_priority_rejected(MemoryClass c) {
        return {Kind::LowPriorityRejected, {.memory_class = c}};
    }

    const char* reason() const { return f_.reason; }
    MemoryClass memory_class() const { return f_.memory_class; }
    std::uint64_t requested() const { return f_.requested; }
    std::uint64_t available() const { return f_.available; }

    std::string display() const;

private:
    using KindedError::KindedError;
};

}  // namespace rerazuder::core
