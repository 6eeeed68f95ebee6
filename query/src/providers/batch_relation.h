#pragma once

// A statement-scoped relation over record batches held in memory: the
// working table of a recursive CTE, the catalog rows of
// information_schema.tables. SQLite reads it through `rz_table` like any
// relation; nothing is pushed into it. Its rows live in a `BatchRows`
// holder that the statement owning the relation may replace between runs,
// so a plan cached for one run reads the next run's rows without being
// planned again; the schema never changes (a new schema is a new relation).

#include <memory>
#include <string>
#include <vector>

#include "query/src/arrow/record_batch.h"
#include "query/src/binder/relation.h"
#include "query/src/records/query_error.h"
#include "query/src/sqlite/scan_cursor.h"

namespace rerazuder::query::providers {

// The rows behind a batch relation; every batch has the relation's schema.
class BatchRows {
public:
    explicit BatchRows(arrow::SchemaRef schema) : schema_(std::move(schema)) {}

    const arrow::SchemaRef& schema() const { return schema_; }
    const std::vector<std::shared_ptr<const arrow::RecordBatch>>& batches() const { return batches_; }
    // Fails (an internal invariant) when a batch's schema differs.
    QueryResult<void> replace(std::vector<std::shared_ptr<const arrow::RecordBatch>> batches);

private:
    arrow::SchemaRef schema_;
    std::vector<std::shared_ptr<const arrow::RecordBatch>> batches_;
};

class BatchRelation final : public binder::Relation,
                            public ScanSourceFactory,
                            public std::enable_shared_from_this<BatchRelation> {
public:
    BatchRelation(std::string name, std::shared_ptr<BatchRows> rows);

    const std::string& name() const override { return name_; }
    const plan::Schema& schema() const override { return *rows_->schema(); }
    binder::RelationKind kind() const override { return binder::RelationKind::Batch; }
    QueryResult<std::shared_ptr<ScanSource>> scan_source(const translate::ScanSpec& spec) const override;

    const std::shared_ptr<BatchRows>& rows() const { return rows_; }

private:
    std::string name_;
    std::shared_ptr<BatchRows> rows_;
};

}  // namespace rerazuder::query::providers
