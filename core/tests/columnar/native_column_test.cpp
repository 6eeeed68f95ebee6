#include "core/src/columnar/native_column.h"
#include "core/src/columnar/native_cell.h"
#include "core/src/columnar/native_column_builder.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <span>

#include <gtest/gtest.h>

#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

std::vector<uint8_t> b(std::initializer_list<uint8_t> v) { return v; }

NativeColumn bytes_column(std::vector<uint32_t> offsets, std::vector<uint8_t> values) {
    const std::size_t rows = offsets.size() - 1;
    return NativeColumn(NativeBytes{std::move(offsets), std::move(values), all_valid_bitmap(rows)});
}

TEST(NativeColumn, FromValuesKeepsOnlyTheKindsOwnVariant) {
    const std::vector<Value> ints{Value::int64(7), Value::null(), Value::float64(1.5)};
    const NativeColumn c = NativeColumn::from_values(TypeId(TypeKind::Int64), ints);
    EXPECT_EQ(c.storage(), NativeColumn::Storage(NativeInt64{{7, 0, 0}, {0x01}}));

    const std::vector<Value> json{Value::json("{}"), Value::bytes(b({1}))};
    const NativeColumn j = NativeColumn::from_values(TypeId(TypeKind::Json), json);
    EXPECT_EQ(j.kind(), NativeKind::Bytes);
    EXPECT_FALSE(j.get(0).has_value());
    EXPECT_EQ(j.get(1), Value::bytes(b({1})));
}

TEST(NativeColumn, GetPastTheEndOrMissingValidityIsNone) {
    const std::vector<Value> nine(9, Value::int64(1));
    const NativeColumn c = NativeColumn::from_values(TypeId(TypeKind::Int64), nine);
    EXPECT_TRUE(c.get(8).has_value());
    EXPECT_FALSE(c.get(9).has_value());
    const NativeColumn short_bits(NativeInt64{std::vector<int64_t>(9, 1), {0xFF}});
    EXPECT_FALSE(short_bits.get(8).has_value());
}

// One reused cell walked over every kind's rows, forward and back and from
// kind to kind, holds exactly what get gives (Null where get has none), and
// a Bytes cell keeps its buffer when a shorter value follows a longer one.
TEST(NativeColumn, GetIntoAReusedCellAgreesWithGet) {
    NativeBytes text{{0, 5, 5, 6, 6}, {'h', 'e', 'l', 'l', 'o', 'x'}, {0x0D}};  // row 1 null, row 3 empty
    const std::vector<NativeColumn> columns{
        NativeColumn(NativeInt64{{-3, 0, 9}, {0x05}}),
        NativeColumn(NativeFloat64{{1.5, -0.0, 2.0}, {0x03}}),
        NativeColumn(NativeBool{{1, 0, 1}, {0x07}}),
        NativeColumn(std::move(text)),
        NativeColumn(NativeInt64{{1, 2}, {}}),  // validity shorter than the data: all null
    };
    Value cell = Value::bytes(b({9, 9}));
    for (const NativeColumn& column : columns) {
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t step = 0; step <= column.rows() + 1; ++step) {
                const std::size_t row = pass == 0 ? step : column.rows() + 1 - step;
                SCOPED_TRACE(testing::Message() << "kind " << int(column.kind()) << " row " << row);
                const std::optional<Value> expected = column.get(row);
                EXPECT_EQ(native_cell_into(column, row, cell), expected.has_value());
                EXPECT_EQ(cell, expected.value_or(Value::null()));
            }
        }
    }
    const NativeColumn& bytes = columns[3];
    ASSERT_TRUE(native_cell_into(bytes, 0, cell));
    const uint8_t* buffer = cell.as_bytes().data();
    ASSERT_TRUE(native_cell_into(bytes, 2, cell));
    EXPECT_EQ(cell, Value::bytes(b({'x'})));
    EXPECT_EQ(cell.as_bytes().data(), buffer);
}

