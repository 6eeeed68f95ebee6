#pragma once

// The selections of stored triggers that a commit and a row event consider.
// Each keeps the input's order and returns full copies. The trigger executor
// takes the row-event triggers of the catalog first, then splits that result
// into before and after triggers; the commit path takes the enabled ones.

#include <vector>

#include "core/src/catalog/routine_entries.h"

namespace rerazuder::core {

std::vector<StoredTrigger> collect_enabled_triggers(const std::vector<TriggerEntry>& triggers);

// Enabled, not INSTEAD OF, and aimed at a table (not a view).
std::vector<StoredTrigger> collect_row_event_triggers(const std::vector<TriggerEntry>& triggers);

// These two look at the timing alone: enabling and the target were the first
// selection's concern.
std::vector<StoredTrigger> collect_before_triggers(const std::vector<StoredTrigger>& triggers);
std::vector<StoredTrigger> collect_after_triggers(const std::vector<StoredTrigger>& triggers);

}  // namespace rerazuder::core
