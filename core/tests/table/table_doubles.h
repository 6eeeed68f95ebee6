#pragma once

// Test doubles of the table engine's services: an index maintenance that
// counts its calls and a global-index check that accepts every file.

#include <atomic>
#include <optional>
#include <string>

#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_recovery.h"

namespace rerazuder::core::testing {

class AcceptingGlobalIndexCheck final : public GlobalIndexCheck {
public:
    Result<void> check_readable(const DurableDir&, uint64_t, const Schema&, std::optional<KeyView>,
                                const DurableDir*) const override {
        return {};
    }
};

// Atomic: tables committing from several threads may share one.
class CountingMaintenance final : public TableIndexMaintenance {
public:
    Result<void> rebuild_table_indexes(TableEngine&) const override {
        ++rebuilds;
        return {};
    }
    void publish_global_index(TableEngine&) const override { ++publications; }
    mutable std::atomic<int> rebuilds = 0;
    mutable std::atomic<int> publications = 0;
};

}  // namespace rerazuder::core::testing
