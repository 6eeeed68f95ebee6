// The queries of a kit transaction: selects, aggregates and joins run by the
// kit's evaluator over the transaction's own rows, so everything they see
// includes the transaction's staged writes.

#include <algorithm>

#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/query/join_execution.h"
#include "kit/src/txn/transaction_row_source.h"
#include "kit/src/txn/kit_transaction.h"
#include "kit/src/txn/transaction_queries_fast_path.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// The context holds bare pointers to the source and the schema, so both must outlive the query.
// The transaction's methods meet this by keeping the source as a local of the function that runs
// the evaluator.
QueryContext context_of(const TransactionRowSource& source, const KitDatabase& db) {
    QueryContext context;
    context.source = &source;
    context.schema = &db.schema();
    return context;
}

}  // namespace

KitResult<std::vector<KitRow>> TransactionRowSource::rows(std::string_view table,
                                                          const std::vector<core::QueryCondition>& conditions) const {
    // Without conditions the whole table is read. With conditions rows_where lets the engine
    // narrow the rows where it can, and both ways give what the caller may see.
    if (conditions.empty()) return txn_.table_rows(table);
    return txn_.rows_where(table, conditions);
}

KitResult<bool> TransactionRowSource::visit_narrow_rows(std::string_view table, const std::vector<std::string>& columns,
                                                        const NarrowRowVisitor& visit) const {
    return txn_.visit_narrow_rows(table, columns, visit);
}

KitResult<bool> TransactionRowSource::visit_column_rows(std::string_view table, const std::vector<std::string>& columns,
                                                       const std::vector<core::QueryCondition>& conditions,
                                                       const std::vector<core::TextCellEquals>& leave_out,
                                                       const ColumnRowsVisitor& visit) const {
    return txn_.visit_column_rows(table, columns, conditions, leave_out, visit);
}

// Engine conditions test stored cells, while masks are applied afterwards to the rows read. On a
// masked table a condition could therefore pick rows by a value the caller is not shown, so one
// mask on the table is enough to answer false.
bool TransactionRowSource::takes_conditions(std::string_view table) const {
    bool masked = false;
    txn_.db().engine()->core().catalog().read([&](const core::Catalog& catalog) {
        const auto& masks = catalog.security.masks;
        masked = std::any_of(masks.begin(), masks.end(), [&](const core::ColumnMask& mask) { return mask.table == table; });
    });
    return !masked;
}

EngineIndexes TransactionRowSource::engine_indexes(const Table& table) const {
    return EngineIndexes::held_by(txn_.db(), table);
}

// An overlay can exist with nothing written in it, so both a missing and an unwritten overlay
// answer false.
bool KitTransaction::has_staged_writes_for(std::string_view table) const {
    const TableOverlay* staged = overlay(table);
    return staged != nullptr && staged->written();
}

KitResult<std::vector<KitRow>> KitTransaction::select(const Select& query) const {
    const TransactionRowSource source(*this);
    auto rows = execute_select(context_of(source, *db_), query);
    if (!rows) return rows;
    return project_columns(query, std::move(*rows));
}

// False means visit was not called here and the caller has to take another road, such as select.
KitResult<bool> KitTransaction::visit_selected(const Select& query, const SelectedRowsVisitor& visit) const {
    // A Column list narrows the rows select gives.
    if (!query.columns.empty()) return false;
    const TransactionRowSource source(*this);
    return visit_selected_by_columns(context_of(source, *db_), query, visit);
}

KitResult<std::vector<KitRow>> KitTransaction::select_keeping_row_ids(const Select& query) const {
    const TransactionRowSource source(*this);
    QueryContext context = context_of(source, *db_);
    // The flag has to be set before execute_select receives the context; apart from it this is the
    // same run as select.
    context.keeps_row_ids = true;
    auto rows = execute_select(context, query);
    if (!rows) return rows;
    return project_columns(query, std::move(*rows));
}

KitResult<std::vector<KitRow>> KitTransaction::select_projected(const Select& query) const {
    const TransactionRowSource source(*this);
    auto rows = execute_select(context_of(source, *db_), query);
    if (!rows) return rows;
    return project_distinct(query, std::move(*rows));
}

KitResult<std::vector<KitRow>> KitTransaction::select_with_ctes(const std::vector<NamedSelect>& ctes,
                                                                const Select& main, bool distinct) const {
    const TransactionRowSource source(*this);
    QueryContext context = context_of(source, *db_);
    // The selects run in list order and each one's rows join the context before the next starts,
    // so a later select can read an earlier one by name. If two share a name, the later rows
    // replace the earlier.
    for (const NamedSelect& cte : ctes) {
        auto rows = execute_select(context, cte.select);
        if (!rows) return rows;
        context.named_rows.insert_or_assign(cte.name, std::move(*rows));
    }
    auto rows = execute_select(context, main);
    if (!rows) return rows;
    return distinct ? project_distinct(main, std::move(*rows)) : project_columns(main, std::move(*rows));
}

KitResult<std::vector<json::JsonObject>> KitTransaction::aggregate(const AggregateQuery& query) const {
    // The engine's answer lacks staged rows: with 10 committed rows and 2 staged inserts it would
    // count 10 where the evaluator counts 12. A table with staged writes therefore goes straight
    // to the evaluator.
    if (!has_staged_writes_for(query.table)) {
        // The engine's answer is shown to the caller as the evaluator's is:
        // it needs the same select grant.
        if (const Table* table = find_table(query.table)) {
            if (auto granted = authorize_table_read(*db_->engine(), *table); !granted) {
                return kit_fail(std::move(granted.error()));
            }
        }
        auto at = core::staging_read_point(*engine_txn_);
        if (!at) return kit_fail(kit_error_from_core_error(at.error()));
        auto direct = engine_fast_aggregate(*db_, *at, query);
        // The two layers mean different things: a failed result ends the aggregate, while an empty
        // optional inside a good result falls through to the evaluator below.
        if (!direct) return kit_fail(std::move(direct.error()));
        if (*direct) {
            // Without grouping there is exactly one output row, so the engine's object becomes a
            // list of one.
            std::vector<json::JsonObject> out;
            out.push_back(std::move(**direct));
            return out;
        }
    }
    const TransactionRowSource source(*this);
    return execute_aggregate(context_of(source, *db_), query);
}

KitResult<std::vector<json::JsonObject>> KitTransaction::join(const JoinQuery& query) const {
    // A join has no direct engine answer here; the source lives until execute_join has returned
    // its finished rows.
    const TransactionRowSource source(*this);
    return execute_join(context_of(source, *db_), query);
}

}  // namespace rerazuder::kit
