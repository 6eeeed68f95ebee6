// A staged run's rows kept encoded, read back against the rows they were
// made from (a model of random rows); staged inserts and packed rows read in
// place as a run's rows, written byte for byte like the rows they stand for.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/commit/core_transaction.h"
#include "core/src/commit/packed_run_rows.h"
#include "core/src/sorted_run/run_row_source.h"
#include "core/tests/sorted_run/run_test_support.h"

namespace rerazuder::core {
namespace {

using namespace testing;

Value random_value(std::mt19937_64& rng) {
    switch (rng() % 10) {
        case 0: return Value::null();
        case 1: return Value::int64(static_cast<std::int64_t>(rng()));
        case 2: return Value::float64(static_cast<double>(rng() % 1000) / 7.0);
        case 3: return Value::boolean(rng() % 2 == 0);
        case 4: return Value::json("[" + std::to_string(rng() % 100) + "]");
        case 5: return Value::embedding(std::vector<float>(rng() % 4, 0.5F));
        // The kinds of a fixed width, which a column read passes over in place.
        case 6: return Value::decimal(static_cast<Int128>(rng()) * -3);
        case 7: return Value::interval(Interval{static_cast<std::int64_t>(rng() % 40), static_cast<std::int32_t>(rng() % 9),
                                                static_cast<std::int64_t>(rng())});
        case 8: {
            Uuid id{};
            for (std::uint8_t& byte : id) byte = static_cast<std::uint8_t>(rng());
            return Value::uuid(id);
        }
        default: return Value::bytes(std::vector<std::uint8_t>(rng() % 40, static_cast<std::uint8_t>(rng())));
    }
}

// Rows of random columns among 1..6 (some rows with none), some deleted.
std::vector<Row> random_rows(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < count; ++i) {
        Row row;
        row.row_id = RowId{rng() % 1'000'000};
        row.committed_epoch = rng() % 50;
        row.deleted = rng() % 10 == 0;
        for (std::uint16_t column = 1; column <= 6; ++column) {
            if (rng() % 3 != 0) row.columns.try_emplace(column, random_value(rng));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The source's heads of every row are the rows' ids, epochs and deleted
// flags.
void expect_heads_of_rows(const RunRowSource& source, const std::vector<Row>& rows) {
    const std::size_t n = rows.size();
    std::vector<std::uint64_t> ids(n);
    std::vector<std::uint64_t> epochs(n);
    std::vector<std::uint8_t> deleted(n);
    source.heads(0, n, RowHeads{ids, epochs, deleted});
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(ids[i], rows[i].row_id.value) << "row " << i;
        ASSERT_EQ(epochs[i], rows[i].committed_epoch) << "row " << i;
        ASSERT_EQ(deleted[i], std::uint8_t{rows[i].deleted}) << "row " << i;
    }
}

TEST(PackedRunRows, ReadsBackEveryRowCellAndChangeOfTheRowsItWasMadeFrom) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::vector<Row> rows = random_rows(700, seed);
        PackedRunRows packed = PackedRunRows::of(rows);
        ASSERT_EQ(packed.size(), rows.size());
        std::vector<std::uint16_t> columns;
        for (const Row& row : rows) {
            for (const auto& cell : row.columns) columns.push_back(cell.first);
        }
        std::ranges::sort(columns);
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
        EXPECT_EQ(packed.column_ids(), columns);

        std::mt19937_64 rng(seed + 100);
        for (int change = 0; change < 50; ++change) {
            const std::size_t at = rng() % rows.size();
            rows[at].row_id = RowId{rng()};
            packed.set_row_id(at, rows[at].row_id.value);
        }
        if (seed == 2) {
            for (Row& row : rows) row.committed_epoch = 77;
            packed.set_committed_epoch(77);
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(packed.row(i), rows[i]) << "row " << i;
            EXPECT_EQ(packed.row_id(i), rows[i].row_id.value);
            EXPECT_EQ(packed.committed_epoch(i), rows[i].committed_epoch) << "row " << i;
            EXPECT_EQ(packed.deleted(i), rows[i].deleted) << "row " << i;
        }
        // Each column read a stretch of rows at a time, as a run writer
        // reads it: every row's value of it, or none.
        for (std::uint16_t column = 0; column <= 7; ++column) {
            for (const auto& [start, end] : {std::pair<std::size_t, std::size_t>{0, rows.size()}, {5, 6}, {300, 311}}) {
                std::vector<Value> held;
                std::vector<const Value*> refs;
                packed.column_cells(start, end, column, held, refs);
                ASSERT_EQ(refs.size(), end - start);
                for (std::size_t i = start; i < end; ++i) {
                    const auto cell = rows[i].columns.find(column);
                    if (cell == rows[i].columns.end()) {
                        EXPECT_EQ(refs[i - start], nullptr) << "row " << i << " column " << column;
                    } else {
                        ASSERT_NE(refs[i - start], nullptr) << "row " << i << " column " << column;
                        EXPECT_EQ(*refs[i - start], cell->second) << "row " << i << " column " << column;
                    }
                }
            }
        }
        // The records are the rows' own list encoding, one after the other.
        const PackedRunRows copy = packed;
        EXPECT_EQ(copy, packed);
        std::vector<std::uint8_t> expected = Row::encode_list(rows);
        const std::vector<std::vector<std::uint8_t>> records = packed.take_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], expected);
        EXPECT_TRUE(packed.taken());
        EXPECT_FALSE(copy == packed);
    }
}

// Cells appended as they stand are encoded as the row of those cells (of
// commit epoch 0, not deleted), value kinds of every width among them, and
// read back as it.
TEST(PackedRunRows, CellsAppendedAreTheBytesOfTheirRow) {
    std::vector<Row> rows = random_rows(500, 9);
    PackedRunRows from_cells;
    for (Row& row : rows) {
        row.committed_epoch = 0;
        row.deleted = false;
        std::vector<Cell> cells;
        for (const auto& [column, value] : row.columns) cells.push_back(Cell{column, value});
        from_cells.append_cells(row.row_id.value, cells);
    }
    const PackedRunRows from_rows = PackedRunRows::of(rows);
    EXPECT_EQ(from_cells, from_rows);
    EXPECT_EQ(from_cells.column_ids(), from_rows.column_ids());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(from_cells.row(i), rows[i]) << "row " << i;
    PackedRunRows taken = from_cells;
    EXPECT_EQ(taken.take_records(), std::vector<std::vector<std::uint8_t>>{Row::encode_list(rows)});
}

