/*
 * Converts the record batches of a finished SQL statement into an Arrow IPC file or JSON rows, or
 * just counts the rows, while holding the result to a row limit and a byte limit. Every path runs
 * the query's checkpoint at intervals of a fixed number of rows, so a long conversion can still be
 * cancelled. For JSON the byte limit applies to the compact text of the rows; for Arrow it applies
 * to the bytes written to the file. Cells go through one shared visitor with different receivers,
 * which is what keeps measured text and built values in step. An error made here carries the
 * query's id and commit progress, and the caller must then end the statement, as sql_arrow does.
 */
#include "kit/src/db/sql_results.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "kit/src/db/kit_database.h"
#include "kit/src/db/sql_errors.h"
#include "kit/src/db/sql_worker.h"
#include "platform/include/json.h"
#include "query/include/arrow.h"
#include "query/include/records/query_error.h"
#include "query/include/records/value_text.h"

namespace rerazuder::kit {

namespace {

namespace arrow = query::arrow;
using platform::json::JsonValue;

// Stops at the largest value instead of wrapping, since a wrapped total would look small and pass
// a limit. Adding 5 to the maximum less 2 gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The state is fixed, not read from the query, because these errors arise while its result is
// being converted. No cancellation reason is set, so a later enrichment can add one.
SqlErrorDetail serializing_detail() {
    SqlErrorDetail detail;
    detail.server_state = "serializing";
    return detail;
}

// Writes the exact decimal without going through a double. 12345 at scale 2 gives 123.45, and -5
// at scale 2 is padded to 005 and gives -0.05. Scale 0 adds no point.
std::string decimal_text(platform::int128 unscaled, int scale) {
    const bool negative = unscaled < 0;
    // Adding one before negating keeps the smallest 128-bit value in range; its plain negation
    // would overflow.
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(unscaled + 1)) + 1
                                           : static_cast<unsigned __int128>(unscaled);
    std::string digits;
    // The body runs at least once, so zero gives the digit 0 and not an empty text.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (scale > 0) {
        // Pads until at least one digit is left in front of the point.
        if (digits.size() <= static_cast<std::size_t>(scale)) digits.insert(0, scale + 1 - digits.size(), '0');
        digits.insert(digits.end() - scale, '.');
    }
    return negative ? "-" + digits : digits;
}

std::string timestamp_nanos_text(std::int64_t nanos) {
    // Floor division in two steps: subtracting the fraction first overflows
    // at the earliest instant a nanosecond count holds.
    std::int64_t seconds = nanos / 1'000'000'000;
    std::int64_t fraction = nanos % 1'000'000'000;
    // C++ division rounds toward zero, so instants before the epoch need a correction. For -1 it
    // gives second 0 and fraction -1, which becomes second -1 and fraction 999999999.
    if (fraction < 0) {
        fraction += 1'000'000'000;
        --seconds;
    }
    return query::functions::timestamp_text(seconds, 1) + fmt::format(".{:09}", fraction);
}

