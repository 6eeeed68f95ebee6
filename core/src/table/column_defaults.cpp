/*
 * Fills the gaps in a row's cells from its table's column defaults. apply_column_defaults walks
 * the schema and asks default_value for each gap, which returns the fixed value or turns to the
 * given DefaultValueSource for the time or random bytes. Because the source is a parameter, the
 * results can be made repeatable.
 */
#include "core/src/table/column_defaults.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/src/execution/clock.h"
#include "platform/src/os_random.h"

namespace rerazuder::core {

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMilli = 1'000'000;
constexpr int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

class SystemDefaultValueSource final : public DefaultValueSource {
public:
    // The core:: qualifier matters: without it the name would find this member and call itself
    // without end.
    int64_t unix_nanos_now() const override { return core::unix_nanos_now(); }
    tl::expected<void, platform::IoError> fill_random(std::span<uint8_t> out) const override {
        return platform::fill_os_random(out);
    }
};

std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

Value now_default(const TypeId& type, const DefaultValueSource& source) {
    // A clock before 1970 counts as zero. Integer division rounds toward zero, so a negative time
    // would otherwise land on the following day's start.
    const int64_t now = std::max<int64_t>(source.unix_nanos_now(), 0);
    // For a date, 90,000 seconds after the epoch divides to day 1, becomes 86,400 seconds in
    // nanoseconds, and ends as 86,400,000 milliseconds.
    switch (type.kind()) {
        case TypeKind::TimestampNanos: return Value::int64(now);
        // A date holds whole days: the start of today, in milliseconds.
        case TypeKind::Date64: return Value::int64(now / kNanosPerDay * kNanosPerDay / kNanosPerMilli);
        default: return Value::bytes(text_bytes(utc_seconds_text(now)));
    }
}

Result<Value> uuid_default(const TypeId& type, const DefaultValueSource& source) {
    Uuid drawn{};
    if (auto filled = source.fill_random(drawn); !filled) {
        return fail(Error::other(fmt::format("UUID generation failed: {}", filled.error().text())));
    }
    if (type.kind() == TypeKind::Bytes) return Value::bytes(std::vector<uint8_t>(drawn.begin(), drawn.end()));
    return Value::uuid(drawn);
}

Result<Value> default_value(const ColumnDef& column, const DefaultValueSource& source) {
    // The default must be present; apply_column_defaults has checked that before calling.
    const DefaultExpr& expr = *column.default_value;
    switch (expr.kind()) {
        case DefaultKind::Static: return expr.value();
        case DefaultKind::Now: return now_default(column.ty, source);
        case DefaultKind::Uuid: return uuid_default(column.ty, source);
    }
    return expr.value();
}

}  // namespace

const DefaultValueSource& system_default_value_source() {
    static const SystemDefaultValueSource source;
    return source;
}

Result<void> apply_column_defaults(const TableEngine& table, RowCells& cells, const DefaultValueSource& source) {
    for (const ColumnDef& column : table.schema().columns) {
        if (!column.default_value || column.flags.auto_increment()) continue;
        // Cells are matched by column id, not by position, so they may arrive in any order and
        // appended ones need no sorting.
        auto cell = std::find_if(cells.begin(), cells.end(), [&](const auto& c) { return c.first == column.id; });
        if (cell != cells.end() && !cell->second.is_null()) continue;
        auto value = default_value(column, source);
        if (!value) return fail(std::move(value.error()));
        if (cell != cells.end()) {
            cell->second = std::move(*value);
        } else {
            cells.emplace_back(column.id, std::move(*value));
        }
    }
    return {};
}

std::string utc_seconds_text(int64_t unix_nanos) {
    using namespace std::chrono;
    const sys_seconds at{seconds{std::max<int64_t>(unix_nanos, 0) / kNanosPerSecond}};
    // Splitting off whole days leaves the time of day: 90,061 seconds is day 1 plus 3,661 seconds,
    // giving 1970-01-02T01:01:01Z.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{at - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

}  // namespace rerazuder::core
