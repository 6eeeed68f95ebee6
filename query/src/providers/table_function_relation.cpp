#include "query/src/providers/table_function_relation.h"

#include "query/src/arrow/record_batch.h"

namespace rerazuder::query::providers {

namespace {

// One pass: the call's batch, cut to the spec's columns.
class TableFunctionCursor final : public ScanCursor {
public:
    explicit TableFunctionCursor(std::shared_ptr<const arrow::RecordBatch> batch) : batch_(std::move(batch)) {}

    QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> next_batch() override {
        if (!batch_) return std::nullopt;
        return std::optional<std::shared_ptr<const arrow::RecordBatch>>(std::move(batch_));
    }

private:
    std::shared_ptr<const arrow::RecordBatch> batch_;
};

class TableFunctionSource final : public ScanSource {
public:
    TableFunctionSource(std::shared_ptr<const TableFunctionRelation> relation, std::vector<std::uint32_t> projection)
        : relation_(std::move(relation)), projection_(std::move(projection)) {}

    QueryResult<std::unique_ptr<ScanCursor>> open(ScanContext context) override {
        if (auto checkpoint = context.query.control->query_checkpoint(); !checkpoint) {
            return fail(std::move(checkpoint.error()));
        }
        auto rows = relation_->evaluate();
        if (!rows) return fail(std::move(rows.error()));
        std::vector<arrow::Field> fields;
        std::vector<arrow::ArrayRef> columns;
        for (const std::uint32_t column : projection_) {
            fields.push_back(rows->schema()->field(column));
            columns.push_back(rows->column(column));
        }
        auto batch = arrow::RecordBatch::make(arrow::make_schema(std::move(fields)), std::move(columns),
                                              rows->num_rows());
        if (!batch) return fail(std::move(batch.error()));
        return std::unique_ptr<ScanCursor>(
            new TableFunctionCursor(std::make_shared<const arrow::RecordBatch>(std::move(*batch))));
    }

private:
    std::shared_ptr<const TableFunctionRelation> relation_;
    std::vector<std::uint32_t> projection_;
};

}  // namespace

TableFunctionRelation::TableFunctionRelation(functions::TableFunction function,
                                             std::vector<functions::TableArgument> args, std::size_t planned_rows)
    : function_(function),
      args_(std::move(args)),
      name_(functions::table_function_name(function)),
      schema_(functions::table_function_schema(function)->fields()),
      planned_rows_(planned_rows) {}

QueryResult<std::shared_ptr<const TableFunctionRelation>> TableFunctionRelation::plan(
    functions::TableFunction function, std::vector<functions::TableArgument> args) {
    auto rows = functions::evaluate_table_call(function, args);
    if (!rows) return fail(std::move(rows.error()));
    return std::shared_ptr<const TableFunctionRelation>(
        new TableFunctionRelation(function, std::move(args), rows->num_rows()));
}

QueryResult<arrow::RecordBatch> TableFunctionRelation::evaluate() const {
    return functions::evaluate_table_call(function_, args_);
}

QueryResult<std::shared_ptr<ScanSource>> TableFunctionRelation::scan_source(const translate::ScanSpec& spec) const {
    for (const std::uint32_t column : spec.projection) {
        if (column >= schema_.size()) {
            return fail(QueryError::invalid_query_state("scan of a table function names a column it lacks"));
        }
    }
    return std::shared_ptr<ScanSource>(new TableFunctionSource(shared_from_this(), spec.projection));
}

}  // namespace rerazuder::query::providers