std::string bytes_view(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// Takes a chunk whole or not at all; one that brings the buffer exactly to the limit is accepted.
// The shared flag records a refusal separately from the error text, so the caller can still tell a
// passed limit from another failure after the Arrow writer has reported it in its own words.
tl::expected<void, std::string> ByteLimitedWriter::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (saturating_add(buffer_.size(), bytes.size()) > limit_) {
        *limit_hit_ = true;
        return tl::unexpected<std::string>(std::string(kByteLimitText));
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

KitError sql_result_limit_error(const query::QueryControl& query, std::uint64_t max_rows, std::uint64_t max_bytes) {
    KitError error = KitError::with_message(KitErrorKind::ResultLimitExceeded,
                                            fmt::format("SQL result exceeds {} rows or {} bytes", max_rows, max_bytes));
    error.query_id = query_id_text(query.query_id());
    error.max_rows = max_rows;
    error.max_bytes = max_bytes;
    error.progress = progress_of_status(query.status());
    error.detail = serializing_detail();
    return error;
}

KitError sql_serialization_error(const query::QueryControl& query, std::string text) {
    KitError error = KitError::with_message(KitErrorKind::Serialization, std::move(text));
    error.query_id = query_id_text(query.query_id());
    error.progress = progress_of_status(query.status());
    error.detail = serializing_detail();
    return error;
}

// `limit_hit` is the flag set by ByteLimitedWriter. When it is set, `text` is dropped in favour of
// the message that names both limits.
KitError sql_arrow_failure_error(const query::QueryControl& query, std::uint64_t max_rows, std::uint64_t max_bytes,
                                 bool limit_hit, std::string text) {
    return limit_hit ? sql_result_limit_error(query, max_rows, max_bytes)
                     : sql_serialization_error(query, std::move(text));
}

// Writes the batches slice by slice, with a checkpoint before each slice. The row limit is tested
// before a slice is written, while the byte limit shows up as a write error from the sink.
KitResult<std::vector<std::uint8_t>> collect_sql_arrow_batches(const query::RecordBatches& batches,
                                                              query::QueryControl& query, std::uint64_t max_rows,
                                                              std::uint64_t max_bytes) {
    // With no batches the answer is still a complete file, with an empty schema.
    const arrow::SchemaRef schema = batches.empty() ? arrow::make_schema({}) : batches.front()->schema();
    auto limit_hit = std::make_shared<bool>(false);
    ByteLimitedWriter sink(max_bytes, limit_hit);
    // Reads the flag when called, not when defined, so it sees whether the write that just failed
    // was refused by the sink.
    auto failed = [&](const query::QueryError& error) {
        return kit_fail(sql_arrow_failure_error(query, max_rows, max_bytes, *limit_hit, error.text()));
    };
    auto writer = arrow::IpcFileWriter::open(sink, schema);
    if (!writer) return failed(writer.error());
    std::uint64_t total = 0;
    for (const auto& batch : batches) {
        for (std::size_t offset = 0; offset < batch->num_rows(); offset += kSqlResultSliceRows) {
            if (auto checked = query.query_checkpoint(); !checked) {
                return kit_fail(kit_error_from_query_error(checked.error()));
            }
            const std::size_t rows = std::min(kSqlResultSliceRows, batch->num_rows() - offset);
            total = saturating_add(total, rows);
            // The total already includes the coming slice, so exactly `max_rows` rows pass and one
            // more is refused.
            if (total > max_rows) return kit_fail(sql_result_limit_error(query, max_rows, max_bytes));
            if (auto written = writer->write(batch->slice(offset, rows)); !written) return failed(written.error());
        }
    }
    // Finishing writes the file's footer, which also counts toward the byte limit, so a result
    // whose batches all fitted can still fail here.
    if (auto finished = writer->finish(); !finished) return failed(finished.error());
    return std::move(sink).take();
}

namespace {

// A cell's compact JSON text, appended to `out`.
struct CellText {
    std::string& out;
    void null() { out += "null"; }
    void boolean(bool value) { out += value ? "true" : "false"; }
    void signed_integer(std::int64_t value) { platform::json::write_json_i64(out, value); }
    void unsigned_integer(std::uint64_t value) { platform::json::write_json_u64(out, value); }
    void real(double value) { platform::json::write_json_number(out, value); }
    void text(std::string_view value) { platform::json::write_json_string(out, value); }
};

// Offers the same methods as CellText but returns JSON values, so visit_sql_cell can serve both
// and a cell's type is judged in one place.
struct CellValue {
    JsonValue null() { return nullptr; }
    JsonValue boolean(bool value) { return JsonValue(value); }
    JsonValue signed_integer(std::int64_t value) { return JsonValue(value); }
    JsonValue unsigned_integer(std::uint64_t value) { return JsonValue(value); }
    JsonValue real(double value) { return JsonValue(value); }
    JsonValue text(std::string_view value) { return JsonValue(value); }
};

// The compact text of an object's key and its colon.
std::size_t key_text_size(std::string_view name) {
    // The name is really written out because escaping can lengthen it. The key id takes 4 bytes
    // with its quotes, and 5 with the colon.
    std::string text;
    platform::json::write_json_string(text, name);
    return text.size() + 1;
}

}  // namespace

// Replaces the contents of `out` rather than appending to it. The cell's value is read without a
// null test, so the caller must have dealt with null before.
void write_sql_cell_text(const arrow::Array& column, std::size_t row, std::string& out) {
    using arrow::TypeCode;
    out.clear();
    switch (column.type().code()) {
        case TypeCode::Binary: out = query::functions::lower_hex(bytes_view(column.binary(row))); return;
        case TypeCode::FixedSizeBinary: out = query::functions::lower_hex(bytes_view(column.fixed_bytes(row))); return;
        case TypeCode::Decimal128: out = decimal_text(column.decimal(row), column.type().scale()); return;
        case TypeCode::Date32: out = query::functions::date32_text(column.values<std::int32_t>()[row]); return;
        case TypeCode::Date64:
            // Date64 counts milliseconds; 172,800,000 divided by the 86,400,000 of a day gives day
            // 2.
            out = query::functions::date32_text(column.values<std::int64_t>()[row] / 86'400'000);
            return;
        case TypeCode::Timestamp: out = timestamp_nanos_text(column.values<std::int64_t>()[row]); return;
        case TypeCode::FixedSizeList: {
            const arrow::Array& child = column.list_child();
            const auto n = static_cast<std::size_t>(column.type().list_size());
            CellText items{out};
            // A nested item needs a buffer of its own: this function clears the string it is
            // given, so passing `out` on would wipe the items already written.
            std::string scratch;
            out += '[';
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0) out += ',';
                // The child array holds the items of all rows end to end, and a sliced list still
                // points at the whole child, so the slice's offset is added before multiplying.
                // With offset 2, row 1 and 3 items per list, the items are 9 to 11.
                visit_sql_cell(child, (column.offset() + row) * n + i, scratch, items);
            }
            out += ']';
            return;
        }
        default: {
            // Types with a fixed byte width come out as the hex of their raw bytes; those without
            // one give an empty text.
            const auto bytes = column.type().byte_width() > 0 ? column.fixed_bytes(row) : std::span<const std::uint8_t>{};
            out = query::functions::lower_hex(bytes_view(bytes));
            return;
        }
    }
}

