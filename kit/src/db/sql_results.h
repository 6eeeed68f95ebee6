#pragma once

// What the kit hands back of a statement's result, under the caller's row
// and byte limits, while the statement's registry entry is still live: an
// Arrow IPC file (record batches of at most 256 rows; the byte limit covers
// every byte of the file) or a list of row objects (the byte limit covers
// the compact JSON text of the rows and their commas, not the brackets).
// The query is checked for cancellation and deadline every 256 rows.
// Nothing partial is ever returned.

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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

// What sql_rows gives of the rows in place of their objects: the byte and
// row limits, checked as collect_sql_rows checks them (with the same
// checkpoints and errors), without building a value. The count of rows.
[[nodiscard]] KitResult<std::size_t> measure_sql_rows(const query::RecordBatches& batches,
                                                     query::QueryControl& query, std::uint64_t max_rows,
                                                     std::uint64_t max_bytes);

// A member of a result's row objects: columns of one name make one member,
// at the first one's place, holding the last one's cell (as an object's
// insert of a key already present keeps its place and takes the value).
struct SqlRowMember {
    std::string_view name;
    std::size_t column;
};
std::vector<SqlRowMember> sql_row_members(const query::arrow::Schema& schema);
// The same into `members`, cleared first: a caller that keeps the vector
// from one result to the next allocates nothing once it is large enough.
void sql_row_members(const query::arrow::Schema& schema, std::vector<SqlRowMember>& members);

// The text a cell is held as when it is none of null, a boolean, an integer
// or a double: hex of bytes, decimals, dates, timestamps, and a fixed-size
// list's compact JSON text. Written to `out`, which is cleared first.
void write_sql_cell_text(const query::arrow::Array& column, std::size_t row, std::string& out);

// One cell as a row object holds it, told to `form`: null() (NULL, NaN and
// the infinities, which have no JSON form), boolean(bool), signed_integer
// (int64), unsigned_integer(uint64; unsigned 64-bit values keep their value),
// real(finite double; a float widened) or text(string_view). `scratch` holds
// a text made for the call. The one description of a cell's form: the JSON
// value, its text and the binding's objects are all made through it.
template <class Form>
decltype(auto) visit_sql_cell(const query::arrow::Array& column, std::size_t row, std::string& scratch, Form& form) {
    namespace arrow = query::arrow;
    using arrow::TypeCode;
    if (column.is_null(row)) return form.null();
    const auto real = [&](double value) -> decltype(auto) {
        if (!std::isfinite(value)) return form.null();
        return form.real(value);
    };
    switch (column.type().code()) {
        case TypeCode::Int8: return form.signed_integer(column.values<std::int8_t>()[row]);
        case TypeCode::Int16: return form.signed_integer(column.values<std::int16_t>()[row]);
        case TypeCode::Int32: return form.signed_integer(column.values<std::int32_t>()[row]);
        case TypeCode::Int64: return form.signed_integer(column.values<std::int64_t>()[row]);
        case TypeCode::UInt8: return form.unsigned_integer(column.values<std::uint8_t>()[row]);
        case TypeCode::UInt16: return form.unsigned_integer(column.values<std::uint16_t>()[row]);
        case TypeCode::UInt32: return form.unsigned_integer(column.values<std::uint32_t>()[row]);
        case TypeCode::UInt64: return form.unsigned_integer(column.values<std::uint64_t>()[row]);
        case TypeCode::Float32: return real(static_cast<double>(column.values<float>()[row]));
        case TypeCode::Float64: return real(column.values<double>()[row]);
        case TypeCode::Boolean: return form.boolean(column.bool_value(row));
        case TypeCode::Utf8: return form.text(column.text(row));
        case TypeCode::Null: return form.null();
        default:
            write_sql_cell_text(column, row, scratch);
            return form.text(std::string_view(scratch));
    }
}

// One cell as a JSON value.
platform::json::JsonValue sql_cell_json(const query::arrow::Array& column, std::size_t row);

}  // namespace rerazuder::kit
