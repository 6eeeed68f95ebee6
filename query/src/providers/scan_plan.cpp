/*
 * Yields the rows of a table scan as Arrow record batches, drawn from collected native columns, a
 * bare row count, a table cursor or finished batches. The factories fix the source in a ScanPlan,
 * and execute() wraps it in the matching stream, whose next() is called until it returns nothing.
 * Row and cursor batches are size-checked on an estimate before conversion to Arrow, while
 * finished batches are measured as they stand and passed on. Streams share the plan's immutable
 * mode through a shared pointer, so they can outlive the plan. The cursor is the exception: it is
 * moved out of the plan under a lock, so one execution gets it.
 */
#include "query/src/providers/scan_plan.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/functions/pattern_match.h"
#include "query/src/providers/source_limits.h"

namespace rerazuder::query::providers {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Saturating sum and product: an overflowing size estimate sticks at the maximum and still
// compares as over the limit, where a wrapped value could look small. With a = max - 1 and b = 3,
// b exceeds the remaining 1, so the result is max.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return b > kU64Max - a ? kU64Max : a + b; }
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    // The zero test also guards the division.
    if (a != 0 && b > kU64Max / a) return kU64Max;
    return a * b;
}

std::uint64_t native_rows(const core::NativeColumn& column) { return column.rows(); }

QueryResult<void> checkpoint(QueryControl* query) {
    if (query == nullptr) return {};
    return query->query_checkpoint();
}

// The row count is passed along only for an empty schema, where there is no array to carry it.
QueryResult<arrow::RecordBatch> assemble(const arrow::SchemaRef& schema, std::vector<arrow::ArrayRef> arrays,
                                         std::uint64_t rows) {
    if (schema->empty()) return arrow::RecordBatch::make(schema, {}, rows);
    return arrow::RecordBatch::make(schema, std::move(arrays));
}

// Converts the first min(columns, types) columns with native_into_array.
QueryResult<arrow::RecordBatch> convert(const arrow::SchemaRef& schema, const std::vector<core::TypeId>& types,
                                        std::vector<core::NativeColumn> columns, std::uint64_t rows,
                                        QueryControl* query) {
    std::vector<arrow::ArrayRef> arrays;
    const std::size_t n = std::min(columns.size(), types.size());
    arrays.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto array = arrow::native_into_array(types[i], std::move(columns[i]), query);
        if (!array) return fail(std::move(array.error()));
        arrays.push_back(std::move(*array));
    }
    return assemble(schema, std::move(arrays), rows);
}

void notify(const ObserverSlot* observer, std::uint8_t event) {
    if (observer != nullptr) observer->notify(event);
}

// Cuts the plan's columns into consecutive row ranges. The columns are read through a reference
// and sliced, never moved out, which is what lets one rows plan be executed again. The batch size
// is computed once, at construction, from the average over the whole source.
class RowsStream final : public ScanStream {
public:
    RowsStream(arrow::SchemaRef schema, std::shared_ptr<const std::vector<core::TypeId>> types,
               const ScanPlan::Rows& rows, std::shared_ptr<const void> keep, QueryControl* query,
               const ObserverSlot* observer)
        : schema_(std::move(schema)),
          types_(std::move(types)),
          rows_(rows),
          keep_(std::move(keep)),
          query_(query),
          observer_(observer),
          batch_rows_(rows_mode_batch_rows(rows.columns, rows.rows)) {}

