#pragma once

// The database's epoch pins and history-retention window as the index
// rebuild asks for them.

#include <memory>

#include "core/src/database/epoch_pins.h"
#include "core/src/table/table_indexes.h"

namespace rerazuder::core {

std::shared_ptr<const HeldEpochs> held_epochs_of(std::shared_ptr<const EpochPins> pins);

}  // namespace rerazuder::core
