/*
 * Serves in-memory record batches as scans. A relation checks the projection and hands out a
 * source; the source opens cursors over the batches the shared rows holder has at that moment; a
 * cursor returns one batch per call, cut to the projected columns. Replacing the holder's rows
 * changes what later opens see, not a cursor already open.
 */
#include "query/src/providers/batch_relation.h"

namespace rerazuder::query::providers {

namespace {

// One pass over the rows as they stood when the pass opened, each batch cut
// to the spec's columns.
class BatchCursor final : public ScanCursor {
public:
    BatchCursor(std::vector<std::shared_ptr<const arrow::RecordBatch>> batches, std::vector<std::uint32_t> projection)
        : batches_(std::move(batches)), projection_(std::move(projection)) {}

    QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> next_batch() override {
        if (next_ >= batches_.size()) return std::nullopt;
        const arrow::RecordBatch& batch = *batches_[next_++];
        std::vector<arrow::Field> fields;
        std::vector<arrow::ArrayRef> columns;
        fields.reserve(projection_.size());
        columns.reserve(projection_.size());
        for (const std::uint32_t column : projection_) {
            fields.push_back(batch.schema()->field(column));
            columns.push_back(batch.column(column));
        }
        // The row count is passed on its own because an empty projection leaves no column to take
        // it from.
        auto cut = arrow::RecordBatch::make(arrow::make_schema(std::move(fields)), std::move(columns),
                                            batch.num_rows());
        if (!cut) return fail(std::move(cut.error()));
        return std::optional<std::shared_ptr<const arrow::RecordBatch>>(
            std::make_shared<const arrow::RecordBatch>(std::move(*cut)));
    }

private:
    std::vector<std::shared_ptr<const arrow::RecordBatch>> batches_;
    std::vector<std::uint32_t> projection_;
    std::size_t next_ = 0;
};

class BatchSource final : public ScanSource {
public:
    BatchSource(std::shared_ptr<const BatchRelation> relation, std::vector<std::uint32_t> projection)
        : relation_(std::move(relation)), projection_(std::move(projection)) {}

    QueryResult<std::unique_ptr<ScanCursor>> open(ScanContext context) override {
        if (auto checkpoint = context.query.control->query_checkpoint(); !checkpoint) {
            return fail(std::move(checkpoint.error()));
        }
        // The batch list is read here and not when the source is built, so a source opened again
        // after a replace reads the new rows.
        return std::unique_ptr<ScanCursor>(new BatchCursor(relation_->rows()->batches(), projection_));
    }

private:
    std::shared_ptr<const BatchRelation> relation_;
    std::vector<std::uint32_t> projection_;
};

}  // namespace

// Checks every batch before storing any, so a failure leaves the old rows in place. Schemas are
// compared by value, the batch pointers must not be null, and an empty list clears the rows.
QueryResult<void> BatchRows::replace(std::vector<std::shared_ptr<const arrow::RecordBatch>> batches) {
    for (const auto& batch : batches) {
        if (!(*batch->schema() == *schema_)) {
            return fail(QueryError::invalid_query_state("a batch relation's rows differ from its schema"));
        }
    }
    batches_ = std::move(batches);
    return {};
}

BatchRelation::BatchRelation(std::string name, std::shared_ptr<BatchRows> rows)
    : name_(std::move(name)), rows_(std::move(rows)) {}

QueryResult<std::shared_ptr<ScanSource>> BatchRelation::scan_source(const translate::ScanSpec& spec) const {
    for (const std::uint32_t column : spec.projection) {
        // With 3 columns, index 2 passes and 3 is refused. The cursor indexes without a check of
        // its own and relies on this one.
        if (column >= schema().size()) {
            return fail(QueryError::invalid_query_state("scan of a batch relation names a column it lacks"));
        }
    }
    // The source shares ownership of the relation, which must itself be held by a shared_ptr for
    // shared_from_this to work.
    return std::shared_ptr<ScanSource>(new BatchSource(shared_from_this(), spec.projection));
}

}  // namespace rerazuder::query::providers