    QueryResult<std::optional<arrow::RecordBatch>> next() override {
        if (start_ >= rows_.rows) return std::optional<arrow::RecordBatch>();
        const std::uint64_t start = start_;
        const std::uint64_t end = std::min(rows_.rows, start + batch_rows_);
        // The position moves on before the batch is built, so a call after a failed one continues
        // with the following range and does not retry. With 150,000 narrow rows the ranges are [0,
        // 65536), [65536, 131072) and [131072, 150000).
        start_ = end;
        notify(observer_, kEventScanBatchStarts);
        auto batch = build(start, end);
        if (batch) notify(observer_, kEventScanBatchProduced);
        return batch;
    }

private:
    QueryResult<std::optional<arrow::RecordBatch>> build(std::uint64_t start, std::uint64_t end) {
        if (auto live = checkpoint(query_); !live) return fail(std::move(live.error()));
        // Without columns a batch is nothing but its row count, so there is nothing to estimate,
        // slice or convert.
        if (rows_.columns.empty()) {
            auto batch = assemble(schema_, {}, end - start);
            if (!batch) return fail(std::move(batch.error()));
            return std::optional<arrow::RecordBatch>(std::move(*batch));
        }
        const std::uint64_t estimate = estimate_batch_bytes(rows_.columns, start, end);
        // The batch size rests on an average, so a range where long values cluster can still be
        // too large. Such a range fails here, before any slicing or conversion; it is not split
        // further.
        if (estimate > kScanBatchMaxBytes) return fail(batch_limit_error(estimate, query_));
        std::vector<core::NativeColumn> range;
        range.reserve(rows_.columns.size());
        for (const core::NativeColumn& column : rows_.columns) {
            // slice() is given the end row, not a length.
            range.push_back(column.slice(static_cast<std::size_t>(start), static_cast<std::size_t>(end)));
        }
        auto batch = convert(schema_, *types_, std::move(range), end - start, query_);
        if (!batch) return fail(std::move(batch.error()));
        return std::optional<arrow::RecordBatch>(std::move(*batch));
    }

    arrow::SchemaRef schema_;
    std::shared_ptr<const std::vector<core::TypeId>> types_;
    const ScanPlan::Rows& rows_;
    std::shared_ptr<const void> keep_;  // owns rows_
    QueryControl* query_;
    const ObserverSlot* observer_;
    std::uint64_t batch_rows_;
    std::uint64_t start_ = 0;
};

// Hands out the plan's finished batches in order. Each is returned as a copy of the RecordBatch
// object, so the plan keeps its own for later executions. The index advances before the check, so
// a batch that fails is not offered again.
class BatchStream final : public ScanStream {
public:
    // `keep` owns `batches`.
    BatchStream(const std::vector<arrow::RecordBatch>& batches, std::shared_ptr<const void> keep, QueryControl* query,
                const ObserverSlot* observer)
        : batches_(batches), keep_(std::move(keep)), query_(query), observer_(observer) {}

    QueryResult<std::optional<arrow::RecordBatch>> next() override {
        if (next_ >= batches_.size()) return std::optional<arrow::RecordBatch>();
        const arrow::RecordBatch& batch = batches_[next_++];
        if (auto passed = pass_finished_batch(batch, query_, observer_); !passed) return fail(std::move(passed.error()));
        return std::optional<arrow::RecordBatch>(batch);
    }

private:
    const std::vector<arrow::RecordBatch>& batches_;
    std::shared_ptr<const void> keep_;
    QueryControl* query_;
    const ObserverSlot* observer_;
    std::size_t next_ = 0;
};

// Drains a table cursor it owns outright. The cursor is dropped when it reports its end or when
// reading, filtering or counting fails, and from then on next() returns nothing unless the
// checkpoint itself fails.
class CursorStream final : public ScanStream {
public:
    CursorStream(arrow::SchemaRef schema, std::shared_ptr<const std::vector<core::TypeId>> types,
                 std::unique_ptr<core::ScanCursor> cursor, std::optional<LikePrefilter> prefilter,
                 std::optional<SourceCounter> counter, QueryControl* query, const ObserverSlot* observer)
        : schema_(std::move(schema)),
          types_(std::move(types)),
          cursor_(std::move(cursor)),
          prefilter_(std::move(prefilter)),
          counter_(std::move(counter)),
          query_(query),
          observer_(observer) {}

