#pragma once

// The INSTEAD OF triggers that carry out a write through a session view:
// which stored triggers are selected for the view, the event and the
// columns an UPDATE assigns, and one trigger's program run on one view row,
// its steps staged as Put and Delete operations on engine tables.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/include/database/catalog_access.h"
#include "core/include/database/database.h"
#include "core/include/routines/procedure_execution.h"
#include "core/include/routines/stored_trigger.h"
#include "core/include/routines/trigger_evaluation.h"
#include "query/src/records/query_error.h"
#include "query/src/router/sql_write_completion.h"
#include "query/src/session/query_registry.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query {

// Enabled, INSTEAD OF, the event, on a view of exactly this name, and for an
// UPDATE with an UPDATE OF list one of its names naming a column of the
// trigger's own view columns whose id is written.
bool instead_of_trigger_applies(const core::StoredTrigger& trigger, const std::string& view, core::TriggerEvent event,
                                const std::optional<std::vector<std::uint16_t>>& written);

// The catalog's triggers that apply, in catalog order.
std::vector<core::StoredTrigger> view_instead_of_triggers(const core::Database& database, const std::string& view,
                                                          core::TriggerEvent event,
                                                          const std::optional<std::vector<std::uint16_t>>& written);

// The rows one trigger run sees.
struct TriggerRowContext {
    std::optional<core::TriggerRow> old_row;
    std::optional<core::TriggerRow> new_row;
    core::TriggerEvent event = core::TriggerEvent::Insert;
};

QueryResult<core::Value> resolve_trigger_row_column(const core::TriggerValue& value, const TriggerRowContext& rows);

// One assignment of a trigger step's row: its column id and the value its
// source resolves to; the resolver's error unchanged.
QueryResult<std::pair<std::uint16_t, core::Value>> evaluate_assignment(const core::TriggerCell& cell,
                                                                        const TriggerRowContext& rows);

// One trigger on one row, its operations appended to `staging`. True when a
// RAISE(IGNORE) ended the row: the row's remaining triggers do not run.
QueryResult<bool> run_instead_of_trigger(SqlSession& session, const core::Database& database,
                                         const core::StoredTrigger& trigger, const TriggerRowContext& rows,
                                         StatementOps& staging, const RegisteredQuery& query);

// Every trigger in order for one row, a RAISE(IGNORE) ending the row.
QueryResult<void> run_instead_of_triggers(SqlSession& session, const core::Database& database,
                                          const std::vector<core::StoredTrigger>& triggers,
                                          const TriggerRowContext& rows, StatementOps& staging,
                                          const RegisteredQuery& query);

}  // namespace rerazuder::query
