#pragma once

// Column defaults filled into a staged row: after its AUTO_INCREMENT value,
// before the row is validated. Each row gets its own readings of the clock
// and its own random bytes.

#include <cstdint>
#include <span>
#include <string>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/table/table_engine.h"
#include "platform/src/expected.h"
#include "platform/src/io_error.h"

namespace rerazuder::core {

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