// Cells of every kind at its edges (nulls, empty and long byte strings, the
// extremes of each number, a generated embedding with its metadata), alone
// and together in one row, each appended as it stands: every row reads back
// as the row given and is its own encoding byte for byte, rows long beside
// the room a block keeps ahead and a row that moves its record on included.
TEST(PackedRunRows, CellsOfEveryKindAtItsEdgesReadBackAsTheRowGiven) {
    using I64 = std::numeric_limits<std::int64_t>;
    using F64 = std::numeric_limits<double>;
    const Int128 kInt128Max = static_cast<Int128>(~platform::uint128{0} >> 1);
    GeneratedEmbeddingValue generated;
    generated.vector = {1.5F, -0.0F, std::numeric_limits<float>::max()};
    generated.metadata.provider_id = "provider";
    generated.metadata.model_id = "model";
    generated.metadata.preprocessing_version = std::string(300, 'p');
    Uuid uuid{};
    for (std::size_t i = 0; i < uuid.size(); ++i) uuid[i] = static_cast<std::uint8_t>(0xF0 + i);
    const auto text = [](std::size_t n, char c) { return Value::bytes(std::vector<std::uint8_t>(n, static_cast<std::uint8_t>(c))); };
    struct Case {
        const char* name;
        Value value;
    };
    const std::vector<Case> cases = {
        {"null", Value::null()},
        {"false", Value::boolean(false)},
        {"true", Value::boolean(true)},
        {"int64 min", Value::int64(I64::min())},
        {"int64 max", Value::int64(I64::max())},
        {"int64 -1", Value::int64(-1)},
        {"int64 0", Value::int64(0)},
        {"float64 lowest", Value::float64(F64::lowest())},
        {"float64 max", Value::float64(F64::max())},
        {"float64 denorm min", Value::float64(F64::denorm_min())},
        {"float64 -0", Value::float64(-0.0)},
        {"float64 -inf", Value::float64(-F64::infinity())},
        {"empty text", text(0, 'e')},
        {"one byte", text(1, 'o')},
        {"text of the room ahead", text(256, 'r')},
        {"long text", text(70'000, 'l')},
        {"text of a block", text(kPackedBlockBytes, 'b')},
        {"empty json", Value::json("")},
        {"json", Value::json("{\"a\":[1,2]}")},
        {"empty embedding", Value::embedding({})},
        {"embedding", Value::embedding({std::numeric_limits<float>::lowest(), 0.25F})},
        {"decimal min", Value::decimal(-kInt128Max - 1)},
        {"decimal max", Value::decimal(kInt128Max)},
        {"interval extremes", Value::interval(Interval{I64::min(), std::numeric_limits<std::int32_t>::max(), I64::max()})},
        {"uuid", Value::uuid(uuid)},
        {"generated embedding", Value::generated_embedding(generated)},
    };
    std::vector<Row> rows;
    std::uint64_t id = 1;
    const auto add = [&](std::vector<std::pair<std::uint16_t, Value>> cells) {
        Row row;
        row.row_id = RowId{id++ * 7919};
        for (auto& [column, value] : cells) row.columns.try_emplace(column, std::move(value));
        rows.push_back(std::move(row));
    };
    add({});
    for (const Case& c : cases) add({{3, c.value}});
    std::vector<std::pair<std::uint16_t, Value>> all;
    for (std::size_t i = 0; i < cases.size(); ++i) all.emplace_back(static_cast<std::uint16_t>(i * 2 + 1), cases[i].value);
    add(all);
    add({{0, Value::int64(1)}, {std::numeric_limits<std::uint16_t>::max(), text(3, 'x')}});
    // Rows of 10 MiB: the third takes its record past the limit and moves on.
    for (int i = 0; i < 3; ++i) add({{1, Value::int64(i)}, {2, text(std::size_t{10} << 20, static_cast<char>('a' + i))}});
    add({{1, Value::null()}});

    PackedRunRows packed;
    for (const Row& row : rows) {
        std::vector<Cell> cells;
        for (const auto& [column, value] : row.columns) cells.push_back(Cell{column, value});
        packed.append_cells(row.row_id.value, cells);
    }
    ASSERT_EQ(packed.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const char* name = i >= 1 && i <= cases.size() ? cases[i - 1].name : "several";
        EXPECT_EQ(packed.row(i), rows[i]) << "row " << i << " (" << name << ")";
        EXPECT_EQ(packed.row_id(i), rows[i].row_id.value) << "row " << i;
    }
    const PackedRunRows from_rows = PackedRunRows::of(rows);
    EXPECT_EQ(packed, from_rows);
    EXPECT_EQ(packed.column_ids(), from_rows.column_ids());
    ASSERT_EQ(packed.record_count(), 2u);
    const std::size_t moved = rows.size() - 2;
    const std::vector<std::vector<std::uint8_t>> records = packed.take_records();
    EXPECT_EQ(records[0], Row::encode_list(std::span(rows).first(moved)));
    EXPECT_EQ(records[1], Row::encode_list(std::span(rows).subspan(moved)));
}

// A row's deleted flag is its encoding's last byte, also for the last row of
// a record and for a row alone in one; a column read over rows of several
// records reads each row from its own.
TEST(PackedRunRows, EachRowKeepsItsDeletedFlagAndCellsAcrossRecords) {
    const std::size_t big = kSpilledChunkLimit / 2;
    std::vector<Row> rows;
    for (std::size_t i = 0; i < 5; ++i) {
        Row row;
        row.row_id = RowId{i + 1};
        row.deleted = i % 2 == 0;
        // Rows 1 and 3 are too large to share a record with the next one.
        const std::size_t length = i == 1 || i == 3 ? big : 10;
        row.columns.try_emplace(1, Value::bytes(std::vector<std::uint8_t>(length, static_cast<std::uint8_t>(i))));
        rows.push_back(std::move(row));
    }
    const PackedRunRows packed = PackedRunRows::of(rows);
    ASSERT_GT(packed.record_count(), 1u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(packed.deleted(i), rows[i].deleted) << "row " << i;
    for (const auto& [start, end] : {std::pair<std::size_t, std::size_t>{0, rows.size()}, {1, 4}}) {
        std::vector<Value> held;
        std::vector<const Value*> refs;
        packed.column_cells(start, end, 1, held, refs);
        ASSERT_EQ(refs.size(), end - start);
        for (std::size_t i = start; i < end; ++i) {
            ASSERT_NE(refs[i - start], nullptr) << "row " << i;
            EXPECT_EQ(*refs[i - start], rows[i].columns.at(1)) << "row " << i;
        }
    }
}

// Drained, the rows come back whole and in order, random ones and rows
// spread over records alike, and none is left behind.
TEST(PackedRunRows, DrainedRowsAreTheRowsInOrderAndLeaveNone) {
    std::vector<Row> wide;
    for (std::size_t i = 0; i < 5; ++i) {
        Row row;
        row.row_id = RowId{i + 1};
        const std::size_t length = i == 1 || i == 3 ? kSpilledChunkLimit / 2 : 10;
        row.columns.try_emplace(1, Value::bytes(std::vector<std::uint8_t>(length, static_cast<std::uint8_t>(i))));
        wide.push_back(std::move(row));
    }
    for (const std::vector<Row>& rows : {random_rows(700, 4), wide}) {
        PackedRunRows packed = PackedRunRows::of(rows);
        std::vector<Row> drained;
        packed.drain([&](Row&& row) { drained.push_back(std::move(row)); });
        EXPECT_EQ(drained, rows);
        EXPECT_EQ(packed.size(), 0u);
        EXPECT_EQ(packed.record_count(), 0u);
    }
}

// The heads of a stretch of rows read in one pass are each row's own, in
// stretches within a record, across records (a row alone in one included)
// and at the end, whichever of the three are asked for: a head not asked
// for is left as it was.
TEST(PackedRunRows, HeadsOfAStretchAreEachRowsOwn) {
    std::vector<Row> rows = random_rows(300, 9);
    for (std::size_t i = 0; i < 4; ++i) {
        // Rows too large to share a record, then a run of small ones.
        Row row;
        row.row_id = RowId{5'000'000 + i};
        row.committed_epoch = 60 + i;
        row.deleted = i % 2 == 1;
        row.columns.try_emplace(2, Value::bytes(std::vector<std::uint8_t>(kSpilledChunkLimit / 2, 7)));
        rows.push_back(std::move(row));
    }
    for (Row& row : random_rows(20, 10)) rows.push_back(std::move(row));
    const PackedRunRows packed = PackedRunRows::of(rows);
    ASSERT_GT(packed.record_count(), 3u);
    const PackedRunRowSource source(packed);
    const std::size_t n = rows.size();
    const std::vector<std::pair<std::size_t, std::size_t>> stretches = {
        {0, n}, {0, 0}, {7, 8}, {290, 310}, {301, 303}, {n - 1, n}, {n, n}};
    for (const auto& [start, end] : stretches) {
        for (const int asked : {0b111, 0b001, 0b010, 0b100, 0b101}) {
            SCOPED_TRACE(::testing::Message() << "rows " << start << ".." << end << " asked " << asked);
            constexpr std::uint64_t kUnread = 0xDEAD;
            std::vector<std::uint64_t> ids(end - start, kUnread);
            std::vector<std::uint64_t> epochs(end - start, kUnread);
            std::vector<std::uint8_t> deleted(end - start, 9);
            RowHeads out;
            if ((asked & 1) != 0) out.row_ids = ids;
            if ((asked & 2) != 0) out.committed_epochs = epochs;
            if ((asked & 4) != 0) out.deleted = deleted;
            source.heads(start, end, out);
            for (std::size_t i = start; i < end; ++i) {
                const std::size_t at = i - start;
                EXPECT_EQ(ids[at], (asked & 1) != 0 ? rows[i].row_id.value : kUnread) << "row " << i;
                EXPECT_EQ(epochs[at], (asked & 2) != 0 ? rows[i].committed_epoch : kUnread) << "row " << i;
                EXPECT_EQ(deleted[at], (asked & 4) != 0 ? std::uint8_t{rows[i].deleted} : 9) << "row " << i;
            }
        }
    }
}

// A column read builds integers, reals and byte strings straight from their
// bytes: each value read encodes to the bytes it was read from, bit for bit
// (a NaN's payload, a negative zero, a text and a JSON of equal bytes kept
// apart), beside cells of other kinds before and after it in its row.
TEST(PackedRunRows, ValuesReadInPlaceAreTheirEncodingsBitForBit) {
    const auto bytes_of = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    const std::vector<Value> cases = {
        Value::int64(std::numeric_limits<std::int64_t>::min()),
        Value::int64(-1),
        Value::float64(-0.0),
        Value::float64(std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'BEEF})),
        Value::float64(-std::numeric_limits<double>::infinity()),
        Value::bytes({}),
        Value::bytes(bytes_of("[1]")),
        Value::json(bytes_of("[1]")),
        Value::json(std::vector<std::uint8_t>(300, '7')),
        Value::boolean(true),
        Value::null(),
    };
    std::vector<Row> rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Row row;
        row.row_id = RowId{i};
        row.columns.try_emplace(1, Value::interval(Interval{1, 2, 3}));
        row.columns.try_emplace(2, cases[i]);
        row.columns.try_emplace(3, Value::bytes(bytes_of("after")));
        rows.push_back(std::move(row));
    }
    const PackedRunRows packed = PackedRunRows::of(rows);
    // Each column's values held apart: a read may move the values held
    // before it.
    std::vector<Value> held;
    std::vector<Value> held_after;
    std::vector<const Value*> refs;
    packed.column_cells(0, rows.size(), 2, held, refs);
    packed.column_cells(0, rows.size(), 3, held_after, refs);
    ASSERT_EQ(refs.size(), 2 * cases.size());
    const auto encoding = [](const Value& value) {
        platform::BinaryWriter out;
        value.encode(out);
        return out.take();
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_NE(refs[i], nullptr) << i;
        EXPECT_EQ(encoding(*refs[i]), encoding(cases[i])) << i;
        EXPECT_EQ(refs[i]->kind(), cases[i].kind()) << i;
        ASSERT_NE(refs[cases.size() + i], nullptr) << i;
        EXPECT_EQ(*refs[cases.size() + i], Value::bytes(bytes_of("after"))) << i;
    }
}

// Rows appended after a change in place (which seals the record being
// filled) join the same record, and every record holds its own row count:
// the records are the rows' list encodings, wherever the change fell.
TEST(PackedRunRows, RowsAppendedAfterAChangeInPlaceContinueTheirRecord) {
    const std::vector<Row> rows = random_rows(60, 9);
    for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{30}, rows.size()}) {
        SCOPED_TRACE(split);
        PackedRunRows packed;
        std::vector<Row> expected;
        for (std::size_t i = 0; i < split; ++i) packed.append(rows[i]);
        // The first part's epoch changed in place, then its first row id.
        packed.set_committed_epoch(11);
        for (std::size_t i = 0; i < split; ++i) {
            expected.push_back(rows[i]);
            expected.back().committed_epoch = 11;
        }
        if (split > 0) {
            packed.set_row_id(0, 5);
            expected[0].row_id = RowId{5};
        }
        for (std::size_t i = split; i < rows.size(); ++i) {
            packed.append(rows[i]);
            expected.push_back(rows[i]);
        }
        for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(packed.row(i), expected[i]) << "row " << i;
        EXPECT_EQ(packed, PackedRunRows::of(expected));
        const std::vector<std::vector<std::uint8_t>> records = packed.take_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], Row::encode_list(expected));
    }
    // A row past the record's limit starts a new one; the sealed record
    // keeps its count.
    std::vector<Row> big;
    for (std::uint64_t i = 0; i < 3; ++i) {
        Row row;
        row.row_id = RowId{i};
        row.columns.try_emplace(1, Value::bytes(std::vector<std::uint8_t>(kSpilledChunkLimit / 2, 1)));
        big.push_back(std::move(row));
    }
    PackedRunRows packed = PackedRunRows::of(big);
    ASSERT_EQ(packed.record_count(), 3u);
    const std::vector<std::vector<std::uint8_t>> records = packed.take_records();
    for (std::size_t i = 0; i < big.size(); ++i) EXPECT_EQ(records[i], Row::encode_list(std::span<const Row>(&big[i], 1))) << i;
}

