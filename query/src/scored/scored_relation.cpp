/*
 * Offers a planned scored request to the scan layer as a relation. The request is bound into a
 * callback; each scan source, when opened, runs that callback through the scored worker, cuts the
 * full output down to the columns asked for and passes it on as a single batch. Sources share
 * ownership of the relation, and the callback of the request, so both last as long as a scan needs
 * them.
 */
#include "query/src/scored/scored_relation.h"

#include <atomic>

#include "query/src/scored/scored_read.h"

namespace rerazuder::query::scored {

namespace {

class ScoredCursor final : public ScanCursor {
public:
    explicit ScoredCursor(std::shared_ptr<const arrow::RecordBatch> batch) : batch_(std::move(batch)) {}

    QueryResult<std::optional<std::shared_ptr<const arrow::RecordBatch>>> next_batch() override {
        // Moving batch_ out below leaves it null, so the second call reports the end.
        if (!batch_) return std::nullopt;
        return std::optional<std::shared_ptr<const arrow::RecordBatch>>(std::move(batch_));
    }

private:
    std::shared_ptr<const arrow::RecordBatch> batch_;
};

class ScoredSource final : public ScanSource {
public:
    ScoredSource(std::shared_ptr<const ScoredRelation> relation, std::vector<std::uint32_t> projection)
        : relation_(std::move(relation)), projection_(std::move(projection)) {}

    QueryResult<std::unique_ptr<ScanCursor>> open(ScanContext context) override {
        // Every open reads afresh; no result is kept between scans.
        auto batch = relation_->read(*context.query.control);
        if (!batch) return fail(std::move(batch.error()));
        std::vector<arrow::Field> fields;
        std::vector<arrow::ArrayRef> columns;
        // The projection sets the order: 2, 0 yields the third column, then the first.
        for (const std::uint32_t column : projection_) {
            fields.push_back(batch->schema()->field(column));
            columns.push_back(batch->column(column));
        }
        // The row count is passed separately, since an empty projection leaves no column to take
        // it from.
        auto cut = arrow::RecordBatch::make(arrow::make_schema(std::move(fields)), std::move(columns),
                                            batch->num_rows());
        if (!cut) return fail(std::move(cut.error()));
        return std::unique_ptr<ScanCursor>(
            new ScoredCursor(std::make_shared<const arrow::RecordBatch>(std::move(*cut))));
    }

private:
    std::shared_ptr<const ScoredRelation> relation_;
    std::vector<std::uint32_t> projection_;
};

}  // namespace

std::shared_ptr<const ScoredRelation> ScoredRelation::of_request(ScoredKind kind, ScoredRequest request,
                                                                 std::shared_ptr<const ScoredSqlLimits> limits) {
    // Copied out before the next line moves the request away.
    arrow::SchemaRef schema = request.output_schema;
    auto owned = std::make_shared<const ScoredRequest>(std::move(request));
    return std::make_shared<const ScoredRelation>(
        std::string(scored_function_name(kind)), std::move(schema),
        [owned](const core::AiQueryBudget& budget) { return run_scored_read(*owned, budget); }, std::move(limits));
}

ScoredRelation::ScoredRelation(std::string name, arrow::SchemaRef schema, ScoredReadCallback read,
                               std::shared_ptr<const ScoredSqlLimits> limits)
    : name_(std::move(name)), schema_(std::move(schema)), read_(std::move(read)), limits_(std::move(limits)) {}

QueryResult<std::shared_ptr<ScanSource>> ScoredRelation::scan_source(const translate::ScanSpec& spec) const {
    for (const std::uint32_t column : spec.projection) {
        // Checked here because open uses these numbers as they are. With five columns, 4 passes
        // and 5 is refused.
        if (column >= schema().size()) {
            return fail(QueryError::invalid_query_state("scan of a scored relation names a column it lacks"));
        }
    }
    // shared_from_this needs a relation already owned by a shared_ptr, as of_request makes it.
    return std::shared_ptr<ScanSource>(new ScoredSource(shared_from_this(), spec.projection));
}

QueryResult<arrow::RecordBatch> ScoredRelation::read(QueryControl& query) const {
    return run_scored_worker(*limits_, query, read_);
}

std::uint64_t next_scored_serial() {
    // Counting starts at 2^62, or 4611686018427387904. Relaxed order is enough, as callers need
    // distinct numbers and no ordering of other memory.
    static std::atomic<std::uint64_t> next{1ULL << 62};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace rerazuder::query::scored
