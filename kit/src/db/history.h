#pragma once

// The commit history of a kit database: the visible epoch, the retained
// window, and a table's rows as they were at an older epoch.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kit-core/include/errors.h"
#include "kit/src/txn/staged_write.h"

namespace rerazuder::kit {

class KitDatabase;

[[nodiscard]] KitResult<uint64_t> snapshot_epoch(const KitDatabase& db);
uint64_t earliest_retained_epoch(const KitDatabase& db);
uint64_t history_retention_epochs(const KitDatabase& db);
// Durable: survives reopening.
[[nodiscard]] KitResult<void> set_history_retention_epochs(const KitDatabase& db, uint64_t epochs);

// Every row visible at `epoch`, ascending by row id, through the read
// gates; an epoch above the visible one is refused.
[[nodiscard]] KitResult<std::vector<KitRow>> rows_at_epoch(const KitDatabase& db, std::string_view table,
                                                          uint64_t epoch);

}  // namespace rerazuder::kit