TEST(NativeColumn, SliceRebasesOffsetsAndValidity) {
    const NativeColumn c = bytes_column({0, 2, 5, 9}, b({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    const NativeColumn s = c.slice(1, 3);
    EXPECT_EQ(std::get<NativeBytes>(s.storage()), (NativeBytes{{0, 3, 7}, b({2, 3, 4, 5, 6, 7, 8}), {0x03}}));
    EXPECT_EQ(c.slice(2, 2).rows(), 0u);
    EXPECT_THROW((void)c.slice(2, 1), platform::InvariantFailure);
}

TEST(NativeColumn, ConcatSkipsOtherKindsAndTakeRepeats) {
    const std::vector<Value> three{Value::int64(1), Value::null(), Value::int64(3)};
    const std::vector<Value> two{Value::float64(1), Value::float64(2)};
    const std::vector<Value> one{Value::int64(4)};
    const NativeColumn parts[] = {NativeColumn::from_values(TypeId(TypeKind::Int64), three),
                                  NativeColumn::from_values(TypeId(TypeKind::Float64), two),
                                  NativeColumn::from_values(TypeId(TypeKind::Int64), one)};
    auto joined = NativeColumn::concat(parts);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->storage(), NativeColumn::Storage(NativeInt64{{1, 0, 3, 4}, {0x0D}}));

    const std::size_t positions[] = {2, 0, 2};
    auto taken = parts[0].take(positions);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->storage(), NativeColumn::Storage(NativeInt64{{3, 1, 3}, {0x07}}));
}

// Columns of every length joined in turn, so that each lands at every place
// across the validity bytes: the cells of the parts in order, whether a
// part's offsets start at zero or further on, and whether its bitmap covers
// its rows or stops short (the rows past it null).
TEST(NativeColumn, ConcatKeepsEveryCellAcrossTheValidityBytes) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 40; ++round) {
        std::vector<NativeColumn> parts;
        std::vector<std::optional<Value>> cells;
        for (std::size_t count = rng() % 4 + 1; count-- > 0;) {
            const std::size_t rows = rng() % 20;
            const uint32_t lead = static_cast<uint32_t>(rng() % 3);
            std::vector<uint32_t> offsets{lead};
            std::vector<uint8_t> values(lead, 0xEE);
            std::vector<uint8_t> validity((rows + 7) / 8, 0);
            if (rng() % 4 == 0 && !validity.empty()) validity.pop_back();
            for (std::size_t r = 0; r < rows; ++r) {
                const bool valid = rng() % 3 != 0;
                std::vector<uint8_t> value(rng() % 4, static_cast<uint8_t>(r));
                values.insert(values.end(), value.begin(), value.end());
                offsets.push_back(static_cast<uint32_t>(values.size()));
                if (valid && r / 8 < validity.size()) set_validity_bit(validity, r);
                cells.push_back(valid && r / 8 < validity.size() ? std::optional<Value>(Value::bytes(value))
                                                                 : std::nullopt);
            }
            parts.emplace_back(NativeBytes{std::move(offsets), std::move(values), std::move(validity)});
        }
        auto joined = NativeColumn::concat(parts);
        ASSERT_TRUE(joined);
        ASSERT_EQ(joined->rows(), cells.size());
        for (std::size_t r = 0; r < cells.size(); ++r) EXPECT_EQ(joined->get(r), cells[r]) << round << " row " << r;
        EXPECT_EQ(joined->validity().size(), (cells.size() + 7) / 8);
    }
}

