#pragma once

// The relation one table-function call of a statement reads (json_each,
// json_tree, jsonb_each, jsonb_tree, series): a batch relation of the
// function's fixed columns that SQLite reads through the function's
// eponymous module. The binder checks and evaluates the call when the
// statement is planned, so its faults are planning errors; each execution's
// scan evaluates it again from the literals kept here, so a cached statement
// holds only its arguments, never its rows. Nothing is pushed into it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/src/binder/relation.h"
#include "query/src/functions/table_functions.h"
#include "query/src/records/query_error.h"
#include "query/src/sqlite/scan_cursor.h"

namespace rerazuder::query::providers {

class TableFunctionRelation final : public binder::Relation,
                                    public ScanSourceFactory,
                                    public std::enable_shared_from_this<TableFunctionRelation> {
public:
    // Checks and evaluates the call (its planning errors), keeping only the
    // arguments and the row count.
    static QueryResult<std::shared_ptr<const TableFunctionRelation>> plan(
        functions::TableFunction function, std::vector<functions::TableArgument> args);

    const std::string& name() const override { return name_; }
    const plan::Schema& schema() const override { return schema_; }
    binder::RelationKind kind() const override { return binder::RelationKind::Batch; }
    std::string_view eponymous_module() const override { return functions::table_function_module(function_); }

    // Rows when planned: what every execution gives again.
    std::size_t planned_rows() const { return planned_rows_; }
    QueryResult<std::shared_ptr<ScanSource>> scan_source(const translate::ScanSpec& spec) const override;

    // The call's rows, evaluated afresh.
    QueryResult<arrow::RecordBatch> evaluate() const;

private:
    TableFunctionRelation(functions::TableFunction function, std::vector<functions::TableArgument> args,
                          std::size_t planned_rows);

    functions::TableFunction function_;
    std::vector<functions::TableArgument> args_;
    std::string name_;
    plan::Schema schema_;
    std::size_t planned_rows_ = 0;
};

}  // namespace rerazuder::query::providers