// Rows over many blocks, most of them compressed, read back as the rows
// they were made from after each kind of change: every row's ids, epochs
// and deleted flags in one pass (known without reading the blocks once both
// are set and no row is deleted, as a load's) and one by one, a column over
// stretches that cross blocks, the records the log takes, and the rows
// drained. Byte strings are read in place only where no block of the
// stretch is compressed.
TEST(PackedRunRows, RowsInCompressedBlocksReadBackAfterEveryChange) {
    enum class Change { None, RowIds, Epoch, RowIdsAndEpochNoneDeleted, RowIdsThenOne, OneThenAppended };
    for (const Change change : {Change::None, Change::RowIds, Change::Epoch, Change::RowIdsAndEpochNoneDeleted,
                                Change::RowIdsThenOne, Change::OneThenAppended}) {
        SCOPED_TRACE(static_cast<int>(change));
        std::vector<Row> rows = random_rows(40'000, 21);
        if (change == Change::RowIdsAndEpochNoneDeleted) {
            for (Row& row : rows) row.deleted = false;
        }
        const std::size_t appended_later = change == Change::OneThenAppended ? 5'000 : 0;
        PackedRunRows packed;
        for (std::size_t i = 0; i + appended_later < rows.size(); ++i) packed.append(rows[i]);
        std::mt19937_64 rng(5);
        switch (change) {
            case Change::None: break;
            case Change::RowIds:
                packed.set_row_ids(1'000);
                for (std::size_t i = 0; i < rows.size(); ++i) rows[i].row_id = RowId{1'000 + i};
                break;
            case Change::Epoch:
                packed.set_committed_epoch(9);
                for (Row& row : rows) row.committed_epoch = 9;
                break;
            case Change::RowIdsAndEpochNoneDeleted:
                packed.set_row_ids(3);
                packed.set_committed_epoch(4);
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    rows[i].row_id = RowId{3 + i};
                    rows[i].committed_epoch = 4;
                }
                break;
            case Change::RowIdsThenOne:
                packed.set_row_ids(7);
                for (std::size_t i = 0; i < rows.size(); ++i) rows[i].row_id = RowId{7 + i};
                [[fallthrough]];
            case Change::OneThenAppended:
                for (int n = 0; n < 20; ++n) {
                    const std::size_t at = rng() % (rows.size() - appended_later);
                    rows[at].row_id = RowId{rng()};
                    packed.set_row_id(at, rows[at].row_id.value);
                }
                break;
        }
        for (std::size_t i = rows.size() - appended_later; i < rows.size(); ++i) packed.append(rows[i]);
        ASSERT_EQ(packed.size(), rows.size());
        const PackedRunRowSource source(packed);
        const std::size_t n = rows.size();
        ASSERT_NO_FATAL_FAILURE(expect_heads_of_rows(source, rows));
        for (std::size_t i = 0; i < n; i += 997) {
            EXPECT_EQ(packed.row(i), rows[i]) << "row " << i;
            EXPECT_EQ(packed.row_id(i), rows[i].row_id.value) << "row " << i;
            EXPECT_EQ(packed.committed_epoch(i), rows[i].committed_epoch) << "row " << i;
            EXPECT_EQ(packed.deleted(i), rows[i].deleted) << "row " << i;
        }
        for (const auto& [start, end] : {std::pair<std::size_t, std::size_t>{0, n}, {4'000, 21'000}, {n - 3, n}}) {
            std::vector<Value> held;
            std::vector<const Value*> refs;
            source.cells(start, end, 6, held, refs);
            ASSERT_EQ(refs.size(), end - start);
            for (std::size_t i = start; i < end; ++i) {
                const auto cell = rows[i].columns.find(6);
                if (cell == rows[i].columns.end()) {
                    ASSERT_EQ(refs[i - start], nullptr) << "row " << i;
                } else {
                    ASSERT_NE(refs[i - start], nullptr) << "row " << i;
                    ASSERT_EQ(*refs[i - start], cell->second) << "row " << i;
                }
            }
        }
        std::vector<std::span<const std::uint8_t>> in_place;
        EXPECT_FALSE(source.byte_cells(0, n, 6, in_place));
        // The last rows, in the block still filled, are read in place.
        std::vector<std::span<const std::uint8_t>> last;
        const bool read = source.byte_cells(n - 3, n, 6, last);
        const bool all_bytes = std::ranges::all_of(std::span(rows).subspan(n - 3), [](const Row& row) {
            const auto cell = row.columns.find(6);
            return cell == row.columns.end() || cell->second.kind() == ValueKind::Bytes || cell->second.is_null();
        });
        EXPECT_EQ(read, all_bytes);
        const PackedRunRows copy = packed;
        EXPECT_EQ(copy, packed);
        EXPECT_EQ(packed, PackedRunRows::of(rows));
        PackedRunRows drained = copy;
        std::vector<Row> rows_drained;
        drained.drain([&](Row&& row) { rows_drained.push_back(std::move(row)); });
        EXPECT_EQ(rows_drained, rows);
        const std::vector<std::vector<std::uint8_t>> records = packed.take_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0], Row::encode_list(rows));
    }
}