    // The start event also fires for the call that discovers the end, since only reading the
    // cursor reveals it. A cursor scan therefore reports more starts than batches produced, unlike
    // the rows stream, which tests for its end first.
    QueryResult<std::optional<arrow::RecordBatch>> next() override {
        notify(observer_, kEventScanBatchStarts);
        auto batch = produce();
        if (batch && *batch) notify(observer_, kEventScanBatchProduced);
        return batch;
    }

private:
    // Reads, filters, counts, estimates and converts one batch, in that order, with a checkpoint
    // before each of the first three. A batch whose rows are all filtered out is still returned,
    // with zero rows, so callers must take the empty optional, not an empty batch, as the end.
    QueryResult<std::optional<arrow::RecordBatch>> produce() {
        if (auto live = checkpoint(query_); !live) return release(std::move(live.error()));
        if (!cursor_) return std::optional<arrow::RecordBatch>();
        auto batch = cursor_->next_batch();
        if (!batch) return release(QueryError::core(std::move(batch.error())));
        if (!*batch) {
            cursor_.reset();
            return std::optional<arrow::RecordBatch>();
        }
        std::vector<core::NativeColumn> columns = std::move(**batch);
        if (auto live = checkpoint(query_); !live) return release(std::move(live.error()));
        // A prefilter position beyond the batch's columns leaves the batch unfiltered.
        if (prefilter_ && prefilter_->column < columns.size()) {
            if (auto filtered = apply_prefilter(columns); !filtered) return release(std::move(filtered.error()));
        }
        if (auto live = checkpoint(query_); !live) return release(std::move(live.error()));
        // Counting follows the prefilter, so the counter is given the columns as filtered, not as
        // the cursor delivered them.
        if (counter_) {
            if (auto counted = count_native_rows(*counter_, columns); !counted) {
                return release(std::move(counted.error()));
            }
        }
        const std::uint64_t rows = columns.empty() ? 0 : native_rows(columns.front());
        const std::uint64_t estimate = estimate_batch_bytes(columns, 0, rows);
        // From here on errors leave through fail, not release, so the cursor stays in place and
        // another call would read the batch after this one.
        if (estimate > kScanBatchMaxBytes) return fail(batch_limit_error(estimate, query_));
        auto converted = convert(schema_, *types_, std::move(columns), rows, query_);
        if (!converted) return fail(std::move(converted.error()));
        return std::optional<arrow::RecordBatch>(std::move(*converted));
    }

    // Drops the cursor as soon as the stream fails, without waiting for the stream's destruction.
    // It is also what makes later calls see the end.
    QueryResult<std::optional<arrow::RecordBatch>> release(QueryError error) {
        cursor_.reset();
        return fail(std::move(error));
    }

    // Works in two passes: first collect the ascending indexes of matching rows, then take those
    // rows from every column so that the columns stay aligned. The text must be read completely
    // before the second pass, because that pass replaces the very column `bytes` points into. An
    // error midway leaves some columns filtered and others not, and the caller then discards the
    // batch.
    QueryResult<void> apply_prefilter(std::vector<core::NativeColumn>& columns) {
        const core::NativeColumn& filtered = columns[prefilter_->column];
        const auto* bytes = std::get_if<core::NativeBytes>(&filtered.storage());
        // Only text is matched; any other column passes whole.
        if (bytes == nullptr) return {};
        const std::size_t rows = filtered.rows();
        std::vector<std::size_t> kept;
        kept.reserve(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            // Checks on rows 0, 256, 512 and so on, so a long batch stays cancellable without
            // paying for a checkpoint on each row; 1,000 rows make four checks.
            if (r % 256 == 0) {
                if (auto live = checkpoint(query_); !live) return live;
            }
            // The validity bit is not consulted: a null tests as the empty text.
            const std::string_view value(reinterpret_cast<const char*>(bytes->values.data()) + bytes->offsets[r],
                                         bytes->offsets[r + 1] - bytes->offsets[r]);
            if (like_matches(value, prefilter_->pattern)) kept.push_back(r);
        }
        // When every row matched, the columns are kept as they are and the take pass is skipped.
        if (kept.size() == rows) return {};
        for (core::NativeColumn& column : columns) {
            if (auto live = checkpoint(query_); !live) return live;
            auto taken = column.take(kept);
            if (!taken) return fail(QueryError::core(std::move(taken.error())));
            column = std::move(*taken);
        }
        return {};
    }

