/*
 * Runs each statement operation on an external table through one sequence: resolve the module,
 * build its context, check the query, call the module, check the query again. begin_call covers
 * the steps before the call and finish_module_call the check after it; results made of rows then
 * pass through budgeted. Size checks on incoming state and rows come before begin_call, so an
 * oversized request never reaches the module. The Frame lives until its entry point returns, which
 * keeps module, scope and context valid throughout the call.
 */
#include "query/src/modules/entry_points.h"

#include "query/src/modules/external_rows.h"
#include "query/src/modules/module_registry.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::external {

namespace {

// A resolved module and the context of one call on the statement's query.
struct Frame {
    std::shared_ptr<const ExternalModule> module;
    core::CancellationScope scope;
    // Holds a pointer to `scope` above, so it is filled in only once the Frame has its final
    // address.
    ModuleContext context;
};

QueryResult<std::unique_ptr<Frame>> begin_call(const ModuleCall& call, const ExternalTableEntry& entry) {
    auto module = call.registry->resolve_module(entry.module);
    if (!module) return fail(std::move(module.error()));
    // Allocated on the heap so that &frame->scope stays the same address when the unique_ptr is
    // handed to the caller. A Frame moved by value would leave the context pointing at the scope
    // of the old object.
    auto frame = std::make_unique<Frame>(Frame{std::move(*module), call.query.scope(), {}});
    frame->context = ModuleContext{call.database, &frame->scope, call.query.query_id()};
    if (auto checked = call.query.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    return frame;
}

// A failed result is passed on as it is, without a budget check or another checkpoint. Rows over
// budget are dropped whole, never cut down to fit.
QueryResult<std::vector<ExternalRow>> budgeted(QueryControl& query, QueryResult<std::vector<ExternalRow>> rows) {
    if (!rows) return rows;
    if (auto within = check_external_row_budget(*rows, &query); !within) return fail(std::move(within.error()));
    if (auto checked = query.query_checkpoint(); !checked) return fail(std::move(checked.error()));
    return rows;
}

}  // namespace

QueryResult<std::vector<ModuleIndex>> list_external_table_indexes(const ModuleCall& call,
                                                                  const ExternalTableEntry& entry) {
    auto frame = begin_call(call, entry);
    if (!frame) return fail(std::move(frame.error()));
    // The module call is an argument, so it has already finished when finish_module_call runs its
    // checkpoint.
    return finish_module_call(call.query, (*frame)->module->indexes((*frame)->context, entry));
}

QueryResult<std::vector<ExternalRow>> external_table_rows(const ModuleCall& call, const ExternalTableEntry& entry) {
    auto frame = begin_call(call, entry);
    if (!frame) return fail(std::move(frame.error()));
    return budgeted(call.query, finish_module_call(call.query, (*frame)->module->rows((*frame)->context, entry)));
}

QueryResult<std::vector<ExternalRow>> apply_external_table_state(const ModuleCall& call,
                                                                 const ExternalTableEntry& entry,
                                                                 std::string_view state) {
    if (auto within = check_state_bytes(state.size()); !within) return fail(std::move(within.error()));
    auto frame = begin_call(call, entry);
    if (!frame) return fail(std::move(frame.error()));
    return budgeted(call.query, finish_module_call(call.query, (*frame)->module->decode((*frame)->context, state)));
}

QueryResult<InsertResult> insert_into_external_table(const ModuleCall& call, const ExternalTableEntry& entry,
                                                     std::string state, ExternalTableChange change) {
    if (auto within = check_state_bytes(state.size()); !within) return fail(std::move(within.error()));
    // Exactly kExternalRowsLimit rows pass; one more is refused here, before the rows are checked
    // against their budget.
    if (change.rows.size() > kExternalRowsLimit) {
        return fail(external_budget_error("external table rows", change.rows.size(), kExternalRowsLimit));
    }
    if (auto within = check_external_row_budget(change.rows, nullptr); !within) return fail(std::move(within.error()));
    auto frame = begin_call(call, entry);
    if (!frame) return fail(std::move(frame.error()));
    // The module gets the current state in the holder, and whatever it leaves in `bytes` is
    // returned as the new state. An insert that does not touch it hands back the old one.
    ExternalStateHolder holder{std::move(state), {}};
    auto count = finish_module_call(call.query,
                                    (*frame)->module->insert((*frame)->context, entry, std::move(change), holder));
    if (!count) return fail(std::move(count.error()));
    if (auto within = check_state_bytes(holder.bytes.size()); !within) return fail(std::move(within.error()));
    return InsertResult{std::move(holder.bytes), *count, std::move(holder.changed_rows)};
}

QueryResult<void> notify_external_table_drop(const ModuleCall& call, const ExternalTableEntry& entry) {
    auto frame = begin_call(call, entry);
    if (!frame) return fail(std::move(frame.error()));
    return finish_module_call(call.query, (*frame)->module->on_drop((*frame)->context, entry));
}

}  // namespace rerazuder::query::external
