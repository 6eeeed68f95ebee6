#pragma once

// The engine's random source for nonces, salts, data keys and staging names.

#include <cstdint>
#include <span>

#include "core/src/error.h"

namespace rerazuder::core {

// Fills `out` from the operating system's cryptographic generator; an empty
// buffer succeeds without asking it. Failure is EntropyUnavailable carrying
// the system's error text.
Result<void> fill_random(std::span<uint8_t> out);

}  // namespace rerazuder::core
