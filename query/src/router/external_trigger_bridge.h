#pragma once

// Trigger steps aimed at external tables, applied inside a core commit that
// an SQL transaction below SERIALIZABLE drives: an insert appends one row,
// an update or delete by primary key rewrites every matching row, and the
// module turns the result into the table's new state, which the commit
// keeps. Failures are engine errors (cancellation as Cancelled or
// DeadlineExceeded), so the commit stops and nothing of it becomes durable.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/include/transaction.h"
#include "query/src/modules/entry_points.h"

namespace rerazuder::query::external {

class SqlExternalTriggerBridge final : public core::ExternalTriggerBridge {
public:
    explicit SqlExternalTriggerBridge(ModuleCall call) : call_(std::move(call)) {}

    // InvalidArgument "external trigger {update|delete} target {table} has
    // no primary key"; NotFound "external trigger {update|delete} target
    // {table} row not found" when no row's key matches.
    core::Result<core::ExternalTriggerOutcome> apply(const core::ExternalTableEntry& table, const std::string& state,
                                                     const core::ExternalTriggerWrite& write) const override;

    // The tables a step wrote, each once, in order: their providers are
    // rebuilt once the commit stands.
    std::vector<std::string> written_tables() const;

private:
    ModuleCall call_;
    mutable std::mutex mu_;
    mutable std::vector<std::string> written_;
};

}  // namespace rerazuder::query::external
