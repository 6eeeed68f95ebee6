#include "query/src/modules/scan_finish.h"

#include <algorithm>

#include <fmt/format.h>

#include "query/src/session/query_control.h"

namespace rerazuder::query::external {

QueryResult<void> scan_checkpoint(const core::CancellationScope* scope, std::uint64_t counter) {
    if (scope == nullptr || (counter & 0xFF) != 0) return {};
    return check_module_cancellation(*scope);
}

QueryResult<void> check_module_cancellation(const core::CancellationScope& scope) {
    if (auto checked = core::check_cancellation(scope); !checked) {
        return fail(QueryError::query_engine(checked.error().message()));
    }
    return {};
}

QueryResult<Batches> apply_scan_limit(Batches batches, std::optional<std::uint64_t> limit,
                                      const core::CancellationScope* scope) {
    if (!limit) return batches;
    std::uint64_t remaining = *limit;
    Batches kept;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        if (auto checked = scan_checkpoint(scope, i); !checked) return fail(std::move(checked.error()));
        if (remaining == 0) break;
        const std::shared_ptr<const arrow::RecordBatch>& batch = batches[i];
        const std::uint64_t rows = batch->num_rows();
        if (rows <= remaining) {
            kept.push_back(batch);
            remaining -= rows;
        } else {
            kept.push_back(std::make_shared<const arrow::RecordBatch>(batch->slice(0, remaining)));
            remaining = 0;
        }
    }
    return kept;
}

QueryResult<ModuleScanResult> finish_module_scan(const arrow::SchemaRef& table_schema, Batches batches,
                                                 const std::optional<std::vector<std::uint32_t>>& projection,
                                                 std::optional<std::uint64_t> limit,
                                                 const core::CancellationScope* scope) {
    if (auto checked = scan_checkpoint(scope, 0); !checked) return fail(std::move(checked.error()));
    arrow::SchemaRef schema = table_schema;
    if (projection) {
        std::vector<arrow::Field> fields;
        for (const std::uint32_t position : *projection) {
            if (position >= table_schema->size()) {
                return fail(QueryError::arrow(fmt::format("project index {} out of bounds, max field {}", position,
                                                          table_schema->size())));
            }
            fields.push_back(table_schema->field(position));
        }
        schema = arrow::make_schema(std::move(fields));
        Batches projected;
        projected.reserve(batches.size());
        for (std::size_t i = 0; i < batches.size(); ++i) {
            if (auto checked = scan_checkpoint(scope, i); !checked) return fail(std::move(checked.error()));
            std::vector<arrow::ArrayRef> columns;
            for (const std::uint32_t position : *projection) columns.push_back(batches[i]->column(position));
            auto batch = arrow::RecordBatch::make(schema, std::move(columns), batches[i]->num_rows());
            if (!batch) return fail(QueryError::arrow(to_string(batch.error())));
            projected.push_back(std::make_shared<const arrow::RecordBatch>(std::move(*batch)));
        }
        batches = std::move(projected);
    }
    auto limited = apply_scan_limit(std::move(batches), limit, scope);
    if (!limited) return fail(std::move(limited.error()));
    return ModuleScanResult{std::move(schema), std::move(*limited)};
}

QueryError worker_cancellation_error(QueryControl* control, const core::Error& error) {
    if (control != nullptr) {
        if (auto checked = control->query_checkpoint(); !checked) return std::move(checked.error());
    }
    return QueryError::query_engine(error.message());
}

}  // namespace rerazuder::query::external
