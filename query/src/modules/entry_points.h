#pragma once

// The statements' way into a table's module. Each entry point resolves the
// module by name (nothing is called for an unknown one), builds a context
// on the statement's query, and runs the query's checkpoint before and after
// the module call: a cancelled statement or a passed deadline is reported
// as such even when the module failed or succeeded meanwhile. Entry points
// that take rows in or hand rows out hold them to the row budgets. Nothing
// is kept between calls and nothing is written here.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/include/database.h"
#include "query/src/modules/external_entry.h"
#include "query/src/modules/module.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::external {

class ExternalModuleRegistry;

// What a statement hands the entry points: the session's modules and
// database, and the statement's query.
struct ModuleCall {
    std::shared_ptr<const ExternalModuleRegistry> registry;
    std::shared_ptr<core::Database> database;
    QueryControl& query;
};

struct InsertResult {
    std::string state;
    std::uint64_t count = 0;
    std::vector<ExternalRow> changed_rows;
};

QueryResult<std::vector<ModuleIndex>> list_external_table_indexes(const ModuleCall& call,
                                                                  const ExternalTableEntry& entry);
// The module's `rows`, then the row budgets with a checkpoint every 256 rows
// and one more after.
QueryResult<std::vector<ExternalRow>> external_table_rows(const ModuleCall& call, const ExternalTableEntry& entry);
// State above 64 MiB first; then the module's `decode` and the row budgets.
QueryResult<std::vector<ExternalRow>> apply_external_table_state(const ModuleCall& call,
                                                                 const ExternalTableEntry& entry,
                                                                 std::string_view state);
// The state, the change's rows and their estimate checked before the module
// is resolved; the module's `insert`; the new state checked again.
QueryResult<InsertResult> insert_into_external_table(const ModuleCall& call, const ExternalTableEntry& entry,
                                                     std::string state, ExternalTableChange change);
QueryResult<void> notify_external_table_drop(const ModuleCall& call, const ExternalTableEntry& entry);

// The module's result, unless the query's checkpoint fails: then that.
template <class T>
QueryResult<T> finish_module_call(QueryControl& query, QueryResult<T> result) {
    if (auto checked = query.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    return result;
}

}  // namespace rerazuder::query::external
