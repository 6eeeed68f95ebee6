#pragma once

// The values a staged row is given before it is validated: its AUTO_INCREMENT
// value from the table's counter, then its column defaults.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/table/table_engine.h"
#include "platform/include/expected.h"
#include "platform/include/files.h"

// The table's AUTO_INCREMENT counter: seeded on first use from the values the
// table already holds, raised past every value a row brings, handed out to
// staged rows without one and to reservations. Nothing here writes a file;
// every later manifest write records the counter once it is seeded.

namespace rerazuder::core {

// Full "AUTO_INCREMENT namespace exhausted": the counter stands at 2^63-1,
// which is never handed out.
Error auto_increment_exhausted();

// Gives a staged row its AUTO_INCREMENT value: appended when the row lacks
// the cell, in place of a Null cell. A row bringing its own Int64 keeps it and
// raises the counter past it (no uniqueness test). Returns the value
// assigned, or none (no AUTO_INCREMENT column, or the row brought a value).
// Refuses writes the table does not take; InvalidArgument for a cell of
// another kind, with nothing changed.
Result<std::optional<int64_t>> assign_auto_increment(TableEngine& table, RowCells& cells);

// Hands out the next value without a row; none without an AUTO_INCREMENT
// column.
Result<std::optional<int64_t>> reserve_auto_inc(TableEngine& table);

// Seeds an unseeded counter: 1 for a table without live rows, else past the
// highest stored value. A failure leaves it unseeded for the next try.
Result<void> ensure_auto_increment_seeded(TableEngine& table);

// The highest Int64 the column holds, never below 0: every newest version in
// the memtable and the mutable run (tombstones included), and for the sorted
// runs their pages' max statistics (no page is decoded, and rows deleted
// since still count).
Result<int64_t> max_auto_increment_value(const TableEngine& table, uint16_t column_id);

// Column defaults filled into a staged row: after its AUTO_INCREMENT value,
// before the row is validated. Each row gets its own readings of the clock
// and its own random bytes.

// Where NOW() and UUID() defaults come from; tests substitute fixed ones.
class DefaultValueSource {
public:
    virtual ~DefaultValueSource() = default;
    // Wall-clock nanoseconds since the Unix epoch.
    virtual int64_t unix_nanos_now() const = 0;
    virtual tl::expected<void, platform::IoError> fill_random(std::span<uint8_t> out) const = 0;
};

// The system clock and the operating system's random source.
const DefaultValueSource& system_default_value_source();

// For each column with a default (AUTO_INCREMENT columns aside), in schema
// order: a Null cell is replaced and a missing one appended; any other value
// stays. NOW() gives a Bytes column the UTC text of the whole second, a
// TimestampNanos column the nanoseconds and a Date64 column the milliseconds
// of the day's start; UUID() gives 16 random bytes, as drawn, as a Uuid or a
// Bytes value. Other "UUID generation failed: {}" when the random source
// fails: the cells filled before stay and the caller abandons the row.
Result<void> apply_column_defaults(const TableEngine& table, RowCells& cells,
                                   const DefaultValueSource& source = system_default_value_source());

// "2024-02-29T23:59:59Z": the whole second of `unix_nanos` in UTC (proleptic
// Gregorian); every instant before 1970 reads 1970-01-01T00:00:00Z.
std::string utc_seconds_text(int64_t unix_nanos);

}  // namespace rerazuder::core