    arrow::SchemaRef schema_;
    std::shared_ptr<const std::vector<core::TypeId>> types_;
    std::unique_ptr<core::ScanCursor> cursor_;
    std::optional<LikePrefilter> prefilter_;
    std::optional<SourceCounter> counter_;
    QueryControl* query_;
    const ObserverSlot* observer_;
};

}  // namespace

// The start event comes before the checks, so a cancelled or oversized batch is heard starting but
// not produced. The full checkpoint runs only if checkpoint_clear() returns false. The size is the
// sum over the actual Arrow arrays, so a batch without columns counts as zero bytes.
QueryResult<void> pass_finished_batch(const arrow::RecordBatch& batch, QueryControl* query,
                                      const ObserverSlot* observer) {
    notify(observer, kEventScanBatchStarts);
    if (query != nullptr && !query->checkpoint_clear()) {
        if (auto live = checkpoint(query); !live) return live;
    }
    std::uint64_t bytes = 0;
    for (const arrow::ArrayRef& column : batch.columns()) bytes = add(bytes, arrow::array_arrow_bytes(*column));
    if (bytes > kScanBatchMaxBytes) return fail(batch_limit_error(bytes, query));
    notify(observer, kEventScanBatchProduced);
    return {};
}

bool like_matches(std::string_view text_bytes, std::string_view pattern_bytes) {
    // The operator's own matcher, so the rows kept are the rows it keeps.
    const auto matched = functions::like_match_text(text_bytes, pattern_bytes, std::nullopt, functions::LikeCase::Sensitive);
    // If the matcher gives no result, the row counts as not matching.
    return matched && *matched;
}

// Sums saturate, and validity is charged whether or not a column has nulls. Ten Int64 rows give 80
// + 2 = 82 bytes. For a Bytes column with offsets 0, 2, 2, 5, rows [1, 3) give 4 * 3 for offsets,
// 5 - 2 = 3 for values and 1 for validity, 16 in all.
std::uint64_t estimate_batch_bytes(const std::vector<core::NativeColumn>& columns, std::uint64_t start,
                                   std::uint64_t end) {
    const std::uint64_t n = end > start ? end - start : 0;
    std::uint64_t total = 0;
    for (const core::NativeColumn& column : columns) {
        switch (column.kind()) {
            case core::NativeKind::Int64:
            case core::NativeKind::Float64:
                total = add(total, mul(8, n));
                break;
            case core::NativeKind::Bool:
                total = add(total, n);
                break;
            case core::NativeKind::Bytes: {
                const auto& bytes = std::get<core::NativeBytes>(column.storage());
                const std::uint64_t count = bytes.offsets.size();
                // Positions past the offsets fall back to the full value size for the end and to
                // zero for the start, so the offsets are not read out of bounds.
                const std::uint64_t at_end = end < count ? bytes.offsets[end] : bytes.values.size();
                const std::uint64_t at_start = start < count ? bytes.offsets[start] : 0;
                total = add(total, add(mul(4, add(n, 1)), at_end > at_start ? at_end - at_start : 0));
                break;
            }
        }
        total = add(total, n / 8 + (n % 8 != 0 ? 1 : 0));
    }
    return total;
}