// A stretch of consecutive rows, as a key range selects them, taken at every
// start and length over the validity bytes' edges: the same column as the
// cells it picks, and as slice gives; a bitmap shorter than the rows reads
// the rows past it as null.
TEST(NativeColumn, TakenStretchesAgreeWithTheCellsTheyPick) {
    std::mt19937_64 rng(17);
    const std::vector<Value> kinds_of_cell{Value::null(), Value::int64(-4), Value::float64(2.5), Value::boolean(true),
                                           Value::bytes(b({})), Value::bytes(b({1, 2, 3})), Value::bytes(b({5}))};
    constexpr std::size_t kRows = 21;
    for (TypeKind type_kind : {TypeKind::Int64, TypeKind::Float64, TypeKind::Bool, TypeKind::Bytes}) {
        const TypeId type(type_kind);
        std::vector<Value> held;
        held.reserve(kRows);
        std::vector<const Value*> cells;
        for (std::size_t i = 0; i < kRows; ++i) {
            held.push_back(kinds_of_cell[rng() % kinds_of_cell.size()]);
            cells.push_back(rng() % 4 == 0 ? nullptr : &held.back());
        }
        const NativeColumn whole = NativeColumn::from_value_refs(type, cells);
        for (std::size_t first = 0; first < kRows; ++first) {
            for (std::size_t n = 2; first + n <= kRows; ++n) {
                SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(type_kind) << " rows " << first << "+"
                                                  << n);
                std::vector<std::size_t> positions(n);
                for (std::size_t i = 0; i < n; ++i) positions[i] = first + i;
                auto taken = whole.take(positions);
                ASSERT_TRUE(taken);
                const std::vector<const Value*> picked(cells.begin() + first, cells.begin() + first + n);
                EXPECT_EQ(taken->storage(), NativeColumn::from_value_refs(type, picked).storage());
                EXPECT_EQ(taken->storage(), whole.slice(first, first + n).storage());
            }
        }
    }
    const NativeColumn short_bits(NativeInt64{std::vector<int64_t>(12, 5), {0xFF}});
    const std::size_t across[] = {6, 7, 8, 9};
    auto taken = short_bits.take(across);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->storage(), NativeColumn::Storage(NativeInt64{{5, 5, 5, 5}, {0x03}}));
}