JsonValue sql_cell_json(const arrow::Array& column, std::size_t row) {
    CellValue value;
    std::string scratch;
    return visit_sql_cell(column, row, scratch, value);
}

std::vector<SqlRowMember> sql_row_members(const arrow::Schema& schema) {
    std::vector<SqlRowMember> members;
    sql_row_members(schema, members);
    return members;
}

// Gives one member per distinct name, as a JSON object has. A repeated name keeps its first
// position but takes the last column: columns a, b, a give a from column 2 and then b from column
// 1. The names are views into the schema, which must outlive the members.
void sql_row_members(const arrow::Schema& schema, std::vector<SqlRowMember>& members) {
    members.clear();
    members.reserve(schema.size());
    for (std::size_t c = 0; c < schema.size(); ++c) {
        const std::string_view name = schema.field(c).name;
        auto same = std::find_if(members.begin(), members.end(),
                                 [&](const SqlRowMember& member) { return member.name == name; });
        if (same != members.end()) {
            same->column = c;
        } else {
            members.push_back(SqlRowMember{.name = name, .column = c});
        }
    }
}

namespace {

// The most bytes of compact JSON a cell of `column` at `row` can take, or
// nothing for a type written through write_sql_cell_text (not bounded here).
// A double's shortest digits are at most 17 with a sign, a point, leading
// zeros or an exponent (24 bytes at most); a text byte grows to \u00XX at
// most.
std::optional<std::uint64_t> cell_text_bound(const arrow::Array& column, std::size_t row) {
    using arrow::TypeCode;
    // Both extremes take 20 characters: -9223372036854775808 with its sign and
    // 18446744073709551615 without one.
    if (column.type().is_integer()) return 20;
    switch (column.type().code()) {
        case TypeCode::Null:
        // The longest of the possible texts is false; null and true take 4.
        case TypeCode::Boolean: return 5;
        case TypeCode::Float32:
        case TypeCode::Float64: return 24;
        // Two quotes plus six bytes for each byte of text, so a two-byte text is bounded by 14. A
        // null cell is written as the four letters of null.
        case TypeCode::Utf8: return column.is_null(row) ? 4 : 2 + 6 * std::uint64_t{column.text(row).size()};
        default: return std::nullopt;
    }
}

// The members of each batch in turn, into one vector the thread keeps.
std::vector<SqlRowMember>& members_of(const arrow::RecordBatch& batch) {
    // The next call on the same thread overwrites what the returned reference shows, so a caller
    // must be done with one batch's members before asking for the next.
    thread_local std::vector<SqlRowMember> members;
    sql_row_members(*batch.schema(), members);
    return members;
}

// Whether every row's text together, with the commas between rows, stays
// within `max_bytes` whatever the cells' exact texts: then the byte limit
// cannot be passed and no row needs writing to be measured.
bool rows_surely_fit(const query::RecordBatches& batches, std::uint64_t max_bytes) {
    std::uint64_t bound = 0;
    for (const auto& batch : batches) {
        const std::vector<SqlRowMember>& members = members_of(*batch);
        // Two braces and a comma between rows, then the commas between members. The row comma is
        // counted for the first row too, which only makes the bound slightly high. Columns a and b
        // give 3 + 1 + 4 + 4 = 12.
        std::uint64_t frame = 3 + (members.empty() ? 0 : members.size() - 1);
        for (const SqlRowMember& member : members) frame += key_text_size(member.name);
        for (std::size_t p = 0; p < batch->num_rows(); ++p) {
            bound = saturating_add(bound, frame);
            for (const SqlRowMember& member : members) {
                const auto cell = cell_text_bound(*batch->column(member.column), p);
                // One cell of an unbounded type is enough to give up. The answer false means only
                // that the rows must be measured, not that they exceed the limit.
                if (!cell) return false;
                bound = saturating_add(bound, *cell);
            }
            if (bound > max_bytes) return false;
        }
    }
    return true;
}

}  // namespace

