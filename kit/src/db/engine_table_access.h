#pragma once

// One engine table under its lock for the length of one engine step, and
// the index maintenance services the engine's conditioned reads load
// indexes with; for the kit operations that call the table engine
// directly.

#include <string_view>
#include <utility>

#include "core/src/database/database.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/table/run_range_indexes.h"
#include "kit-core/src/kit_error.h"

namespace rerazuder::kit {

template <class Step>
auto with_engine_table(const core::Database& engine, std::string_view table, Step&& step)
    -> decltype(step(std::declval<core::TableLockGuard&>())) {
    auto handle = core::table_handle(engine, table);
    if (!handle) return kit_fail(kit_error_from_core_error(handle.error()));
    core::TableLockGuard guard = core::lock_table(*handle);
    return step(guard);
}

inline const core::TableIndexMaintenance& engine_index_maintenance(const core::DatabaseCore& core) {
    const auto& services = core.table_commit_services();
    if (services && services->indexes) return *services->indexes;
    return *core::unavailable_index_maintenance();
}

}  // namespace rerazuder::kit
