#include "core/src/database/core_statement_tables.h"

#include <utility>

#include "core/src/database/snapshot_pin.h"
#include "core/src/database/table_lookup.h"

namespace rerazuder::core {

namespace {

class GuardedTable final : public LockedTable {
public:
    GuardedTable(TableLockGuard guard, SnapshotStamp at) : guard_(std::move(guard)), at_(at) {}
    const TableEngine& table() const override { return guard_.table(); }
    SnapshotStamp snapshot_stamp() const override { return at_; }

private:
    TableLockGuard guard_;
    SnapshotStamp at_;
};

}  // namespace

Result<std::unique_ptr<LockedTable>> CoreStatementTables::lock_table(std::string_view name) {
    auto handle = table_handle(core_, name);
    if (!handle) return fail(std::move(handle.error()));
    TableLockGuard guard = core::lock_table(*handle);
    auto at = current_read_point(core_);
    if (!at) return fail(std::move(at.error()));
    return std::make_unique<GuardedTable>(std::move(guard), *at);
}

}  // namespace rerazuder::core