// A stretch is checked as the rows are one by one: past the end, or over
// offsets that run backwards, is an invariant failure, not a read outside.
TEST(NativeColumn, TakenStretchOutsideTheColumnOrOverBadOffsetsFails) {
    const NativeColumn ints(NativeInt64{{1, 2, 3}, {0x07}});
    const std::size_t past[] = {1, 2, 3};
    EXPECT_THROW((void)ints.take(past), platform::InvariantFailure);
    const NativeColumn text = bytes_column({0, 2, 5, 9}, b({0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_THROW((void)text.take(past), platform::InvariantFailure);
    const NativeColumn backwards = bytes_column({0, 4, 2, 5}, b({0, 1, 2, 3, 4}));
    const std::size_t all[] = {0, 1, 2};
    EXPECT_THROW((void)backwards.take(all), platform::InvariantFailure);
    const NativeColumn beyond = bytes_column({0, 2, 7}, b({0, 1, 2}));
    const std::size_t both[] = {0, 1};
    EXPECT_THROW((void)beyond.take(both), platform::InvariantFailure);
}

TEST(NativeColumn, BytesPast4GiBFailInsteadOfWrapping) {
    // One row referenced 2^20 + 1 times: 4 KiB each passes 4 GiB without
    // allocating the source twice.
    const NativeColumn c = bytes_column({0, 4096}, std::vector<uint8_t>(4096, 7));
    std::vector<std::size_t> positions((std::size_t{1} << 20) + 1, 0);
    auto taken = c.take(positions);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind(), ErrorKind::ResourceLimitExceeded);
    EXPECT_EQ(taken.error().requested(), 4096ull * ((1ull << 20) + 1));

    std::vector<NativeColumn> many(2, bytes_column({0, 3}, b({1, 2, 3})));
    auto ok = NativeColumn::concat(many);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::get<NativeBytes>(ok->storage()).offsets, (std::vector<uint32_t>{0, 3, 6}));
}

TEST(NativeColumn, StatsPerKind) {
    const std::vector<Value> floats{Value::float64(1.5), Value::float64(std::nan("")), Value::null(),
                                    Value::float64(-2.0)};
    ColumnStats f = column_stats(NativeColumn::from_values(TypeId(TypeKind::Float64), floats));
    EXPECT_EQ(f.null_count, 2u);
    EXPECT_EQ(f.min, b({0xC0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(f.max, b({0x3F, 0xF8, 0, 0, 0, 0, 0, 0}));

    const std::vector<Value> ints{Value::int64(-1), Value::int64(5)};
    ColumnStats i = column_stats(NativeColumn::from_values(TypeId(TypeKind::Int64), ints));
    EXPECT_EQ(i.min, b({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(i.max, b({0, 0, 0, 0, 0, 0, 0, 5}));

    const std::vector<Value> bools{Value::boolean(true), Value::null()};
    ColumnStats bo = column_stats(NativeColumn::from_values(TypeId(TypeKind::Bool), bools));
    EXPECT_EQ(bo.min, b({1}));
    EXPECT_EQ(bo.max, b({1}));
    EXPECT_EQ(bo.null_count, 1u);

    const std::vector<Value> strings{Value::bytes(b({2})), Value::bytes(b({1, 9})), Value::bytes(b({1}))};
    ColumnStats s = column_stats(NativeColumn::from_values(TypeId(TypeKind::Bytes), strings));
    EXPECT_EQ(s.min, b({1}));
    EXPECT_EQ(s.max, b({2}));

    const std::vector<Value> nulls(3);
    ColumnStats none = column_stats(NativeColumn::from_values(TypeId(TypeKind::Int64), nulls));
    EXPECT_FALSE(none.min || none.max);
    EXPECT_EQ(none.null_count, 3u);

    const PageStat page = page_stat(bytes_column({0, 1}, b({9})), 4, 4);
    EXPECT_EQ(page.row_count, 1u);
    EXPECT_EQ(page.first_row_id, 4u);
}

TEST(NativeColumn, BinaryFormRoundTripsAndRefusesUnknownVariant) {
    const NativeColumn columns[] = {NativeColumn(NativeInt64{{1, -2}, {0x03}}),
                                    NativeColumn(NativeFloat64{{0.5}, {0x01}}),
                                    NativeColumn(NativeBool{{1, 0}, {0x02}}), bytes_column({0, 2}, b({4, 5}))};
    for (const NativeColumn& c : columns) {
        const auto bytes = platform::encode_exact([&](auto& out) { c.encode(out); });
        platform::BinaryReader in(bytes);
        auto back = NativeColumn::decode(in);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->storage(), c.storage());
    }
    const uint8_t bad[] = {4, 0, 0, 0};
    platform::BinaryReader in(bad);
    EXPECT_FALSE(NativeColumn::decode(in));
}

// The builder, a cell at a time, against from_value_refs on the same cells,
// and take against the cells it picks: random cells of every kind (absent,
// null, the column's own kind, another kind) for a column of each native
// kind, at lengths around the validity bytes' edges, texts of unlike
// lengths.
TEST(NativeColumn, BuiltCellByCellAndTakenAgreeWithTheWholeColumnForms) {
    std::mt19937_64 rng(38);
    const std::vector<Value> kinds_of_cell{Value::null(), Value::int64(-4), Value::float64(2.5), Value::boolean(true),
                                           Value::boolean(false), Value::bytes(b({})), Value::bytes(b({1, 2, 3})),
                                           Value::bytes(std::vector<uint8_t>(70, 9)), Value::json("[1]")};
    for (TypeKind type_kind : {TypeKind::Int64, TypeKind::Float64, TypeKind::Bool, TypeKind::Bytes, TypeKind::Json}) {
        const TypeId type(type_kind);
        for (std::size_t rows : {0u, 1u, 7u, 8u, 9u, 16u, 63u}) {
            SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(type_kind) << " rows " << rows);
            std::vector<Value> held;
            held.reserve(rows);
            std::vector<const Value*> cells;
            for (std::size_t i = 0; i < rows; ++i) {
                held.push_back(kinds_of_cell[rng() % kinds_of_cell.size()]);
                if (held.back().kind() == ValueKind::Int64) held.back() = Value::int64(static_cast<int64_t>(rng() % 100));
                cells.push_back(rng() % 5 == 0 ? nullptr : &held.back());
            }
            const NativeColumn whole = NativeColumn::from_value_refs(type, cells);
            // Told the row count, none, too few or too many, and given the
            // cells one by one, in pieces or all at once: the room kept
            // ahead never shows in the column.
            for (std::size_t told : {rows, std::size_t{0}, rows / 2, rows + 9}) {
                for (std::size_t piece : {std::size_t{1}, std::size_t{5}, rows}) {
                    NativeColumnBuilder builder(type, told);
                    for (std::size_t at = 0; at < rows; at += std::max<std::size_t>(piece, 1)) {
                        const std::size_t n = std::min(std::max<std::size_t>(piece, 1), rows - at);
                        if (piece == 1) builder.append(cells[at]);
                        else builder.append_all(std::span<const Value* const>(cells).subspan(at, n));
                    }
                    const NativeColumn built = std::move(builder).finish();
                    EXPECT_EQ(built.storage(), whole.storage()) << "told " << told << " piece " << piece;
                }
            }

            std::vector<std::size_t> positions;
            for (std::size_t i = 0; i < rows; ++i) {
                if (rng() % 2 == 0) positions.push_back(i);
            }
            if (rows != 0) positions.push_back(rows - 1);
            auto taken = whole.take(positions);
            ASSERT_TRUE(taken);
            std::vector<const Value*> picked;
            for (std::size_t p : positions) picked.push_back(cells[p]);
            EXPECT_EQ(taken->storage(), NativeColumn::from_value_refs(type, picked).storage());
            // One row at a time, as a point read takes it: the same as a
            // column of that one cell.
            for (std::size_t p = 0; p < rows; ++p) {
                auto one = whole.take(std::span<const std::size_t>(&p, 1));
                ASSERT_TRUE(one);
                const Value* cell[] = {cells[p]};
                EXPECT_EQ(one->storage(), NativeColumn::from_value_refs(type, cell).storage()) << "row " << p;
            }
        }
    }
}

// A one-cell column built directly is the builder's column of that cell, for
// a column of every type and a cell of every variant, absent and null
// included: its own kind a held row, any other a null row with data zeroed.
TEST(NativeColumn, OneCellColumnIsTheBuildersColumnOfThatCell) {
    const std::vector<TypeId> types{TypeId(TypeKind::Bool),
                                    TypeId(TypeKind::Int8),
                                    TypeId(TypeKind::Int16),
                                    TypeId(TypeKind::Int32),
                                    TypeId(TypeKind::Int64),
                                    TypeId(TypeKind::UInt8),
                                    TypeId(TypeKind::UInt16),
                                    TypeId(TypeKind::UInt32),
                                    TypeId(TypeKind::UInt64),
                                    TypeId(TypeKind::Float32),
                                    TypeId(TypeKind::Float64),
                                    TypeId(TypeKind::TimestampNanos),
                                    TypeId(TypeKind::Date32),
                                    TypeId(TypeKind::Date64),
                                    TypeId(TypeKind::Time64),
                                    TypeId(TypeKind::Interval),
                                    TypeId(TypeKind::Uuid),
                                    TypeId(TypeKind::Json),
                                    TypeId::array(static_cast<uint8_t>(TypeKind::Int64)),
                                    TypeId(TypeKind::Bytes),
                                    TypeId::embedding(3),
                                    TypeId::decimal128(20, 2),
                                    TypeId::enumeration({"a", "b"})};
    Uuid uuid{};
    uuid[0] = 0xAB;
    uuid[15] = 0x01;
    const std::vector<Value> cells{Value::null(),
                                   Value::boolean(true),
                                   Value::boolean(false),
                                   Value::int64(-9),
                                   Value::int64(0),
                                   Value::float64(-0.5),
                                   Value::float64(0.0),
                                   Value::bytes(b({})),
                                   Value::bytes(b({0, 7, 255})),
                                   Value::bytes(std::vector<uint8_t>(300, 4)),
                                   Value::embedding({1.0f, -2.0f, 3.5f}),
                                   Value::decimal(Int128(-12345)),
                                   Value::interval(Interval{1, -2, 3}),
                                   Value::uuid(uuid),
                                   Value::json("{\"k\":[1]}"),
                                   Value::generated_embedding(GeneratedEmbeddingValue{{0.25f}, {}})};
    for (const TypeId& type : types) {
        std::vector<const Value*> refs{nullptr};
        for (const Value& cell : cells) refs.push_back(&cell);
        for (const Value* cell : refs) {
            SCOPED_TRACE(::testing::Message() << "type " << static_cast<int>(type.kind()) << " cell "
                                              << (cell == nullptr ? -1 : static_cast<int>(cell->kind())));
            NativeColumnBuilder builder(type, 1);
            builder.append(cell);
            const NativeColumn built = std::move(builder).finish();
            const NativeColumn direct = NativeColumn::from_cell(type, cell);
            EXPECT_EQ(direct.storage(), built.storage());
            EXPECT_EQ(direct.kind(), native_kind_of(type));
            EXPECT_EQ(direct.rows(), 1u);
            // Read back, it is the cell where its variant is the kind's own.
            if (const std::optional<Value> read = direct.get(0)) {
                ASSERT_NE(cell, nullptr);
                EXPECT_EQ(*read, *cell);
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