// Rows kept plain (a commit's pack of listed inserts), and rows compressed
// then unpacked into their records (a commit's run of one record) between
// the changes of ids and epochs a commit makes, against the same rows
// compressed, in one record and in several, a row changed in place before
// the last rows are appended: every read gives the same, byte strings are
// read in place from both, the three compare equal, and the log takes the
// same bytes from each.
TEST(PackedRunRows, RowsKeptPlainOrUnpackedReadAndAreLoggedAsCompressedOnes) {
    std::vector<Row> wide = random_rows(30'000, 34);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        wide[i].columns.insert_or_assign(4, Value::bytes(std::vector<std::uint8_t>(1'000 + i % 300, std::uint8_t(i))));
    }
    for (std::vector<Row> rows : {random_rows(60'000, 33), wide}) {
        SCOPED_TRACE(rows.size());
        const std::size_t appended_later = 1'000;
        PackedRunRows compressed;
        PackedRunRows plain;
        PackedRunRows unpacked;
        plain.keep_blocks_plain();
        const std::vector<PackedRunRows*> all = {&compressed, &plain, &unpacked};
        for (std::size_t i = 0; i + appended_later < rows.size(); ++i) {
            for (PackedRunRows* packed : all) packed->append(rows[i]);
        }
        for (PackedRunRows* packed : all) packed->set_row_id(5, 99);
        for (std::size_t i = rows.size() - appended_later; i < rows.size(); ++i) {
            for (PackedRunRows* packed : all) packed->append(rows[i]);
        }
        for (PackedRunRows* packed : all) {
            packed->set_row_ids(40);
            if (packed == &unpacked) packed->unpack_records();
            packed->set_row_id(17, 3);
            packed->set_committed_epoch(6);
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].row_id = RowId{i == 17 ? 3 : 40 + i};
            rows[i].committed_epoch = 6;
        }
        EXPECT_EQ(plain, compressed);
        EXPECT_EQ(unpacked, compressed);
        const std::size_t n = rows.size();
        for (const PackedRunRows* read : {&plain, &unpacked}) {
            SCOPED_TRACE(read == &plain ? "plain" : "unpacked");
            const PackedRunRowSource source(*read);
            ASSERT_NO_FATAL_FAILURE(expect_heads_of_rows(source, rows));
            for (std::size_t i = 0; i < n; i += 991) EXPECT_EQ(read->row(i), rows[i]) << "row " << i;
            std::vector<Value> held;
            std::vector<const Value*> refs;
            source.cells(0, n, 4, held, refs);
            ASSERT_EQ(refs.size(), n);
            for (std::size_t i = 0; i < n; ++i) {
                const auto cell = rows[i].columns.find(4);
                ASSERT_EQ(refs[i] != nullptr, cell != rows[i].columns.end()) << "row " << i;
                if (refs[i] != nullptr) ASSERT_EQ(*refs[i], cell->second) << "row " << i;
            }
            if (rows.size() == wide.size()) {
                std::vector<std::span<const std::uint8_t>> cells;
                ASSERT_TRUE(source.byte_cells(0, n, 4, cells));
                ASSERT_EQ(cells.size(), n);
                for (std::size_t i = 0; i < n; i += 97) {
                    EXPECT_TRUE(std::ranges::equal(cells[i], rows[i].columns.at(4).as_bytes())) << "row " << i;
                }
            }
        }
        ASSERT_EQ(plain.record_count(), compressed.record_count());
        ASSERT_EQ(unpacked.record_count(), compressed.record_count());
        for (std::size_t r = 0; r < plain.record_count(); ++r) {
            const std::vector<std::uint8_t> logged = compressed.take_record(r);
            EXPECT_EQ(plain.take_record(r), logged) << "record " << r;
            EXPECT_EQ(unpacked.take_record(r), logged) << "record " << r;
        }
    }
    EXPECT_GT(PackedRunRows::of(wide).record_count(), 1u);
}

