#pragma once

// _meta/generation: the database's open generation, exactly 8 bytes, an
// unsigned little-endian integer. Written at each open, recorded in backups.

#include <cstdint>
#include <optional>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

// Nothing when the file does not exist. Errors: Io; Other "invalid
// open-generation length: got {n}, expected 8".
Result<std::optional<std::uint64_t>> read_open_generation(const DurableDir& root);

// Creates _meta if needed and publishes the generation atomically.
Result<void> write_open_generation(const DurableDir& root, std::uint64_t generation);

}  // namespace rerazuder::core