// Measures the whole source and divides the byte limit by the average row. The early return for
// zero rows avoids dividing by zero.
std::uint64_t rows_mode_batch_rows(const std::vector<core::NativeColumn>& columns, std::uint64_t rows) {
    if (rows == 0) return kScanBatchMaxRows;
    std::uint64_t total = 0;
    for (const core::NativeColumn& column : columns) {
        switch (column.kind()) {
            case core::NativeKind::Int64:
            case core::NativeKind::Float64:
                total = add(total, mul(8, column.rows()));
                break;
            case core::NativeKind::Bool:
                total = add(total, column.rows());
                break;
            case core::NativeKind::Bytes: {
                const auto& bytes = std::get<core::NativeBytes>(column.storage());
                total = add(total, add(mul(4, bytes.offsets.size()), bytes.values.size()));
                break;
            }
        }
        total = add(total, column.validity().size());
    }
    // The average rounds up, so 10 bytes over 3 rows count as 4 a row, and it is at least 1
    // because it becomes a divisor when there are no columns.
    const std::uint64_t average = std::max<std::uint64_t>(1, total / rows + (total % rows != 0 ? 1 : 0));
    // Averages up to 1,024 bytes reach the cap of 65,536 rows; an average of 200,000 gives 335. A
    // row wider than the limit gives 0, which the clamp raises to 1 so that the stream still
    // advances, leaving the per-batch estimate to accept or refuse it.
    const std::uint64_t by_bytes = average <= kScanBatchMaxBytes ? kScanBatchMaxBytes / average : 0;
    return std::clamp<std::uint64_t>(by_bytes, 1, kScanBatchMaxRows);
}

QueryError batch_limit_error(std::uint64_t estimate, QueryControl* query) {
    std::string message =
        fmt::format("SQL scan batch memory limit exceeded ({} > {} bytes)", estimate, kScanBatchMaxBytes);
    if (query != nullptr) return result_limit_exceeded(*query, std::move(message));
    return QueryError::core(core::Error::resource_limit_exceeded("SQL scan batch bytes", estimate, kScanBatchMaxBytes));
}

// The types and the mode go behind shared pointers to const because streams keep them alive and
// refer into them, possibly several at once.
ScanPlan::ScanPlan(arrow::SchemaRef schema, std::vector<core::TypeId> types, Mode mode, std::uint64_t rows,
                   std::optional<LikePrefilter> prefilter)
    : schema_(std::move(schema)),
      types_(std::make_shared<const std::vector<core::TypeId>>(std::move(types))),
      mode_(std::make_shared<const Mode>(std::move(mode))),
      row_count_(rows),
      prefilter_(std::move(prefilter)) {}

// `rows` is taken as given and not compared with the columns' lengths. It bounds the ranges the
// stream slices, so it must agree with them.
std::shared_ptr<ScanPlan> ScanPlan::from_columns(arrow::SchemaRef schema, std::vector<core::TypeId> types,
                                                 std::vector<core::NativeColumn> columns, std::uint64_t rows) {
    return std::shared_ptr<ScanPlan>(
        new ScanPlan(std::move(schema), std::move(types), Rows{std::move(columns), rows}, rows, std::nullopt));
}

// The count is split by the usual row cap: 70,000 rows come out as batches of 65,536 and 4,464.
std::shared_ptr<ScanPlan> ScanPlan::from_row_count(std::uint64_t rows) {
    return std::shared_ptr<ScanPlan>(new ScanPlan(arrow::make_schema({}), {}, Rows{{}, rows}, rows, std::nullopt));
}

std::shared_ptr<ScanPlan> ScanPlan::from_cursor(arrow::SchemaRef schema, std::vector<core::TypeId> types,
                                                std::unique_ptr<core::ScanCursor> cursor, std::uint64_t rows,
                                                std::optional<LikePrefilter> prefilter,
                                                std::optional<SourceCounter> counter) {
    auto plan = std::shared_ptr<ScanPlan>(
        new ScanPlan(std::move(schema), std::move(types), Cursor{}, rows, std::move(prefilter)));
    // The plan has not been handed out yet, so the take-once slots can be filled without holding
    // cursor_mu_.
    plan->cursor_ = std::move(cursor);
    plan->counter_ = std::move(counter);
    return plan;
}

