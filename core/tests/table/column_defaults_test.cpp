#include "core/src/table/staged_row_values.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/src/value.h"
#include "core/tests/support/column_fixture.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {
namespace {

// 2024-02-29T23:59:59Z.
constexpr int64_t kLeapDayLastSecond = 1709251199LL * 1'000'000'000 + 999'999'999;

// A fixed clock, and random bytes that count up so that each draw differs.
class FixedSource final : public DefaultValueSource {
public:
    explicit FixedSource(int64_t now) : now_(now) {}
    int64_t unix_nanos_now() const override { return now_; }
    tl::expected<void, platform::IoError> fill_random(std::span<uint8_t> out) const override {
        if (broken) return tl::unexpected(platform::IoError::with_kind(platform::IoErrorKind::Other, "no entropy"));
        ++draws;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(draws * 16 + i);
        return {};
    }
    bool broken = false;
    mutable uint8_t draws = 0;

private:
    int64_t now_;
};

ColumnDef column(uint16_t id, std::string name, TypeId ty, std::optional<DefaultExpr> default_value,
                 uint32_t flags = ColumnFlags::kNullable) {
    ColumnDef out = test_column(id, std::move(name), std::move(ty), flags);
    out.default_value = std::move(default_value);
    return out;
}

// "2=Int64(5) 3=Null": readable when a comparison fails.
std::string cells_text(const RowCells& cells) {
    std::string out;
    for (const auto& [id, value] : cells) out += std::to_string(id) + "=" + value_debug(value) + " ";
    return out;
}

Value text(std::string_view s) { return Value::bytes(std::vector<uint8_t>(s.begin(), s.end())); }

Uuid counted_bytes(uint8_t draw) {
    Uuid out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(draw * 16 + i);
    return out;
}

// Id 1 the AUTO_INCREMENT key (with a default it never uses), then one
// column per kind of default, and one without.
Schema defaults_schema() {
    Schema schema;
    schema.columns = {
        column(1, "id", TypeId(TypeKind::Int64), DefaultExpr::static_value(Value::int64(-1)),
               ColumnFlags::kPrimaryKey | ColumnFlags::kAutoIncrement),
        column(2, "qty", TypeId(TypeKind::Int64), DefaultExpr::static_value(Value::int64(5))),
        column(3, "made", TypeId(TypeKind::Bytes), DefaultExpr::now()),
        column(4, "made_ns", TypeId(TypeKind::TimestampNanos), DefaultExpr::now()),
        column(5, "made_day", TypeId(TypeKind::Date64), DefaultExpr::now()),
        column(6, "ref", TypeId(TypeKind::Uuid), DefaultExpr::uuid()),
        column(7, "ref_bytes", TypeId(TypeKind::Bytes), DefaultExpr::uuid()),
        column(8, "note", TypeId(TypeKind::Bytes), DefaultExpr::static_value(Value::null())),
        column(9, "plain", TypeId(TypeKind::Int64), std::nullopt),
    };
    return schema;
}

TableEngine defaults_table() { return make_table_engine(1, "t", defaults_schema()); }

TEST(ColumnDefaultsTest, MissingCellsAreAppendedInSchemaOrderAfterTheRowsOwn) {
    const TableEngine table = defaults_table();
    FixedSource source(kLeapDayLastSecond);
    RowCells cells{{9, Value::int64(1)}, {2, Value::int64(8)}};
    ASSERT_TRUE(apply_column_defaults(table, cells, source));
    const int64_t day_start_millis = 1709164800000LL;
    const Uuid second_draw = counted_bytes(2);
    EXPECT_EQ(cells_text(cells), cells_text(RowCells{
                         {9, Value::int64(1)},
                         {2, Value::int64(8)},
                         {3, text("2024-02-29T23:59:59Z")},
                         {4, Value::int64(kLeapDayLastSecond)},
                         {5, Value::int64(day_start_millis)},
                         {6, Value::uuid(counted_bytes(1))},
                         {7, Value::bytes(std::vector<uint8_t>(second_draw.begin(), second_draw.end()))},
                         {8, Value::null()},
                     }));
}

TEST(ColumnDefaultsTest, NullCellsAreReplacedInPlaceAndValuesKept) {
    const TableEngine table = defaults_table();
    FixedSource source(0);
    RowCells cells{{2, Value::null()}, {6, Value::null()}, {1, Value::null()}};
    for (uint16_t id : {3, 4, 5, 7, 8}) cells.emplace_back(id, Value::int64(id));
    ASSERT_TRUE(apply_column_defaults(table, cells, source));
    RowCells expected{{2, Value::int64(5)}, {6, Value::uuid(counted_bytes(1))}, {1, Value::null()}};
    for (uint16_t id : {3, 4, 5, 7, 8}) expected.emplace_back(id, Value::int64(id));
    EXPECT_EQ(cells_text(cells), cells_text(expected));
}

TEST(ColumnDefaultsTest, TheAutoIncrementColumnIsNeverFilled) {
    const TableEngine table = defaults_table();
    FixedSource source(0);
    RowCells cells;
    ASSERT_TRUE(apply_column_defaults(table, cells, source));
    for (const auto& [id, value] : cells) EXPECT_NE(id, 1) << value_debug(value);
}

TEST(ColumnDefaultsTest, EveryRowDrawsItsOwnUuid) {
    const TableEngine table = defaults_table();
    RowCells first;
    RowCells second;
    ASSERT_TRUE(apply_column_defaults(table, first));
    ASSERT_TRUE(apply_column_defaults(table, second));
    const auto uuid_of = [](const RowCells& cells) {
        for (const auto& [id, value] : cells) {
            if (id == 6) return value;
        }
        return Value::null();
    };
    ASSERT_EQ(uuid_of(first).kind(), ValueKind::Uuid);
    EXPECT_NE(uuid_of(first), uuid_of(second));
}

TEST(ColumnDefaultsTest, NowTextIsTheWholeUtcSecond) {
    struct Case {
        int64_t nanos;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1970-01-01T00:00:00Z"},
        {-86'400LL * 1'000'000'000 * 400, "1970-01-01T00:00:00Z"},
        {kLeapDayLastSecond, "2024-02-29T23:59:59Z"},
        {951'782'400LL * 1'000'000'000, "2000-02-29T00:00:00Z"},
        {4'107'542'399LL * 1'000'000'000, "2100-02-28T23:59:59Z"},
        {4'107'542'400LL * 1'000'000'000, "2100-03-01T00:00:00Z"},
        {std::numeric_limits<int64_t>::max(), "2262-04-11T23:47:16Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(utc_seconds_text(c.nanos), c.text) << c.nanos;
}

TEST(ColumnDefaultsTest, AFailedRandomSourceFailsTheRowLeavingEarlierCellsFilled) {
    const TableEngine table = defaults_table();
    FixedSource source(0);
    source.broken = true;
    RowCells cells;
    auto refused = apply_column_defaults(table, cells, source);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Other);
    EXPECT_EQ(refused.error().message(), "UUID generation failed: no entropy");
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0], (std::pair<uint16_t, Value>{2, Value::int64(5)}));
}

TEST(ColumnDefaultsTest, ATableWithoutDefaultsLeavesTheRowAlone) {
    TableFixture f;
    RowCells cells{{2, Value::null()}};
    ASSERT_TRUE(apply_column_defaults(f.table, cells));
    EXPECT_EQ(cells, (RowCells{{2, Value::null()}}));
}

}  // namespace
}  // namespace rerazuder::core::testing