// A byte-string column copied out of its rows where they are compressed and
// read in place elsewhere (a block made plain by a change, the block still
// filled): over stretches that start, end and cross anywhere, each row's
// cell is its own bytes, an empty string an empty cell and not a null, and
// a row without one or holding a null a null. A cell of another kind
// anywhere in the stretch refuses it.
TEST(PackedRunRows, ByteStringsCopiedOutAreEachRowsOwnInCompressedAndPlainBlocks) {
    std::mt19937_64 rng(8);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < 30'000; ++i) {
        Row row;
        row.row_id = RowId{i};
        row.columns.try_emplace(1, Value::int64(static_cast<std::int64_t>(i)));
        switch (rng() % 5) {
            case 0: break;
            case 1: row.columns.try_emplace(2, Value::null()); break;
            case 2: row.columns.try_emplace(2, Value::bytes({})); break;
            default:
                row.columns.try_emplace(2, Value::bytes(std::vector<std::uint8_t>(1 + rng() % 60, static_cast<std::uint8_t>(rng()))));
        }
        row.columns.try_emplace(3, Value::float64(0.5 * static_cast<double>(i)));
        rows.push_back(std::move(row));
    }
    PackedRunRows packed;
    for (const Row& row : rows) packed.append(row);
    // One block made plain again in the middle.
    packed.set_row_id(15'000, rows[15'000].row_id.value);
    const PackedRunRowSource source(packed);
    const std::size_t n = rows.size();
    std::vector<std::span<const std::uint8_t>> in_place;
    EXPECT_FALSE(source.byte_cells(0, n, 2, in_place));
    for (const auto& [start, end] : {std::pair<std::size_t, std::size_t>{0, n}, {1, 2}, {4'321, 19'876}, {14'990, 15'010},
                                     {n - 3, n}, {n, n}}) {
        SCOPED_TRACE(fmt::format("rows {}..{}", start, end));
        std::vector<std::vector<std::uint8_t>> rooms;
        std::vector<std::span<const std::uint8_t>> cells;
        ASSERT_TRUE(source.copied_byte_cells(start, end, 2, rooms, cells));
        ASSERT_EQ(cells.size(), end - start);
        for (std::size_t i = start; i < end; ++i) {
            const auto cell = rows[i].columns.find(2);
            if (cell == rows[i].columns.end() || cell->second.is_null()) {
                ASSERT_EQ(cells[i - start].data(), nullptr) << "row " << i;
            } else {
                ASSERT_NE(cells[i - start].data(), nullptr) << "row " << i;
                ASSERT_TRUE(std::ranges::equal(cells[i - start], cell->second.as_bytes())) << "row " << i;
            }
        }
    }
    // Column 1 holds integers: refused, compressed or not.
    for (const auto& [start, end] : {std::pair<std::size_t, std::size_t>{0, n}, {n - 3, n}}) {
        std::vector<std::vector<std::uint8_t>> rooms;
        std::vector<std::span<const std::uint8_t>> cells;
        EXPECT_FALSE(source.copied_byte_cells(start, end, 1, rooms, cells));
    }
}

// Several columns' numbers read as their bits in one pass, over compressed
// blocks, a block made plain and the block still filled: each row's own
// bits, a null or a missing cell not present, the columns found past cells
// of other kinds between them; a cell of another kind than its column's
// refuses the stretch, and an empty stretch of no columns answers that the
// rows give bits.
TEST(PackedRunRows, WordsOfSeveralColumnsAreEachRowsOwnBits) {
    std::vector<Row> rows;
    for (std::uint64_t i = 0; i < 30'000; ++i) {
        Row row;
        row.row_id = RowId{i};
        row.columns.try_emplace(1, Value::int64(-static_cast<std::int64_t>(i) * 5));
        row.columns.try_emplace(2, Value::bytes(std::vector<std::uint8_t>(i % 30, 7)));
        row.columns.try_emplace(3, i % 7 == 0 ? Value::null() : Value::float64(static_cast<double>(i) / 3.0));
        row.columns.try_emplace(4, Value::decimal(static_cast<Int128>(i)));
        if (i % 5 != 0) row.columns.try_emplace(6, Value::int64(static_cast<std::int64_t>(i * i)));
        rows.push_back(std::move(row));
    }
    PackedRunRows packed;
    for (const Row& row : rows) packed.append(row);
    packed.set_row_id(12'000, rows[12'000].row_id.value);
    for (std::size_t i = 0; i < 3; ++i) {
        Row row = rows[i];
        row.row_id = RowId{30'000 + i};
        packed.append(row);
        rows.push_back(std::move(row));
    }
    const PackedRunRowSource source(packed);
    EXPECT_TRUE(source.words(0, 0, {}));
    const std::size_t n = rows.size();
    const auto expected = [&](std::size_t row, std::uint16_t column) -> std::optional<std::uint64_t> {
        const auto cell = rows[row].columns.find(column);
        if (cell == rows[row].columns.end() || cell->second.is_null()) return std::nullopt;
        if (cell->second.kind() == ValueKind::Float64) return std::bit_cast<std::uint64_t>(cell->second.as_float64());
        return static_cast<std::uint64_t>(cell->second.as_int64());
    };
    for (const auto& [start, end] : {std::pair<std::size_t, std::size_t>{0, n}, {11'990, 12'010}, {n - 5, n}}) {
        SCOPED_TRACE(fmt::format("rows {}..{}", start, end));
        const std::size_t count = end - start;
        std::vector<std::uint64_t> b1(count, 9), b3(count, 9), b6(count, 9);
        std::vector<std::uint8_t> p1(count, 9), p3(count, 9), p6(count, 9);
        const std::vector<ColumnWords> columns = {{1, ValueKind::Int64, b1, p1},
                                                  {3, ValueKind::Float64, b3, p3},
                                                  {6, ValueKind::Int64, b6, p6}};
        ASSERT_TRUE(source.words(start, end, columns));
        for (const ColumnWords& column : columns) {
            for (std::size_t i = start; i < end; ++i) {
                const std::optional<std::uint64_t> want = expected(i, column.column_id);
                ASSERT_EQ(column.present[i - start], want ? 1 : 0) << "column " << column.column_id << " row " << i;
                if (want) ASSERT_EQ(column.bits[i - start], *want) << "column " << column.column_id << " row " << i;
            }
        }
    }
    // Column 3 holds reals, column 4 decimals: refused as integers.
    for (const std::uint16_t column_id : {std::uint16_t{3}, std::uint16_t{4}}) {
        std::vector<std::uint64_t> bits(n);
        std::vector<std::uint8_t> present(n);
        const ColumnWords column{column_id, ValueKind::Int64, bits, present};
        EXPECT_FALSE(source.words(0, n, std::span(&column, 1))) << "column " << column_id;
    }
}