std::shared_ptr<ScanPlan> ScanPlan::from_batch(arrow::RecordBatch batch) {
    // The schema and row count are read before the batch is moved away. Batch mode converts
    // nothing, so its type list stays empty.
    arrow::SchemaRef schema = batch.schema();
    const std::uint64_t rows = batch.num_rows();
    std::vector<arrow::RecordBatch> batches;
    batches.push_back(std::move(batch));
    return std::shared_ptr<ScanPlan>(
        new ScanPlan(std::move(schema), {}, Batch{std::move(batches)}, rows, std::nullopt));
}

// The schema comes separately because the list may be empty and then has no batch to take it from.
std::shared_ptr<ScanPlan> ScanPlan::from_batches(arrow::SchemaRef schema, std::vector<arrow::RecordBatch> batches) {
    std::uint64_t rows = 0;
    for (const arrow::RecordBatch& batch : batches) rows += batch.num_rows();
    return std::shared_ptr<ScanPlan>(
        new ScanPlan(std::move(schema), {}, Batch{std::move(batches)}, rows, std::nullopt));
}

std::string ScanPlan::display() const {
    std::string mode;
    if (const auto* rows = std::get_if<Rows>(&*mode_)) {
        mode = fmt::format("rows({})", rows->rows);
    } else if (const auto* batch = std::get_if<Batch>(&*mode_)) {
        std::uint64_t rows = 0;
        for (const arrow::RecordBatch& b : batch->batches) rows += b.num_rows();
        mode = fmt::format("batch({})", rows);
    } else {
        mode = "cursor";
    }
    // batch_rows shows the fixed cap, not the smaller size a plan with wide rows actually uses.
    return fmt::format("TervaneScanExec: mode={}, batch_rows={}", mode, kScanBatchMaxRows);
}

// `query` and `observer` are kept by the stream as plain pointers, so when given they must outlive
// it.
QueryResult<std::unique_ptr<ScanStream>> ScanPlan::execute(std::size_t partition, QueryControl* query,
                                                           const ObserverSlot* observer) {
    if (partition != 0) {
        return fail(QueryError::query_engine(
            fmt::format("TervaneScanExec is single-partition; invalid partition {}", partition)));
    }
    // This check comes before the cursor is taken, so a query already cancelled here leaves a
    // cursor plan still executable.
    if (auto live = checkpoint(query); !live) return fail(std::move(live.error()));
    if (const auto* rows = std::get_if<Rows>(&*mode_)) {
        // The stream gets a reference into the mode together with the shared pointer that owns it;
        // passing one without the other would let the reference dangle once the plan is gone.
        return std::unique_ptr<ScanStream>(new RowsStream(schema_, types_, *rows, mode_, query, observer));
    }
    if (const auto* batch = std::get_if<Batch>(&*mode_)) {
        return std::unique_ptr<ScanStream>(new BatchStream(batch->batches, mode_, query, observer));
    }
    std::unique_ptr<core::ScanCursor> cursor;
    std::optional<SourceCounter> counter;
    {
        // Taking the cursor under the lock decides between concurrent executions: the first gets
        // it, and later ones find a null pointer and fail below.
        std::lock_guard lock(cursor_mu_);
        cursor = std::move(cursor_);
        counter = std::move(counter_);
        // A moved-from optional still holds a value, unlike a moved-from unique_ptr, which is
        // null, so the slot is cleared explicitly.
        counter_.reset();
    }
    if (!cursor) return fail(QueryError::query_engine("TervaneScanExec cursor already consumed"));
    // The prefilter is copied rather than moved, so the plan's own stays unchanged.
    return std::unique_ptr<ScanStream>(
        new CursorStream(schema_, types_, std::move(cursor), prefilter_, std::move(counter), query, observer));
}

}  // namespace rerazuder::query::providers
