#pragma once

// The core's map of mounted tables, by table id. Its lock is held only to
// find, insert or remove handles, never while another lock is taken: a
// caller locks a table after the map lock is released.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "core/src/database/table_handle.h"

namespace rerazuder::core {

class MountedTables {
public:
    // Replaces any handle mounted earlier under `table_id`.
    void mount(std::uint64_t table_id, TableHandle handle);
    // False when nothing was mounted under `table_id`. Holders of the
    // handle keep reaching the state through their clones.
    bool unmount(std::uint64_t table_id);
    std::optional<TableHandle> find(std::uint64_t table_id) const;
    // The ids of every mounted table, ascending.
    std::vector<std::uint64_t> table_ids() const;
    // The mounted tables among `table_ids`, in the order given; ids not
    // mounted are left out.
    std::vector<MountedTable> collect(std::span<const std::uint64_t> table_ids) const;
    // Raised by every mount and unmount: a handle found at one value is the
    // one mounted while the value holds.
    std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

private:
    mutable std::shared_mutex mu_;
    std::map<std::uint64_t, TableHandle> tables_;
    std::atomic<std::uint64_t> changes_{0};
};

}  // namespace rerazuder::core
