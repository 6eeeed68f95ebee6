#pragma once

// Random bytes from the operating system's CSPRNG: keys, salts, nonces, ids.

#include <cstdint>
#include <span>

#include "platform/src/expected.h"
#include "platform/src/io_error.h"

namespace rerazuder::platform {

// Fills all of `out`, or fails with the system's error.
tl::expected<void, IoError> fill_os_random(std::span<uint8_t> out);

}  // namespace rerazuder::platform
