#pragma once

// A statement's tables as the database core holds them: looked up by name
// among the mounted tables, locked, and read at the core's visible epoch
// taken while the lock is held (so no commit of the table is half applied).

#include <memory>
#include <string_view>

#include "core/src/database/database_core.h"
#include "core/src/table/row_visitors/statement_tables.h"

namespace rerazuder::core {

class CoreStatementTables final : public StatementTables {
public:
    explicit CoreStatementTables(const DatabaseCore& core) : core_(core) {}

    // The lookup's refusals (ForkedProcess, NotFound), then the read point's
    // refusal when the visible epoch has no recorded commit timestamp.
    Result<std::unique_ptr<LockedTable>> lock_table(std::string_view name) override;

private:
    const DatabaseCore& core_;
};

}  // namespace rerazuder::core
