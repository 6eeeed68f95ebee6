#include "core/src/database/flush_state.h"

#include "core/src/memtable/memtable.h"
#include "core/src/table/mutable_run.h"

namespace rerazuder::core {

bool all_tables_flushed(std::span<const MountedTable> tables) {
    for (const MountedTable& entry : tables) {
        const TableLockGuard guard = lock_table(entry.handle);
        const TableEngine& table = guard.table();
        if (memtable_len(table.memory().memtable) != 0 || mutable_run_len(table.memory().mutable_run) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace rerazuder::core