// Returns the number of rows if both limits hold, without building any JSON values. When the rough
// bound already fits, the cells' text is not written at all; otherwise each row is written and its
// exact size added up.
KitResult<std::size_t> measure_sql_rows(const query::RecordBatches& batches, query::QueryControl& query,
                                        std::uint64_t max_rows, std::uint64_t max_bytes) {
    std::uint64_t count = 0;
    if (rows_surely_fit(batches, max_bytes)) {
        // Only the row limit and the checkpoints remain, at the same rows.
        for (const auto& batch : batches) {
            for (std::size_t p = 0; p < batch->num_rows(); ++p) {
                // `p` starts again with each batch, so the first row of every batch is a
                // checkpoint too. The full checkpoint runs only when checkpoint_clear does not
                // answer true.
                if (p % kSqlResultSliceRows == 0 && !query.checkpoint_clear()) {
                    if (auto checked = query.query_checkpoint(); !checked) {
                        return kit_fail(kit_error_from_query_error(checked.error()));
                    }
                }
                // Tested before the row is counted: with a limit of 2 the third row is refused.
                if (count >= max_rows) return kit_fail(sql_result_limit_error(query, max_rows, max_bytes));
                ++count;
            }
        }
        return static_cast<std::size_t>(count);
    }
    std::uint64_t bytes = 0;
    // Each row's cells are written only to be measured; one buffer serves
    // every row, another the texts made for single cells.
    std::string text;
    std::string scratch;
    CellText cells{text};
    for (const auto& batch : batches) {
        const std::vector<SqlRowMember>& members = members_of(*batch);
        // The braces, the keys with their colons and the commas between
        // members: the same for every row of the batch.
        std::size_t frame = 2 + (members.empty() ? 0 : members.size() - 1);
        for (const SqlRowMember& member : members) frame += key_text_size(member.name);
        for (std::size_t p = 0; p < batch->num_rows(); ++p) {
            if (p % kSqlResultSliceRows == 0) {
                if (auto checked = query.query_checkpoint(); !checked) {
                    return kit_fail(kit_error_from_query_error(checked.error()));
                }
            }
            if (count >= max_rows) return kit_fail(sql_result_limit_error(query, max_rows, max_bytes));
            text.clear();
            // Goes through the members, not the columns, so a repeated name is measured once, as
            // it appears in the object.
            for (const SqlRowMember& member : members) visit_sql_cell(*batch->column(member.column), p, scratch, cells);
            // A row adds its frame, its cells and, except for the first, one comma. Two rows
            // {"a":1} and {"a":2} add 7 and then 8, 15 in all; the brackets of an enclosing array
            // are not counted.
            bytes = saturating_add(bytes, saturating_add(frame + text.size(), count == 0 ? 0 : 1));
            if (bytes > max_bytes) return kit_fail(sql_result_limit_error(query, max_rows, max_bytes));
            ++count;
        }
    }
    return static_cast<std::size_t>(count);
}

