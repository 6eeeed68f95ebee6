#pragma once

// The plan of one engine-table scan: where its rows come from (native
// columns already collected, a table cursor drained once, one finished
// batch, or only a row count) and the stream of Arrow batches it yields.
// Whatever the source, no batch is estimated above 64 MiB, rows mode never
// yields more than 65,536 rows a batch (fewer for wide rows), and the
// running query is checked for cancellation and its deadline before and
// inside every batch.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/include/values.h"
#include "core/include/reads/scan_cursors.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/arrow/schema.h"
#include "query/src/providers/source_limits.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_control.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query::providers {

inline constexpr std::uint64_t kScanBatchMaxRows = 65'536;
// Observer events of a scan: a batch starts; a batch was produced.
inline constexpr std::uint8_t kEventScanBatchStarts = 5;
inline constexpr std::uint8_t kEventScanBatchProduced = 6;
inline constexpr std::uint64_t kScanBatchMaxBytes = 67'108'864;

// A LIKE the cursor applies to each batch before converting it: the pattern
// and the filtered column's position among the output columns.
struct LikePrefilter {
    std::string pattern;
    std::size_t column = 0;
};

// The LIKE operator's match without an escape: case-sensitive, over lossy
// UTF-8 (U+FFFD per maximal invalid subpart); '%' any run, '_' one character.
bool like_matches(std::string_view text, std::string_view pattern);

// Rows per batch of rows mode from the columns' average row size: 64 MiB
// over it, between 1 and 65,536.
std::uint64_t rows_mode_batch_rows(const std::vector<core::NativeColumn>& columns, std::uint64_t rows);

// The estimate of rows [start, end) of native columns: 8 bytes a row for
// Int64 and Float64, 1 for Bool, 4 a row plus one offset plus the value
// bytes for Bytes, and ceil(n / 8) of validity per column.
std::uint64_t estimate_batch_bytes(const std::vector<core::NativeColumn>& columns, std::uint64_t start,
                                   std::uint64_t end);

// "SQL scan batch memory limit exceeded ({} > {} bytes)": the query's
// ResultLimitExceeded inside a statement, else the engine's
// ResourceLimitExceeded "SQL scan batch bytes".
QueryError batch_limit_error(std::uint64_t estimate, QueryControl* query);

// What a finished batch passes as a batch plan yields it: the observer
// hears it start and be produced, the query is checked, and its bytes are
// held to kScanBatchMaxBytes.
QueryResult<void> pass_finished_batch(const arrow::RecordBatch& batch, QueryControl* query,
                                      const ObserverSlot* observer);

class ScanStream {
public:
    virtual ~ScanStream() = default;
    // The next batch in the plan's schema, or nothing at the end.
    virtual QueryResult<std::optional<arrow::RecordBatch>> next() = 0;
};

class ScanPlan {
public:
    struct Rows {
        std::vector<core::NativeColumn> columns;
        std::uint64_t rows = 0;
    };
    // The cursor itself sits in the plan's take-once slot.
    struct Cursor {};
    // Finished batches of one schema, yielded in order.
    struct Batch {
        std::vector<arrow::RecordBatch> batches;
    };

    // Rows mode over native columns, one per output column.
    static std::shared_ptr<ScanPlan> from_columns(arrow::SchemaRef schema, std::vector<core::TypeId> types,
                                                  std::vector<core::NativeColumn> columns, std::uint64_t rows);
    // Rows mode without columns: batches that carry only their row count.
    static std::shared_ptr<ScanPlan> from_row_count(std::uint64_t rows);
    // Cursor mode; `rows` is what the cursor reports it will yield. With a
    // counter, the source limits count each batch's rows as it arrives.
    static std::shared_ptr<ScanPlan> from_cursor(arrow::SchemaRef schema, std::vector<core::TypeId> types,
                                                 std::unique_ptr<core::ScanCursor> cursor, std::uint64_t rows,
                                                 std::optional<LikePrefilter> prefilter,
                                                 std::optional<SourceCounter> counter = std::nullopt);
    static std::shared_ptr<ScanPlan> from_batch(arrow::RecordBatch batch);
    // Batch mode over several batches of `schema` (none: no rows).
    static std::shared_ptr<ScanPlan> from_batches(arrow::SchemaRef schema, std::vector<arrow::RecordBatch> batches);

    // "TervaneScanExec: mode={rows(N)|cursor|batch(N)}, batch_rows=65536".
    std::string display() const;
    std::uint64_t row_count() const { return row_count_; }
    const arrow::SchemaRef& schema() const { return schema_; }

    // A stream over the plan; partition 0 only. Rows and batch plans run any
    // number of times; a cursor plan once. `query` is checked throughout
    // when given; `observer`, when given, hears each batch start
    // (kEventScanBatchStarts) and each batch produced (kEventScanBatchProduced).
    QueryResult<std::unique_ptr<ScanStream>> execute(std::size_t partition, QueryControl* query,
                                                     const ObserverSlot* observer = nullptr);

private:
    using Mode = std::variant<Rows, Cursor, Batch>;
    ScanPlan(arrow::SchemaRef schema, std::vector<core::TypeId> types, Mode mode, std::uint64_t rows,
             std::optional<LikePrefilter> prefilter);

    arrow::SchemaRef schema_;
    std::shared_ptr<const std::vector<core::TypeId>> types_;
    std::shared_ptr<const Mode> mode_;
    std::uint64_t row_count_ = 0;
    std::optional<LikePrefilter> prefilter_;
    // The cursor, taken out by the one execution that gets it.
    std::mutex cursor_mu_;
    std::unique_ptr<core::ScanCursor> cursor_;
    std::optional<SourceCounter> counter_;
};

}  // namespace rerazuder::query::providers