// Where a record ends: a row that brings its record to the limit exactly
// stays in it, one a byte or a few MiB longer starts the next, and a row
// too large for a record alone sits in one of its own and is reported with
// the records before it. Each record holds exactly its rows' list encoding.
TEST(PackedRunRows, RecordsEndAtTheLimitWhereverTheRowsFall) {
    // A row of one byte-string cell of `n` bytes encodes to 39 + n bytes.
    constexpr std::uint64_t kRowOverhead = 39;
    constexpr std::uint64_t kHalf = (kSpilledChunkLimit - 8) / 2;
    const auto row_of = [](std::uint64_t id, std::uint64_t encoded) {
        Row row;
        row.row_id = RowId{id};
        row.columns.try_emplace(1, Value::bytes(std::vector<std::uint8_t>(encoded - kRowOverhead, static_cast<std::uint8_t>(id))));
        return row;
    };
    struct Case {
        const char* name;
        std::vector<std::uint64_t> encoded;
        std::vector<std::size_t> record_of_row;
        std::uint64_t oversized;
        std::size_t records_before_oversized;
    };
    const std::uint64_t too_large = kSpilledChunkLimit;
    const std::vector<Case> cases = {
        {"two rows fill the record exactly", {kHalf, kHalf, 50}, {0, 0, 1}, 0, 0},
        {"one byte past the limit", {kHalf, kHalf + 1, 50}, {0, 1, 1}, 0, 0},
        // The row crossing the limit is written past it before it moves:
        // within the room a record keeps there, and beyond it.
        {"a small row past the limit", {kHalf, kHalf - 10, 50}, {0, 0, 1}, 0, 0},
        {"a row far past the limit", {kHalf, kHalf - 10, std::uint64_t{5} << 20, 60}, {0, 0, 1, 1}, 0, 0},
        {"too large first", {too_large, 50, 60}, {0, 1, 1}, 8 + too_large, 0},
        {"too large between rows", {50, too_large, 60}, {0, 1, 2}, 8 + too_large, 1},
        {"two too large", {50, too_large, too_large + 1}, {0, 1, 2}, 8 + too_large, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows;
        for (std::size_t i = 0; i < c.encoded.size(); ++i) rows.push_back(row_of(i + 1, c.encoded[i]));
        ASSERT_EQ(rows[0].encoded_len(), c.encoded[0]);
        PackedRunRows packed = PackedRunRows::of(rows);
        // The same rows with the record sealed by a change in place before
        // the last one.
        PackedRunRows resealed;
        for (std::size_t i = 0; i + 1 < rows.size(); ++i) resealed.append(rows[i]);
        resealed.set_committed_epoch(0);
        resealed.append(rows.back());
        EXPECT_EQ(resealed, packed);
        EXPECT_EQ(packed.oversized_record(), c.oversized);
        EXPECT_EQ(packed.records_before_oversized(), c.records_before_oversized);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(packed.row_id(i), i + 1) << "row " << i;
            EXPECT_EQ(packed.deleted(i), false) << "row " << i;
        }
        std::vector<std::vector<Row>> expected(c.record_of_row.back() + 1);
        for (std::size_t i = 0; i < rows.size(); ++i) expected[c.record_of_row[i]].push_back(rows[i]);
        ASSERT_EQ(packed.record_count(), expected.size());
        for (std::size_t r = 0; r < expected.size(); ++r) {
            EXPECT_EQ(packed.record_length(r), Row::encode_list(expected[r]).size()) << "record " << r;
        }
        const std::vector<std::vector<std::uint8_t>> records = packed.take_records();
        for (std::size_t r = 0; r < expected.size(); ++r) EXPECT_EQ(records[r], Row::encode_list(expected[r])) << "record " << r;
    }
}