// Builds the rows as JSON values and applies the limits as it goes. Passing either limit fails the
// whole call, so the caller gets no partial result.
KitResult<std::vector<JsonValue>> collect_sql_rows(const query::RecordBatches& batches, query::QueryControl& query,
                                                  std::uint64_t max_rows, std::uint64_t max_bytes) {
    std::vector<JsonValue> rows;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    // Each row's text is written only to be measured; one buffer serves
    // every row.
    std::string text;
    std::size_t total_rows = 0;
    // The real row count keeps the reservation below small when the limits are very large numbers.
    for (const auto& batch : batches) total_rows += batch->num_rows();
    // Room for the rows that can pass the limits (a row's text is at least
    // "{}").
    rows.reserve(std::min<std::uint64_t>({total_rows, max_rows, max_bytes / 2}));
    for (const auto& batch : batches) {
        const arrow::Schema& schema = *batch->schema();
        for (std::size_t p = 0; p < batch->num_rows(); ++p) {
            if (p % kSqlResultSliceRows == 0) {
                if (auto checked = query.query_checkpoint(); !checked) {
                    return kit_fail(kit_error_from_query_error(checked.error()));
                }
            }
            if (count >= max_rows) return kit_fail(sql_result_limit_error(query, max_rows, max_bytes));
            platform::json::JsonObject object;
            object.reserve(schema.size());
            for (std::size_t c = 0; c < schema.size(); ++c) {
                object.insert(schema.field(c).name, sql_cell_json(*batch->column(c), p));
            }
            JsonValue row(std::move(object));
            text.clear();
            platform::json::write_json(text, row);
            // Counts as measure_sql_rows does, with a comma for each row after the first, so both
            // apply the byte limit to the same text.
            bytes = saturating_add(bytes, saturating_add(text.size(), count == 0 ? 0 : 1));
            if (bytes > max_bytes) return kit_fail(sql_result_limit_error(query, max_rows, max_bytes));
            rows.push_back(std::move(row));
            ++count;
        }
    }
    return rows;
}

// Waits for the worker's statement, converts its result and ends the statement on either outcome.
// Once the join has succeeded, each way out has to finish the statement.
KitResult<std::vector<std::uint8_t>> KitDatabase::sql_arrow(SqlWorker& worker, std::uint64_t max_rows,
                                                           std::uint64_t max_bytes) const {
    // Holds a share of the session from before the join, because completing the statement
    // afterwards still needs it.
    const std::shared_ptr<query::SqlSession> session = worker.session;
    auto finished = join_sql_worker(worker);
    if (!finished) return kit_fail(std::move(finished.error()));
    auto file = collect_sql_arrow_batches(finished->batches(), *finished->control(), max_rows, max_bytes);
    if (!file) {
        // The error's kind decides how the entry is closed, so a passed limit is recorded
        // differently from a failed conversion.
        finish_failed_sql_statement(*finished, file.error());
        return file;
    }
    // The file is handed out only once the query has completed. A cancellation that arrived during
    // the conversion discards the finished bytes and returns the error.
    if (auto completed = complete_sql_statement(*session, *finished); !completed) {
        return kit_fail(std::move(completed.error()));
    }
    return file;
}

}  // namespace rerazuder::kit
