#include "query/src/functions/table_functions.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "query/src/arrow/builders.h"
#include "query/src/functions/json_table_rows.h"
#include "query/src/parser/token.h"

namespace rerazuder::query::functions {

namespace {

struct Entry {
    TableFunction function;
    std::string_view name;
    std::string_view module;
    bool recursive;
};

constexpr std::array<Entry, 5> kEntries = {{
    {TableFunction::JsonEach, "json_each", "rz$json_each", false},
    {TableFunction::JsonTree, "json_tree", "rz$json_tree", true},
    {TableFunction::JsonbEach, "jsonb_each", "rz$jsonb_each", false},
    {TableFunction::JsonbTree, "jsonb_tree", "rz$jsonb_tree", true},
    {TableFunction::Series, "series", "rz$series", false},
}};

const Entry& entry_of(TableFunction function) { return kEntries[static_cast<std::size_t>(function)]; }

QueryError planning_error(std::string text) { return QueryError::query_engine(std::move(text)); }

bool text_literal(const TableArgument& arg) {
    return arg.type.literal && arg.value.kind() == SqlKind::Text && arg.type.code == TypeCode::Utf8;
}

// Int32, Int64, UInt32 or UInt64 literals, not NULL; a UInt64 above the
// Int64 range never reaches here as an Int64 value, so it fails too.
std::optional<std::int64_t> integer_literal(const TableArgument& arg) {
    if (!arg.type.literal || arg.value.kind() != SqlKind::Int64) return std::nullopt;
    switch (arg.type.code) {
        case TypeCode::Int32:
        case TypeCode::Int64:
        case TypeCode::UInt32: return arg.value.int64();
        case TypeCode::UInt64:
            if (arg.value.int64() < 0) return std::nullopt;
            return arg.value.int64();
        default: return std::nullopt;
    }
}

QueryResult<void> check_json_call(std::string_view name, std::span<const TableArgument> args) {
    if (args.empty() || args.size() > 2) {
        return fail(planning_error(fmt::format("{} requires one JSON argument and an optional root path", name)));
    }
    if (!text_literal(args[0])) return fail(planning_error(fmt::format("{} arguments must be string literals", name)));
    if (args.size() == 2 && !text_literal(args[1])) {
        return fail(planning_error(fmt::format("{} root path must be a string literal", name)));
    }
    return {};
}

QueryResult<arrow::RecordBatch> series_batch(std::span<const TableArgument> args) {
    auto bounds = series_bounds(args);
    if (!bounds) return fail(std::move(bounds.error()));
    auto values = series_values(*bounds);
    if (!values) return fail(std::move(values.error()));
    arrow::Int64Builder builder;
    builder.append_values(*values);
    return arrow::RecordBatch::make(table_function_schema(TableFunction::Series), {builder.finish()},
                                    values->size());
}

}  // namespace

std::optional<TableFunction> table_function_named(std::string_view name) {
    for (const Entry& entry : kEntries) {
        if (sql::iequals(entry.name, name)) return entry.function;
    }
    return std::nullopt;
}

std::string_view table_function_name(TableFunction function) { return entry_of(function).name; }
std::string_view table_function_module(TableFunction function) { return entry_of(function).module; }

std::uint64_t table_function_serial(TableFunction function) {
    return std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(function);
}

arrow::SchemaRef table_function_schema(TableFunction function) {
    if (function != TableFunction::Series) return json_table_schema();
    static const arrow::SchemaRef series = arrow::make_schema({{"value", arrow::ArrowType::int64(), false}});
    return series;
}

QueryResult<SeriesBounds> series_bounds(std::span<const TableArgument> args) {
    std::vector<std::int64_t> values;
    for (const TableArgument& arg : args) {
        const std::optional<std::int64_t> value = integer_literal(arg);
        if (!value) return fail(planning_error("series arguments must be integer literals"));
        values.push_back(*value);
    }
    SeriesBounds bounds;
    switch (values.size()) {
        case 1: bounds.stop = values[0]; break;
        case 2: bounds = {values[0], values[1], 1}; break;
        case 3:
            if (values[2] == 0) return fail(planning_error("series step must not be 0"));
            bounds = {values[0], values[1], values[2]};
            break;
        default: return fail(planning_error("series requires stop, start/stop, or start/stop/step"));
    }
    return bounds;
}

QueryResult<std::vector<std::int64_t>> series_values(const SeriesBounds& bounds) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const bool up = bounds.step > 0;
    std::vector<std::int64_t> out;
    std::int64_t v = bounds.start;
    while (up ? v <= bounds.stop : v >= bounds.stop) {
        if (out.size() == kSeriesCap) return fail(planning_error("series output is capped at 1,000,000 rows"));
        out.push_back(v);
        std::int64_t next = 0;
        // Saturating: the limit itself is never emitted.
        if (__builtin_add_overflow(v, bounds.step, &next)) next = up ? kMax : kMin;
        if (next == (up ? kMax : kMin)) break;
        v = next;
    }
    return out;
}

QueryResult<void> check_table_call(TableFunction function, std::span<const TableArgument> args) {
    if (function == TableFunction::Series) {
        auto bounds = series_bounds(args);
        if (!bounds) return fail(std::move(bounds.error()));
        return {};
    }
    return check_json_call(entry_of(function).name, args);
}

QueryResult<arrow::RecordBatch> evaluate_table_call(TableFunction function, std::span<const TableArgument> args) {
    if (function == TableFunction::Series) return series_batch(args);
    const Entry& entry = entry_of(function);
    if (auto checked = check_json_call(entry.name, args); !checked) return fail(std::move(checked.error()));
    std::optional<std::string_view> root;
    if (args.size() == 2) root = args[1].value.bytes();
    return json_each_rows(entry.name, args[0].value.bytes(), root, entry.recursive);
}

QueryResult<std::int64_t> series_argument_value(std::string_view text) {
    const auto refuse = [text](std::string_view reason) {
        return fail(QueryError::schema(fmt::format("series module argument {} must be an integer: {}", text, reason)));
    };
    if (text.empty()) return refuse("cannot parse integer from empty string");
    const bool negative = text.front() == '-';
    std::string_view digits = text;
    if (text.front() == '+' || negative) digits.remove_prefix(1);
    if (digits.empty()) return refuse("invalid digit found in string");
    // Accumulated toward the sign so Int64's minimum fits.
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return refuse("invalid digit found in string");
        const int digit = c - '0';
        if (negative) {
            if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
                return refuse("number too small to fit in target type");
            }
            value = value * 10 - digit;
        } else {
            if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
                return refuse("number too large to fit in target type");
            }
            value = value * 10 + digit;
        }
    }
    return value;
}

}  // namespace rerazuder::query::functions
