#pragma once

// The one update step of a table's reservoir sample (Algorithm R over a
// SplitMix64 generator): every offered row id ends up in the sample with the
// same probability.

#include <cstdint>

#include "core/src/table/table_engine.h"

namespace rerazuder::core {

void offer_row_id(ReservoirSample& sample, uint64_t row_id);

}  // namespace rerazuder::core
