#pragma once

// What the kit hands back of a statement's result, under the caller's row
// and byte limits, while the statement's registry entry is still live: an
// Arrow IPC file (record batches of at most 256 rows; the byte limit covers
// every byte of the file) or a list of row objects (the byte limit covers
// the compact JSON text of the rows and their commas, not the brackets).
// The query is checked for cancellation and deadline every 256 rows.
// Nothing partial is ever returned.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kit-core/include/errors.h"
#include "platform/include/json.h"
#include "query/include/arrow.h"
#include "query/include/session/query_control.h"
#include "query/include/session/query_finishing.h"
#include "query/include/session/sql_session.h"

namespace rerazuder::kit {

inline constexpr std::size_t kSqlResultSliceRows = 256;
inline constexpr std::string_view kByteLimitText = "SQL result byte limit exceeded";

// The byte sink under the IPC writer: a write that would pass the limit is
// refused whole and raises the shared flag.
class ByteLimitedWriter final : public query::arrow::IpcByteSink {
public:
    ByteLimitedWriter(std::uint64_t limit, std::shared_ptr<bool> limit_hit)
        : limit_(limit), limit_hit_(std::move(limit_hit)) {}

    tl::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override;

    std::vector<std::uint8_t> take() && { return std::move(buffer_); }

private:
    std::vector<std::uint8_t> buffer_;
    std::uint64_t limit_;
    std::shared_ptr<bool> limit_hit_;
};

// ResultLimitExceeded "SQL result exceeds {rows} rows or {bytes} bytes".
KitError sql_result_limit_error(const query::QueryControl& query, std::uint64_t max_rows, std::uint64_t max_bytes);
KitError sql_serialization_error(const query::QueryControl& query, std::string text);
KitError sql_arrow_failure_error(const query::QueryControl& query, std::uint64_t max_rows, std::uint64_t max_bytes,
                                 bool limit_hit, std::string text);

[[nodiscard]] KitResult<std::vector<std::uint8_t>> collect_sql_arrow_batches(const query::RecordBatches& batches,
                                                                            query::QueryControl& query,
                                                                            std::uint64_t max_rows,
                                                                            std::uint64_t max_bytes);

[[nodiscard]] KitResult<std::vector<platform::json::JsonValue>> collect_sql_rows(const query::RecordBatches& batches,
                                                                                query::QueryControl& query,
                                                                                std::uint64_t max_rows,
                                                                                std::uint64_t max_bytes);

// One cell as a row object holds it. Unsigned 64-bit values keep their value.
platform::json::JsonValue sql_cell_json(const query::arrow::Array& column, std::size_t row);

}  // namespace rerazuder::kit
