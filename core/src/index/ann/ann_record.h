#pragma once

#include <cstdint>

namespace rerazuder::core::index {

// The kind of an ANN index's records in the global index file: its
// checkpoint bytes (ann/checkpoint.h).
inline constexpr uint8_t kAnnRecordKind = 5;

}  // namespace rerazuder::core::index
