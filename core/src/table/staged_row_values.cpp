#include "core/src/table/staged_row_values.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/src/execution/clock.h"
#include "core/src/memtable/memtable_scan.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "core/src/value.h"
#include "platform/include/codec.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

constexpr int64_t kExhausted = std::numeric_limits<int64_t>::max();

// A Float64 or Bytes key would silently defeat the counter.
Error wrong_auto_increment_value(uint16_t column_id, const Value& value) {
    return Error::invalid_argument(
        fmt::format("AUTO_INCREMENT column {} must be Int64 or NULL, got {}", column_id, value_debug(value)));
}

Result<int64_t> take_next_value(TableEngine& table) {
    if (auto seeded = ensure_auto_increment_seeded(table); !seeded) return fail(std::move(seeded.error()));
    const int64_t value = table.mutable_keys(table_internal).auto_increment.next;
    if (value == kExhausted) return fail(auto_increment_exhausted());
    table.mutable_keys(table_internal).auto_increment.next = value + 1;
    return value;
}

void raise_to_int64(int64_t& highest, const Row& row, uint16_t column_id) {
    auto cell = row.columns.find(column_id);
    if (cell != row.columns.end() && cell->second.kind() == ValueKind::Int64) {
        highest = std::max(highest, cell->second.as_int64());
    }
}

}  // namespace

Error auto_increment_exhausted() { return Error::full("AUTO_INCREMENT namespace exhausted"); }

Result<std::optional<int64_t>> assign_auto_increment(TableEngine& table, RowCells& cells) {
    if (auto writable = check_table_writable(table); !writable) return fail(std::move(writable.error()));
    if (table.mutable_keys(table_internal).auto_increment.state == AutoIncState::Absent) return std::optional<int64_t>();
    const uint16_t column_id = table.mutable_keys(table_internal).auto_increment.column_id;
    auto cell = std::find_if(cells.begin(), cells.end(), [&](const auto& c) { return c.first == column_id; });
    if (cell != cells.end() && cell->second.kind() != ValueKind::Null) {
        if (cell->second.kind() != ValueKind::Int64) return fail(wrong_auto_increment_value(column_id, cell->second));
        const int64_t supplied = cell->second.as_int64();
        if (auto seeded = ensure_auto_increment_seeded(table); !seeded) return fail(std::move(seeded.error()));
        if (supplied == kExhausted) return fail(auto_increment_exhausted());
        table.mutable_keys(table_internal).auto_increment.next = std::max({table.mutable_keys(table_internal).auto_increment.next, supplied + 1, int64_t{1}});
        return std::optional<int64_t>();
    }
    auto value = take_next_value(table);
    if (!value) return fail(std::move(value.error()));
    if (cell != cells.end()) {
        cell->second = Value::int64(*value);
    } else {
        cells.emplace_back(column_id, Value::int64(*value));
    }
    return std::optional<int64_t>(*value);
}

Result<std::optional<int64_t>> reserve_auto_inc(TableEngine& table) {
    if (auto writable = check_table_writable(table); !writable) return fail(std::move(writable.error()));
    if (table.mutable_keys(table_internal).auto_increment.state == AutoIncState::Absent) return std::optional<int64_t>();
    auto value = take_next_value(table);
    if (!value) return fail(std::move(value.error()));
    return std::optional<int64_t>(*value);
}

Result<void> ensure_auto_increment_seeded(TableEngine& table) {
    AutoIncrement& counter = table.mutable_keys(table_internal).auto_increment;
    if (counter.state != AutoIncState::Unseeded) return {};
    if (table.mutable_counters(table_internal).row_count == 0) {
        counter.next = std::max(counter.next, int64_t{1});
        counter.state = AutoIncState::Seeded;
        return {};
    }
    auto highest = max_auto_increment_value(table, counter.column_id);
    if (!highest) return fail(std::move(highest.error()));
    if (*highest == kExhausted) return fail(auto_increment_exhausted());
    counter.next = std::max({counter.next, *highest + 1, int64_t{1}});
    counter.state = AutoIncState::Seeded;
    return {};
}

Result<int64_t> max_auto_increment_value(const TableEngine& table, uint16_t column_id) {
    int64_t highest = 0;

    // Every version the in-memory stores hold counts, however new.
    const SnapshotStamp newest{types::HlcTimestamp{std::numeric_limits<uint64_t>::max(),
                                               std::numeric_limits<uint32_t>::max(),
                                               std::numeric_limits<uint32_t>::max()},
                           std::numeric_limits<uint64_t>::max()};
    MemtableScan memtable = be_tree_cursor(table.memory().memtable, newest);
    for (;;) {
        auto next = memtable_scan_next(memtable);
        if (!next) return fail(std::move(next.error()));
        if (!*next) break;
        raise_to_int64(highest, (*next)->version->row, column_id);
    }
    MutableRunScan mutable_run =
        mutable_run_merge_cursor(table.memory().mutable_run, SnapshotStamp{{}, std::numeric_limits<uint64_t>::max()});
    while (auto next = mutable_run_scan_next(mutable_run)) raise_to_int64(highest, next->version->row, column_id);

    for (const RunRef& ref : table.files().run_refs) {
        auto run = open_table_run(table, ref.run_id);
        if (!run) return fail(std::move(run.error()));
        const ColumnPageHeader* column = run->column(column_id);
        if (column == nullptr) continue;
        for (const PageStat& page : column->pages) {
            if (!page.max || page.max->size() != sizeof(int64_t)) continue;
            highest = std::max(highest, static_cast<int64_t>(platform::load_be<uint64_t>(*page.max)));
        }
    }
    return highest;
}

namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMilli = 1'000'000;
constexpr int64_t kNanosPerDay = 86'400 * kNanosPerSecond;

class SystemDefaultValueSource final : public DefaultValueSource {
public:
    int64_t unix_nanos_now() const override { return core::unix_nanos_now(); }
    tl::expected<void, platform::IoError> fill_random(std::span<uint8_t> out) const override {
        return platform::fill_os_random(out);
    }
};

std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

Value now_default(const TypeId& type, const DefaultValueSource& source) {
    const int64_t now = std::max<int64_t>(source.unix_nanos_now(), 0);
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
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss<seconds> time{at - day};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count());
}

}  // namespace rerazuder::core