// Records of many blocks each, some compressed (rows of repeated bytes)
// and some kept plain (random bytes, or a block changed in place), of rows
// with a cell of every kind and some deleted: each record taken is its
// rows' list encoding with their ids and epoch, and the rows are still
// counted once every record is taken.
TEST(PackedRunRows, RecordsOfManyBlocksAreTakenByteForByte) {
    std::mt19937_64 rng(17);
    std::vector<Row> rows;
    for (std::size_t i = 0; i < 60'000; ++i) {
        Row row;
        row.row_id = RowId{i};
        row.deleted = i % 13 == 0;
        std::vector<std::uint8_t> bytes(900 + rng() % 200);
        // Stretches of about 10 MiB alternately compress and do not.
        if ((i / 10'000) % 2 == 0) {
            std::ranges::fill(bytes, static_cast<std::uint8_t>(i % 7));
        } else {
            for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(rng());
        }
        row.columns.try_emplace(1, Value::int64(static_cast<std::int64_t>(i)));
        row.columns.try_emplace(2, random_value(rng));
        row.columns.try_emplace(3, Value::bytes(std::move(bytes)));
        rows.push_back(std::move(row));
    }
    PackedRunRows packed = PackedRunRows::of(rows);
    packed.set_row_ids(500);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].row_id = RowId{500 + i};
    for (const std::size_t at : {std::size_t{3}, std::size_t{31'000}, rows.size() - 1}) {
        rows[at].row_id = RowId{7 + at};
        packed.set_row_id(at, rows[at].row_id.value);
    }
    packed.set_committed_epoch(12);
    for (Row& row : rows) row.committed_epoch = 12;
    // Each record as many rows as fit it, in order.
    std::vector<std::vector<Row>> expected(1);
    std::uint64_t length = 8;
    for (const Row& row : rows) {
        const std::uint64_t bytes = row.encoded_len();
        if (length + bytes > kSpilledChunkLimit) {
            expected.emplace_back();
            length = 8;
        }
        expected.back().push_back(row);
        length += bytes;
    }
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_EQ(packed.record_count(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r) {
        EXPECT_EQ(packed.take_record(r), Row::encode_list(expected[r])) << "record " << r;
    }
    EXPECT_TRUE(packed.taken());
    EXPECT_EQ(packed.size(), rows.size());
}

TEST(PackedRunRowSource, ARunWrittenFromPackedRowsIsTheRunOfTheRows) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    const auto text = [](std::string_view s) { return Value::bytes(std::vector<std::uint8_t>(s.begin(), s.end())); };
    const auto row_of = [](std::uint64_t row_id, std::uint64_t epoch, bool deleted, ColumnMap columns) {
        Row row;
        row.row_id = RowId{row_id};
        row.committed_epoch = epoch;
        row.deleted = deleted;
        row.columns = std::move(columns);
        return row;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
        RunSchema schema;
    };
    std::vector<Case> cases;
    cases.push_back({"no rows", {}, schema});
    // A null, a missing column, a row without any, a column the schema
    // lacks, tombstones and epochs of their own.
    cases.push_back({"rows of every shape",
                     {row_of(1, 0, false, {{1, Value::int64(1)}, {2, text("b")}}),
                      row_of(4, 3, false, {{1, Value::int64(2)}, {2, Value::null()}}),
                      row_of(7, 3, true, {{2, text("c")}}),
                      row_of(9, 8, false, {}),
                      row_of(12, 1, true, {{1, Value::int64(5)}, {2, text("")}, {5, Value::int64(9)}})},
                     schema});
    {
        std::vector<Row> rows;
        for (std::int64_t key = 0; key < 70'000; ++key) {
            rows.push_back(row_of(100 + 3 * static_cast<std::uint64_t>(key), 0, false,
                                  {{1, Value::int64(key)}, {2, text(std::to_string(key % 100))}}));
        }
        cases.push_back({"several pages", std::move(rows), schema});
    }
    {
        // Distinct texts over several pages, written plain from their bytes
        // in place; a page of them also holding a cell of another kind is
        // written from its values, as the rows' own run writes it.
        std::vector<Row> rows;
        for (std::int64_t key = 0; key < 140'000; ++key) {
            Value cell = text("t" + std::to_string(key * 7919 % 1'000'003));
            if (key == 5) cell = Value::json("{}");
            if (key == 70'000) cell = Value::int64(key);
            if (key % 11 == 0) cell = key % 2 == 0 ? Value::null() : text("");
            ColumnMap cells{{1, Value::int64(key)}, {2, std::move(cell)}};
            if (key % 13 == 0) cells.erase(2);
            rows.push_back(row_of(1 + static_cast<std::uint64_t>(key), 0, false, std::move(cells)));
        }
        cases.push_back({"distinct texts, a page with a cell of another kind", std::move(rows), schema});
    }
    {
        // A column of each kind a page holds, read past one another: nulls,
        // missing cells, texts of a few bytes up to longer than a page of
        // the other kinds, and a second page.
        RunSchema kinds;
        kinds.schema_id = 9;
        kinds.columns = {{1, TypeId(TypeKind::Bool)},     {2, TypeId(TypeKind::Bytes)},
                         {3, TypeId(TypeKind::Float64)},  {4, TypeId(TypeKind::Interval)},
                         {5, TypeId(TypeKind::Uuid)},     {6, TypeId(TypeKind::Json)},
                         {7, TypeId(TypeKind::Decimal128)}, {8, TypeId(TypeKind::Int64)}};
        std::vector<Row> rows;
        for (std::uint64_t key = 0; key < 66'000; ++key) {
            const auto k = static_cast<std::int64_t>(key);
            Uuid id{};
            id[key % 16] = static_cast<std::uint8_t>(key);
            ColumnMap cells{{1, Value::boolean(key % 3 == 0)},
                            {2, text(key % 997 == 0 ? std::string(70'000 + key % 5, 'x') : std::to_string(key))},
                            {3, Value::float64(static_cast<double>(k) / 4)},
                            {4, Value::interval(Interval{k % 12, static_cast<std::int32_t>(key % 31), -k})},
                            {5, Value::uuid(id)},
                            {6, Value::json("{\"k\":" + std::to_string(key % 50) + "}")},
                            {7, Value::decimal(static_cast<Int128>(k) * -1'000'003)},
                            {8, Value::int64(k * 7)}};
            // Every column in turn null, then missing, on some rows.
            const auto column = static_cast<std::uint16_t>(1 + key % 8);
            if (key % 5 == 1) cells.at(column) = Value::null();
            if (key % 5 == 3) cells.erase(column);
            rows.push_back(row_of(10 + 2 * key, key % 4, false, std::move(cells)));
        }
        cases.push_back({"every kind, long texts", std::move(rows), kinds});
    }
    {
        // Columns of every 64-bit kind, read from the rows once for all of
        // them with a text column between them: nulls, missing cells, a
        // NaN, both zeros, the integers' ends, over several pages.
        RunSchema numbers;
        numbers.schema_id = 10;
        numbers.columns = {{1, TypeId(TypeKind::Int64)},   {2, TypeId(TypeKind::Float64)},
                           {3, TypeId(TypeKind::TimestampNanos)}, {4, TypeId(TypeKind::Bytes)},
                           {5, TypeId(TypeKind::Float64)}, {6, TypeId(TypeKind::Date64)},
                           {7, TypeId(TypeKind::Time64)}};
        std::vector<Row> rows;
        for (std::uint64_t key = 0; key < 140'000; ++key) {
            const auto k = static_cast<std::int64_t>(key);
            double real = static_cast<double>(k) * -0.5;
            if (key % 1'001 == 0) real = std::numeric_limits<double>::quiet_NaN();
            if (key % 1'003 == 1) real = key % 2 == 0 ? 0.0 : -0.0;
            std::int64_t whole = k * 3 - 200'000;
            if (key == 70'001) whole = std::numeric_limits<std::int64_t>::min();
            if (key == 70'002) whole = std::numeric_limits<std::int64_t>::max();
            ColumnMap cells{{1, Value::int64(whole)},
                            {2, Value::float64(real)},
                            {3, Value::int64(k * 1'000)},
                            {4, text(std::to_string(key * 7919 % 1'000'003))},
                            {5, Value::float64(static_cast<double>(key % 7))},
                            {6, Value::int64(-k)},
                            {7, Value::int64(k % 86'400)}};
            const auto column = static_cast<std::uint16_t>(1 + key % 7);
            if (key % 9 == 2) cells.at(column) = Value::null();
            if (key % 9 == 5) cells.erase(column);
            // A whole page of one column null.
            if (key >= 65'536 && key < 131'072) {
                cells.erase(5);
                cells.try_emplace(5, Value::null());
            }
            rows.push_back(row_of(1 + key, 0, false, std::move(cells)));
        }
        cases.push_back({"numbers of every 64-bit kind", std::move(rows), numbers});
    }
    {
        // More numeric columns than ride on one read of the rows: those past
        // the first's riders are read again, with riders of their own.
        RunSchema wide;
        wide.schema_id = 11;
        for (std::uint16_t id = 1; id <= 17; ++id) {
            wide.columns.push_back({id, TypeId(id % 2 == 0 ? TypeKind::Float64 : TypeKind::Int64)});
        }
        std::vector<Row> rows;
        for (std::uint64_t key = 0; key < 140'000; ++key) {
            ColumnMap cells;
            for (std::uint16_t id = 1; id <= 17; ++id) {
                const auto k = static_cast<std::int64_t>(key) * id;
                if ((key + id) % 23 == 0) continue;
                cells.try_emplace(id, id % 2 == 0 ? Value::float64(static_cast<double>(k) / 8) : Value::int64(k));
            }
            rows.push_back(row_of(1 + key, 0, false, std::move(cells)));
        }
        cases.push_back({"more numeric columns than ride at once", std::move(rows), wide});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string from_rows = dir.at(std::string(c.name) + ".rows.sr");
        const std::string name = std::string(c.name) + ".packed.sr";
        auto expected = write_run_at(from_rows, options_for(c.schema), c.rows);
        ASSERT_TRUE(expected) << describe(expected.error());
        auto root = open_durable_root(dir.path());
        ASSERT_TRUE(root);
        const PackedRunRows packed = PackedRunRows::of(c.rows);
        auto written = write_run_rows(RunFileIn{&*root, name}, options_for(c.schema), PackedRunRowSource(packed));
        ASSERT_TRUE(written) << describe(written.error());
        EXPECT_EQ(*written, *expected);
        EXPECT_EQ(read_file(dir.at(name)), read_file(from_rows));
    }
}

// A run of unique row ids is refused when any of its packed rows is
// deleted, wherever that row lies among the stretches its flags are read
// in; with no row deleted it is written.
TEST(PackedRunRowSource, ARunOfUniqueRowIdsRefusesATombstoneAnywhere) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    constexpr std::size_t kRows = 40'000;
    for (const std::optional<std::size_t> tombstone :
         {std::optional<std::size_t>{}, std::optional<std::size_t>{0}, std::optional<std::size_t>{16'384},
          std::optional<std::size_t>{kRows - 1}}) {
        SCOPED_TRACE(tombstone ? static_cast<long long>(*tombstone) : -1);
        std::vector<Row> rows;
        for (std::size_t i = 0; i < kRows; ++i) {
            Row row;
            row.row_id = RowId{i + 1};
            row.deleted = tombstone == i;
            row.columns.try_emplace(1, Value::int64(static_cast<std::int64_t>(i)));
            rows.push_back(std::move(row));
        }
        RunWriteOptions options = options_for(schema);
        options.unique_row_ids = true;
        auto root = open_durable_root(dir.path());
        ASSERT_TRUE(root);
        const std::string name = "u" + std::to_string(tombstone.value_or(kRows)) + ".sr";
        const PackedRunRows packed = PackedRunRows::of(rows);
        auto written = write_run_rows(RunFileIn{&*root, name}, options, PackedRunRowSource(packed));
        if (!tombstone) {
            ASSERT_TRUE(written) << describe(written.error());
            EXPECT_EQ(written->row_count, kRows);
            continue;
        }
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text(), "a run with unique row ids cannot hold tombstones");
        EXPECT_FALSE(std::filesystem::exists(dir.at(name)));
    }
}

// A load's run, written from its packed rows as a large commit writes it
// (epochs left to its reference, row ids unique), is pinned by the digest of
// its bytes: every page, statistic, index and digest of the file stays what
// it was, whichever way the writer gets there. Integer keys, texts mostly
// distinct or repeating (so a plain and a dictionary column over several
// pages), reals and integers, with nulls and missing cells among them.
TEST(PackedRunRowSource, ALoadsRunFileIsPinnedByteForByte) {
    RunScratch dir;
    RunSchema schema;
    schema.schema_id = 4;
    schema.columns = {{1, TypeId(TypeKind::Int64)},
                      {2, TypeId(TypeKind::Bytes)},
                      {3, TypeId(TypeKind::Float64)},
                      {4, TypeId(TypeKind::Int64)}};
    struct Case {
        const char* name;
        std::uint64_t texts_repeat_every;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"distinct texts", 0, "33a4bb31fad9eb6ad4659395e96e73e319f3b5c3ce8bafce97a52117cd640e7f"},
        {"repeating texts", 1'000, "bb79329f77e65f1c35bbb5cd6c09887a42969e214d141043fc17432201c5285c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows;
        for (std::uint64_t key = 1; key <= 140'000; ++key) {
            const std::uint64_t drawn =
                c.texts_repeat_every == 0 ? key * 2654435761u % 1'000'003 : key % c.texts_repeat_every;
            const std::string text = "row text " + std::to_string(drawn);
            Row row;
            row.row_id = RowId{key};
            row.columns.try_emplace(1, Value::int64(static_cast<std::int64_t>(key)));
            if (key % 97 != 0) {
                row.columns.try_emplace(2, Value::bytes(std::vector<std::uint8_t>(text.begin(), text.end())));
            }
            row.columns.try_emplace(3, key % 89 == 0 ? Value::null() : Value::float64(static_cast<double>(key) * 0.25));
            row.columns.try_emplace(4, Value::int64(static_cast<std::int64_t>(key * 7 + 3)));
            rows.push_back(std::move(row));
        }
        RunWriteOptions options = options_for(schema, 77, 0);
        options.deferred_epoch = true;
        options.unique_row_ids = true;
        auto root = open_durable_root(dir.path());
        ASSERT_TRUE(root);
        // From compressed blocks, and from the record they are unpacked
        // into, as a commit's run of one record is written.
        for (const bool unpacked : {false, true}) {
            SCOPED_TRACE(unpacked ? "unpacked" : "compressed");
            const std::string name = std::string(c.name) + (unpacked ? ".unpacked.sr" : ".sr");
            PackedRunRows packed = PackedRunRows::of(rows);
            if (unpacked) packed.unpack_records();
            auto written = write_run_rows(RunFileIn{&*root, name}, options, PackedRunRowSource(packed));
            ASSERT_TRUE(written) << describe(written.error());
            const platform::Sha256Digest digest = platform::sha256(read_file(dir.at(name)));
            std::string hex;
            for (const std::uint8_t byte : digest) hex += fmt::format("{:02x}", byte);
            EXPECT_EQ(hex, c.digest);
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
