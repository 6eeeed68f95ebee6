#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <random>
#include <set>

#include <tbb/task_arena.h>

#include "core/src/columnar/page_codec.h"
#include "core/src/durable_file/directories.h"
#include "core/src/sorted_run/commit_hlc_cell.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/pgm_model.h"
#include "core/src/sorted_run/run_assembly.h"
#include "core/tests/sorted_run/run_test_support.h"

namespace rerazuder::core {
namespace {

using namespace testing;

TEST(RunWriter, EmptyRunLayout) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    auto header = write_run_at(dir.at("r-1.sr"), options_for(schema), {});
    ASSERT_TRUE(header) << describe(header.error());
    EXPECT_EQ(header->row_count, 0u);
    EXPECT_EQ(header->min_row_id, 0u);
    EXPECT_EQ(header->max_row_id, 0u);
    EXPECT_EQ(header->column_count, 5u);
    EXPECT_EQ(header->descriptor_offset, 0u);
    EXPECT_EQ(header->stats_envelope_offset, 0u);
    // The learned index of no rows is its count and epsilon.
    EXPECT_EQ(header->footer_offset - header->row_id_index_offset, 16u);
    const auto bytes = read_file(dir.at("r-1.sr"));
    EXPECT_EQ(bytes.size(), header->footer_offset + 48);
    EXPECT_EQ(bytes[12], 1);
    EXPECT_TRUE(std::all_of(bytes.begin() + 13, bytes.begin() + 28, [](uint8_t b) { return b == 0; }));

    auto run = open_run(dir.at("r-1.sr"), schema);
    ASSERT_TRUE(run) << describe(run.error());
    for (const ColumnPageHeader& c : run->directory()) {
        ASSERT_EQ(c.pages.size(), 1u);
        EXPECT_EQ(c.pages[0].row_count, 0u);
    }
    EXPECT_TRUE(run->validate_rows());
}

// A writer given fewer rows a page cuts its pages so, the last one short,
// and every row reads back as written; a count of none, or past the most a
// reader takes, is refused before anything is written.
TEST(RunWriter, PagesHoldTheRowsAPageTheWriterIsGiven) {
    struct Case {
        uint64_t rows_per_page;
        std::size_t rows;
        std::vector<uint64_t> page_rows;  // empty: refused
    };
    const std::vector<Case> cases = {
        {1, 3, {1, 1, 1}},
        {30, 100, {30, 30, 30, 10}},
        {50, 100, {50, 50}},
        {kMaxRowsPerPage, 100, {100}},
        {0, 10, {}},
        {kMaxRowsPerPage + 1, 10, {}},
    };
    const RunSchema schema = two_column_schema();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows_per_page << " rows a page");
        RunScratch dir;
        RunWriteOptions options = options_for(schema);
        options.rows_per_page = c.rows_per_page;
        const std::vector<Row> rows = sample_rows(c.rows);
        auto written = write_run_at(dir.at("r.sr"), options, rows);
        if (c.page_rows.empty()) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().kind(), ErrorKind::InvalidArgument);
            EXPECT_NE(written.error().message().find("rows per page"), std::string::npos) << describe(written.error());
            EXPECT_FALSE(std::filesystem::exists(dir.at("r.sr")));
            continue;
        }
        ASSERT_TRUE(written) << describe(written.error());
        auto run = open_run(dir.at("r.sr"), schema);
        ASSERT_TRUE(run) << describe(run.error());
        ASSERT_TRUE(run->validate_rows());
        EXPECT_EQ(run->page_row_counts().value(), c.page_rows);
        for (const uint16_t column : {uint16_t{1}, uint16_t{2}}) {
            auto values = run->column_values(column);
            ASSERT_TRUE(values) << describe(values.error());
            ASSERT_EQ((*values)->size(), rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ((**values)[i], rows[i].columns.at(column)) << i;
        }
    }
}

TEST(RunWriter, RowsRoundTripWithCommitTimestampsAndMissingCells) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    std::vector<Row> rows = sample_rows(100);
    rows[3].columns.erase(2);
    std::vector<std::optional<types::HlcTimestamp>> hlcs(100);
    hlcs[99] = types::HlcTimestamp{0x0102, 3, 4};
    ASSERT_TRUE(write_run_at(dir.at("r.sr"), options_for(schema), rows, hlcs));
    auto run = open_run(dir.at("r.sr"), schema);
    ASSERT_TRUE(run) << describe(run.error());
    ASSERT_TRUE(run->validate_rows());
    ASSERT_NE(run->column(kCommitHlcColumn), nullptr);
    auto stamps = run->column_values(kCommitHlcColumn);
    EXPECT_EQ((**stamps)[0], Value::null());
    EXPECT_EQ((**stamps)[99], Value::bytes({2, 1, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ((**run->column_values(2))[3], Value::null());
    EXPECT_EQ((**run->column_values(1))[42], Value::int64(420));

    RunScratch other;
    ASSERT_TRUE(write_run_at(other.at("r.sr"), options_for(schema), sample_rows(3)));
    auto plain = open_run(other.at("r.sr"), schema);
    EXPECT_EQ(plain->column(kCommitHlcColumn), nullptr);
    EXPECT_EQ(plain->header().footer_offset - plain->header().row_id_index_offset, 40u);
}

TEST(RunWriter, RefusalsAndFlags) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    auto missing = SortedRun::write(RunOutput(), options_for(schema), sample_rows(1));
    EXPECT_EQ(missing.error().text(), "sorted run output is missing");
    auto no_dir = SortedRun::write(RunOutput(RunFileIn{nullptr, "r.sr"}), options_for(schema), sample_rows(1));
    EXPECT_EQ(no_dir.error().text(), "sorted run output is missing");
    // A name that names no file is refused by the durable layer, nothing written.
    DurableDir root = dir.root();
    for (const auto& [name, refusal] : {std::pair<std::string, std::string>{"", "must not be empty"},
                                        {"a/..", "invalid durable relative path a/.."}}) {
        auto nameless = SortedRun::write(RunFileIn{&root, name}, options_for(schema), sample_rows(1));
        ASSERT_FALSE(nameless) << name;
        EXPECT_EQ(nameless.error().kind(), ErrorKind::Io);
        EXPECT_NE(describe(nameless.error()).find(refusal), std::string::npos) << describe(nameless.error());
    }
    EXPECT_TRUE(dir.names().empty());

    RunWriteOptions unique = options_for(schema);
    unique.unique_row_ids = true;
    std::vector<Row> rows = sample_rows(2);
    rows[1].deleted = true;
    auto tombstone = write_run_at(dir.at("u.sr"), unique, rows);
    ASSERT_FALSE(tombstone);
    EXPECT_EQ(tombstone.error().text(), "a run with unique row ids cannot hold tombstones");
    EXPECT_FALSE(std::filesystem::exists(dir.at("u.sr")));

    RunWriteOptions deferred = options_for(schema, 2, 0);
    deferred.deferred_epoch = true;
    auto header = write_run_at(dir.at("d.sr"), deferred, sample_rows(2, 1, 0));
    EXPECT_EQ(header->flags, kRunFlagDeferredEpoch);

    // Two versions of one row id without the unique flag stay adjacent.
    std::vector<Row> versions = sample_rows(2);
    versions[1].row_id = versions[0].row_id;
    auto dup = write_run_at(dir.at("v.sr"), options_for(schema, 3), versions);
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->flags, 0);
    auto run = open_run(dir.at("v.sr"), schema);
    EXPECT_TRUE(run->validate_rows());
    EXPECT_EQ(**run->column_values(kRowIdColumn), (std::vector<Value>{Value::int64(1), Value::int64(1)}));
}

// A run under a root is written through the directory's handle: a name
// swapped for a link after the open is not followed, and a taken name is
// refused with the old file left as it was.
TEST(RunWriter, ARunInAnOpenDirectoryIsWrittenThroughItsHandle) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    std::filesystem::create_directories(dir.at("db/_runs"));
    std::filesystem::create_directories(dir.at("outside"));
    auto root = open_durable_root(dir.at("db"));
    ASSERT_TRUE(root);
    auto runs = open_durable_dir(*root, "_runs");
    ASSERT_TRUE(runs);
    std::filesystem::rename(dir.at("db/_runs"), dir.at("db/_runs.moved"));
    std::filesystem::create_directory_symlink(dir.at("outside"), dir.at("db/_runs"));

    ASSERT_TRUE(SortedRun::write(RunOutput(RunFileIn{&*runs, "r-1.sr"}), options_for(schema), sample_rows(3)));
    EXPECT_TRUE(std::filesystem::is_empty(dir.at("outside")));
    auto run = open_run(dir.at("db/_runs.moved/r-1.sr"), schema);
    ASSERT_TRUE(run) << describe(run.error());
    EXPECT_EQ(run->header().row_count, 3u);

    auto taken = SortedRun::write(RunOutput(RunFileIn{&*runs, "r-1.sr"}), options_for(schema), sample_rows(5));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind(), ErrorKind::Io);
    EXPECT_EQ(open_run(dir.at("db/_runs.moved/r-1.sr"), schema)->header().row_count, 3u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.at("db/_runs.moved"))) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(RunWriter, PagesSplitAt65536Rows) {
    RunScratch dir;
    RunSchema schema;
    schema.schema_id = 1;
    std::vector<Row> rows(65537);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].row_id = RowId{i};
    ASSERT_TRUE(write_run_at(dir.at("r.sr"), options_for(schema), rows));
    auto run = open_run(dir.at("r.sr"), schema);
    ASSERT_TRUE(run);
    const auto& pages = run->column(kRowIdColumn)->pages;
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].row_count, 65536u);
    EXPECT_EQ(pages[1].row_count, 1u);
    EXPECT_EQ(pages[1].first_row_id, 65536u);
    EXPECT_TRUE(run->validate_rows());
}

TEST(RunWriter, BytesColumnsUseADictionaryOnlyWhenValuesRepeat) {
    const std::vector<PageChunk> chunks = plan_page_chunks(std::vector<uint64_t>(10, 1));
    for (const auto& [distinct, hint] : std::vector<std::pair<int, uint8_t>>{{4, 1}, {5, 6}}) {
        std::vector<Value> values;
        for (int i = 0; i < 10; ++i) values.push_back(Value::bytes({static_cast<uint8_t>(i % distinct)}));
        EXPECT_EQ(encode_column_pages(TypeId(TypeKind::Bytes), values, chunks)->encoding, hint);
    }
    EXPECT_EQ(plan_page_chunks({}), (std::vector<PageChunk>{{0, 0, 0, 0}}));
}

// Model test of a Bytes column's encoding choice against a count of every
// distinct value (a dictionary when fewer than half the rows are distinct),
// over random columns, null and mismatched rows and chunk boundaries: the
// choice stops counting early, and must still agree. Pages made from a
// chunk source equal those made from the column's array.
TEST(RunWriter, TheDictionaryChoiceAgreesWithACountOfEveryValue) {
    std::mt19937_64 random(38);
    for (int round = 0; round < 340; ++round) {
        // The last rounds hold columns long enough to grow the count's table
        // several times, their values of two bytes.
        const bool long_column = round >= 300;
        const std::size_t n = 1 + random() % (long_column ? 3000 : 60);
        const uint64_t alphabet = 1 + random() % (n + 2);
        std::vector<Value> values;
        for (std::size_t i = 0; i < n; ++i) {
            switch (random() % 8) {
                case 0: values.push_back(Value::null()); break;
                case 1: values.push_back(Value::int64(1)); break;
                default: {
                    const uint64_t drawn = random() % alphabet;
                    values.push_back(long_column ? Value::bytes({static_cast<uint8_t>(drawn),
                                                                 static_cast<uint8_t>(drawn >> 8)})
                                                 : Value::bytes({static_cast<uint8_t>(drawn)}));
                }
            }
        }
        std::set<std::vector<uint8_t>> distinct;
        for (const Value& v : values) {
            if (v.kind() == ValueKind::Bytes) distinct.insert(v.as_bytes());
        }
        const uint8_t expected = 2 * distinct.size() < n ? kCodecHintDictionary : kCodecHintPlain;
        std::vector<PageChunk> chunks;
        for (std::size_t start = 0; start < n;) {
            const std::size_t end = std::min(n, start + 1 + random() % (long_column ? 400 : 9));
            chunks.push_back({start, end, start, end - 1});
            start = end;
        }
        // The source copies each chunk's values, as a system column's does.
        const ChunkValues copies = [&](const PageChunk& chunk, std::vector<Value>& held,
                                       std::vector<const Value*>& refs) {
            held.reserve(chunk.end - chunk.start);
            for (std::size_t i = chunk.start; i < chunk.end; ++i) {
                held.push_back(values[i]);
                refs.push_back(&held.back());
            }
        };
        // The source shares one value among rows that repeat the row
        // before, as the heads and commit timestamps of a run do.
        const ChunkValues shared = [&](const PageChunk& chunk, std::vector<Value>& held,
                                       std::vector<const Value*>& refs) {
            held.reserve(chunk.end - chunk.start);
            for (std::size_t i = chunk.start; i < chunk.end; ++i) {
                if (i == chunk.start || !(values[i] == values[i - 1])) held.push_back(values[i]);
                refs.push_back(&held.back());
            }
        };
        // The source gives a chunk's bytes (none empty), read in place or
        // copied into rooms of their own by turns, unless the chunk holds a
        // value of another kind: that chunk is read through its values.
        const ChunkBytes in_place = [&](const PageChunk& chunk, std::vector<std::vector<uint8_t>>& rooms,
                                        std::vector<std::span<const uint8_t>>& cells) {
            const bool copied = chunk.start % 2 == 1;
            std::vector<uint8_t>* room = nullptr;
            if (copied) {
                std::size_t total = 0;
                for (std::size_t i = chunk.start; i < chunk.end; ++i) {
                    if (values[i].kind() == ValueKind::Bytes) total += values[i].as_bytes().size();
                }
                room = &rooms.emplace_back();
                room->reserve(total);
            }
            for (std::size_t i = chunk.start; i < chunk.end; ++i) {
                if (values[i].is_null()) {
                    cells.emplace_back();
                } else if (values[i].kind() != ValueKind::Bytes) {
                    return false;
                } else if (copied) {
                    const std::vector<uint8_t>& bytes = values[i].as_bytes();
                    const std::size_t at = room->size();
                    room->insert(room->end(), bytes.begin(), bytes.end());
                    cells.emplace_back(room->data() + at, bytes.size());
                } else {
                    cells.emplace_back(values[i].as_bytes());
                }
            }
            return true;
        };
        auto from_array = encode_column_pages(TypeId(TypeKind::Bytes), values, chunks);
        auto from_source = encode_column_pages(TypeId(TypeKind::Bytes), copies, chunks);
        auto from_shared = encode_column_pages(TypeId(TypeKind::Bytes), shared, chunks);
        auto from_bytes = encode_column_pages(TypeId(TypeKind::Bytes), copies, chunks, in_place);
        ASSERT_TRUE(from_array && from_source && from_shared && from_bytes);
        EXPECT_EQ(from_bytes->encoding, expected) << "round " << round;
        EXPECT_EQ(from_bytes->pages, from_array->pages) << "round " << round;
        EXPECT_EQ(from_bytes->stats, from_array->stats) << "round " << round;
        ASSERT_EQ(from_array->encoding, expected) << "round " << round;
        EXPECT_EQ(from_source->encoding, expected);
        EXPECT_EQ(from_source->pages, from_array->pages);
        EXPECT_EQ(from_source->stats, from_array->stats);
        EXPECT_EQ(from_shared->pages, from_array->pages) << "round " << round;
        EXPECT_EQ(from_shared->stats, from_array->stats) << "round " << round;
    }
}

// A text column over several chunks, whichever way its encoding is chosen
// (settled by its values' hashes while its pages are made, or by the exact
// count): each page is its chunk encoded alone with the chosen encoding, and
// each stat its chunk's, empty texts and a value of another kind among them.
TEST(RunWriter, EachPageIsItsChunkEncodedAloneWithTheChosenEncoding) {
    struct Case {
        const char* name;
        std::size_t n;
        // Row i holds value i % distinct, or null for `nulls_of_three` of
        // every three rows.
        std::size_t distinct;
        std::size_t nulls_of_three;
        uint8_t expected;
        // Every such row holds an empty text instead (none for 0).
        std::size_t empty_every = 0;
        // Row 70'001 holds an integer instead.
        bool an_integer = false;
        // Rows below this hold one text of their own instead.
        std::size_t one_text_below = 0;
    };
    const std::vector<Case> cases = {
        {"every value distinct", 140'000, 140'000, 0, kCodecHintPlain},
        {"exactly half distinct", 140'000, 70'000, 0, kCodecHintPlain},
        {"one short of half distinct", 140'000, 69'999, 0, kCodecHintDictionary},
        {"a third null, the rest distinct", 140'000, 140'000, 1, kCodecHintPlain},
        {"two thirds null, the rest distinct", 140'000, 140'000, 2, kCodecHintDictionary},
        {"one value", 70'000, 1, 0, kCodecHintDictionary},
        {"every value distinct, every seventh empty", 140'000, 140'000, 0, kCodecHintPlain, 7},
        {"every value distinct, one an integer", 140'000, 140'000, 0, kCodecHintPlain, 0, true},
        // The first page's few values call for the dictionary, the rest of
        // the column's settle it one way or the other.
        {"one text for the first page, then distinct", 140'000, 140'000, 0, kCodecHintPlain, 0, false, 65'536},
        {"one text for the first page, then a thousand", 200'000, 1'000, 0, kCodecHintDictionary, 0, false, 65'536},
        {"one text for two pages and a row, then distinct", 300'000, 300'000, 0, kCodecHintPlain, 0, false, 131'073},
    };
    for (const Case& c : cases) {
        std::vector<Value> values;
        values.reserve(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            if (i % 3 < c.nulls_of_three) {
                values.push_back(Value::null());
                continue;
            }
            if (c.empty_every != 0 && i % c.empty_every == 0) {
                values.push_back(Value::bytes({}));
                continue;
            }
            if (i < c.one_text_below) {
                values.push_back(Value::bytes({'o', 'n', 'e'}));
                continue;
            }
            if (c.an_integer && i == 70'001) {
                values.push_back(Value::int64(5));
                continue;
            }
            const std::string text = "v" + std::to_string(i % c.distinct);
            values.push_back(Value::bytes(std::vector<uint8_t>(text.begin(), text.end())));
        }
        std::vector<uint64_t> ids(c.n);
        for (std::size_t i = 0; i < c.n; ++i) ids[i] = i + 1;
        const std::vector<PageChunk> chunks = plan_page_chunks(ids);
        ASSERT_GT(chunks.size(), 1u) << c.name;
        // Read from the values, and as the cells' bytes in place where a
        // chunk holds texts only (as a run's rows give them).
        const ChunkValues refs_of = [&](const PageChunk& chunk, std::vector<Value>&, std::vector<const Value*>& refs) {
            for (std::size_t i = chunk.start; i < chunk.end; ++i) refs.push_back(&values[i]);
        };
        static constexpr uint8_t kNoBytes = 0;
        const ChunkBytes in_place = [&](const PageChunk& chunk, std::vector<std::vector<uint8_t>>&,
                                        std::vector<std::span<const uint8_t>>& cells) {
            for (std::size_t i = chunk.start; i < chunk.end; ++i) {
                if (values[i].is_null()) {
                    cells.emplace_back();
                } else if (values[i].kind() != ValueKind::Bytes) {
                    return false;
                } else if (values[i].as_bytes().empty()) {
                    cells.emplace_back(&kNoBytes, 0);
                } else {
                    cells.emplace_back(values[i].as_bytes());
                }
            }
            return true;
        };
        for (const bool from_bytes : {false, true}) {
            const std::string name = std::string(c.name) + (from_bytes ? ", read in place" : "");
            auto column = from_bytes ? encode_column_pages(TypeId(TypeKind::Bytes), refs_of, chunks, in_place)
                                     : encode_column_pages(TypeId(TypeKind::Bytes), values, chunks);
            ASSERT_TRUE(column) << name;
            EXPECT_EQ(column->encoding, c.expected) << name;
            ASSERT_EQ(column->pages.size(), chunks.size()) << name;
            for (std::size_t p = 0; p < chunks.size(); ++p) {
                std::vector<const Value*> refs;
                for (std::size_t i = chunks[p].start; i < chunks[p].end; ++i) refs.push_back(&values[i]);
                auto alone = encode_page_refs(TypeId(TypeKind::Bytes), refs, c.expected);
                ASSERT_TRUE(alone) << name;
                EXPECT_EQ(column->pages[p], *alone) << name << " page " << p;
                EXPECT_EQ(column->stats[p], page_stat(NativeColumn::from_value_refs(TypeId(TypeKind::Bytes), refs),
                                                      chunks[p].first_row_id, chunks[p].last_row_id))
                    << name << " page " << p;
            }
        }
    }
}

// A column's pages handed on as they are made are those made whole, in
// order, with the same encoding and statistics, whichever way the encoding
// is settled (given, by the hashes partway, only at the last rows, or by the
// exact count) and however many threads make them; once it is settled no
// more than a window of the arena's threads' chunks is read ahead of the
// page handed on. A sink's failure ends the column with no chunk read past
// its window.
TEST(RunWriter, PagesHandedOnAsTheyAreMadeAreThoseMadeWhole) {
    struct Case {
        const char* name;
        TypeKind kind;
        std::size_t n;
        // Row i holds value i % distinct (or i / 2 with `halves`).
        std::size_t distinct;
        bool halves;
        std::optional<uint8_t> given;
        // The chunks the encoding waits for, read a chunk at a time, before
        // the first page is handed on.
        std::size_t read_before_first;
    };
    constexpr std::size_t kPage = kMaxRowsPerPage;
    const std::vector<Case> cases = {
        {"integers", TypeKind::Int64, 9 * kPage + 5, 9 * kPage + 5, false, std::nullopt, 1},
        {"distinct texts", TypeKind::Bytes, 9 * kPage + 5, 9 * kPage + 5, false, std::nullopt, 5},
        {"half distinct texts", TypeKind::Bytes, 9 * kPage + 5, 1, true, std::nullopt, 10},
        {"repeating texts", TypeKind::Bytes, 9 * kPage + 5, 3, false, std::nullopt, 10},
        {"texts of a given encoding", TypeKind::Bytes, 9 * kPage + 5, 3, false, kCodecHintPlain, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Value> values;
        values.reserve(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            const std::size_t v = c.halves ? i / 2 : i % c.distinct;
            if (c.kind == TypeKind::Int64) {
                values.push_back(Value::int64(static_cast<int64_t>(v * 7)));
                continue;
            }
            const std::string text = "t" + std::to_string(v);
            values.push_back(Value::bytes(std::vector<uint8_t>(text.begin(), text.end())));
        }
        std::vector<uint64_t> ids(c.n);
        for (std::size_t i = 0; i < c.n; ++i) ids[i] = 3 * i + 1;
        const std::vector<PageChunk> chunks = plan_page_chunks(ids);
        const TypeId type(c.kind);
        auto whole = c.given ? encode_column_pages(type, ChunkValues([&](const PageChunk& chunk, std::vector<Value>&,
                                                                         std::vector<const Value*>& refs) {
                                   for (std::size_t i = chunk.start; i < chunk.end; ++i) refs.push_back(&values[i]);
                               }),
                                                   chunks, *c.given)
                             : encode_column_pages(type, values, chunks);
        ASSERT_TRUE(whole);
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            // The furthest chunk read so far, past the last one.
            std::atomic<std::size_t> furthest = 0;
            const ChunkValues source = [&](const PageChunk& chunk, std::vector<Value>&,
                                           std::vector<const Value*>& refs) {
                // Asked for a page's rows, or a stretch of them.
                const std::size_t at = (chunk.end - 1) / kPage + 1;
                for (std::size_t seen = furthest.load(); seen < at && !furthest.compare_exchange_weak(seen, at);) {
                }
                for (std::size_t i = chunk.start; i < chunk.end; ++i) refs.push_back(&values[i]);
            };
            std::vector<std::vector<uint8_t>> handed;
            std::vector<std::size_t> read_at_hand_on;
            const PageSink sink = [&](std::span<const uint8_t> page) -> Result<void> {
                handed.emplace_back(page.begin(), page.end());
                read_at_hand_on.push_back(furthest.load());
                return {};
            };
            tbb::task_arena arena(threads);
            Result<ColumnToWrite> streamed = fail(Error::other("not run"));
            arena.execute([&] { streamed = stream_column_pages(type, source, chunks, c.given, {}, sink); });
            ASSERT_TRUE(streamed) << describe(streamed.error());
            EXPECT_TRUE(streamed->pages.empty());
            EXPECT_EQ(streamed->encoding, whole->encoding);
            EXPECT_EQ(streamed->stats, whole->stats);
            EXPECT_EQ(handed, whole->pages);
            ASSERT_EQ(read_at_hand_on.size(), chunks.size());
            // A page's window is read whole, and the windows the encoding
            // waits for, none past them.
            const std::size_t window = static_cast<std::size_t>(threads);
            const std::size_t waited = (c.read_before_first + window - 1) / window * window;
            for (std::size_t p = 0; p < chunks.size(); ++p) {
                const std::size_t window_end = (p / window + 1) * window;
                EXPECT_LE(read_at_hand_on[p], std::min(chunks.size(), std::max(window_end, waited))) << "page " << p;
            }
        }
    }
    // The sink's failure is the column's, and the chunks after its window
    // are never read.
    std::vector<Value> values;
    for (std::size_t i = 0; i < 5 * kPage; ++i) values.push_back(Value::int64(static_cast<int64_t>(i)));
    std::vector<uint64_t> ids(values.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i + 1;
    const std::vector<PageChunk> chunks = plan_page_chunks(ids);
    std::atomic<std::size_t> reads = 0;
    const ChunkValues source = [&](const PageChunk& chunk, std::vector<Value>&, std::vector<const Value*>& refs) {
        ++reads;
        for (std::size_t i = chunk.start; i < chunk.end; ++i) refs.push_back(&values[i]);
    };
    std::size_t sunk = 0;
    const PageSink refusing = [&](std::span<const uint8_t>) -> Result<void> {
        if (++sunk == 2) return fail(Error::other("the file is full"));
        return {};
    };
    tbb::task_arena arena(2);
    Result<ColumnToWrite> refused = fail(Error::other("not run"));
    arena.execute([&] { refused = stream_column_pages(TypeId(TypeKind::Int64), source, chunks, std::nullopt, {}, refusing); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the file is full");
    EXPECT_EQ(sunk, 2u);
    EXPECT_EQ(reads.load(), 2u);
}

// Each page's statistics are those of the column its values make, for every
// kind of column: nulls, NaN, signed zeros, infinities, ties and a page of
// nothing but nulls.
TEST(RunWriter, PageStatisticsAreThoseOfThePageValuesColumn) {
    const auto text = [](std::string_view s) { return Value::bytes(std::vector<uint8_t>(s.begin(), s.end())); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        TypeKind type;
        std::vector<Value> pattern;
    };
    const std::vector<Case> cases = {
        {"integers", TypeKind::Int64,
         {Value::int64(5), Value::null(), Value::int64(-7), Value::int64(5),
          Value::int64(std::numeric_limits<int64_t>::max())}},
        {"reals", TypeKind::Float64,
         {Value::float64(0.0), Value::float64(-0.0), Value::float64(nan), Value::float64(-inf), Value::null(),
          Value::float64(2.5)}},
        {"reals all NaN", TypeKind::Float64, {Value::float64(nan), Value::null()}},
        {"bools", TypeKind::Bool, {Value::boolean(true), Value::null(), Value::boolean(true)}},
        {"bools both", TypeKind::Bool, {Value::boolean(true), Value::boolean(false)}},
        {"texts", TypeKind::Bytes,
         {text("pear"), text(""), Value::null(), text("pea"), text("zz"), text("pear")}},
        {"nothing but nulls", TypeKind::Bytes, {Value::null()}},
    };
    for (const Case& c : cases) {
        const TypeId type(c.type);
        // Two pages, the second short; each page's values start at another
        // place in the pattern.
        const std::size_t n = kMaxRowsPerPage + 11;
        std::vector<Value> values;
        values.reserve(n);
        for (std::size_t i = 0; i < n; ++i) values.push_back(c.pattern[(i * 7 + i / 5) % c.pattern.size()]);
        std::vector<uint64_t> ids(n);
        for (std::size_t i = 0; i < n; ++i) ids[i] = 3 * i + 2;
        const std::vector<PageChunk> chunks = plan_page_chunks(ids);
        auto column = encode_column_pages(type, values, chunks);
        ASSERT_TRUE(column) << c.name;
        ASSERT_EQ(column->stats.size(), chunks.size()) << c.name;
        // Rows that reference the pattern's values themselves, a value
        // shared wherever a row repeats the one before, make the same pages.
        const ChunkValues shared = [&](const PageChunk& chunk, std::vector<Value>&, std::vector<const Value*>& refs) {
            for (std::size_t i = chunk.start; i < chunk.end; ++i) {
                refs.push_back(&c.pattern[(i * 7 + i / 5) % c.pattern.size()]);
            }
        };
        auto from_shared = encode_column_pages(type, shared, chunks);
        ASSERT_TRUE(from_shared) << c.name;
        EXPECT_EQ(from_shared->pages, column->pages) << c.name;
        EXPECT_EQ(from_shared->stats, column->stats) << c.name;
        for (std::size_t p = 0; p < chunks.size(); ++p) {
            std::vector<const Value*> refs;
            for (std::size_t i = chunks[p].start; i < chunks[p].end; ++i) refs.push_back(&values[i]);
            EXPECT_EQ(column->stats[p], page_stat(NativeColumn::from_value_refs(type, refs), chunks[p].first_row_id,
                                                  chunks[p].last_row_id))
                << c.name << " page " << p;
        }
    }
}

// A run's commit timestamp column however its timestamps repeat (one for
// every row, one per few rows, one per row, two taking turns, some rows
// without one, fewer timestamps than rows), over two pages: each row reads
// back its own timestamp, the column's encoding is the dictionary exactly
// when fewer than half its rows hold distinct timestamps, and the file is
// byte for byte the one this writer has always made of those rows.
TEST(RunWriter, CommitTimestampColumnsKeepTheirBytesHoweverTheyRepeat) {
    using Stamp = std::optional<types::HlcTimestamp>;
    struct Case {
        const char* name;
        // The timestamp of row i, for the first `stamped` rows.
        Stamp (*stamp)(std::size_t i);
        std::size_t stamped;
        uint8_t encoding;
        const char* digest;
    };
    const std::size_t n = kMaxRowsPerPage + 4464;
    const std::vector<Case> cases = {
        {"one for every row", [](std::size_t) { return Stamp(types::HlcTimestamp{1'700'000'000'000'000, 2, 9}); }, n,
         kCodecHintDictionary,
         "fbed0beb28f91a0522d0bdd3cac9cfe17dcad2ca314db74f0e9ac48c8074d3b4"},
        {"one per two rows", [](std::size_t i) { return Stamp(types::HlcTimestamp{1'700'000'000'000'000 + i / 2, 2, 9}); },
         n, kCodecHintPlain,
         "562e92e61720aca57ef2042dc56dabe942e2adf7eba786ea596a3198005b61ed"},
        {"one per three rows",
         [](std::size_t i) { return Stamp(types::HlcTimestamp{1'700'000'000'000'000 + i / 3, 2, 9}); }, n,
         kCodecHintDictionary,
         "59c6ba9617fa47e6dd03bed0c56b74551eb8febbfff9b5f747f3bfa7adb3807e"},
        {"one per row", [](std::size_t i) { return Stamp(types::HlcTimestamp{1'700'000'000'000'000 + i, 2, 9}); }, n,
         kCodecHintPlain,
         "9555c8c2fcb732ec38af426792f8d4d0fbf3d70c01070519de0ada6b98798de9"},
        {"two taking turns",
         [](std::size_t i) { return Stamp(types::HlcTimestamp{1'700'000'000'000'000, static_cast<uint32_t>(i % 2), 9}); },
         n, kCodecHintDictionary,
         "87806fefab1997ec6745c410262d4c5a50f93d15a406a016874c8d7cd1347a0a"},
        {"every fourth row without one",
         [](std::size_t i) { return i % 4 == 0 ? Stamp() : Stamp(types::HlcTimestamp{5, 0, static_cast<uint32_t>(i / 8)}); },
         n, kCodecHintDictionary,
         "8f03ab101df7c7a5a5e5c3ac411edaf8a82b5d1a55c5322eae4b61ffd4c133fa"},
        {"timestamps for the first rows only",
         [](std::size_t i) { return Stamp(types::HlcTimestamp{1'700'000'000'000'000 + i, 2, 9}); }, 40'000,
         kCodecHintPlain,
         "da4b8c6c2b919087b1937946ec7be09e3879f856012f6a9413f8cbe2eec0bd8b"},
    };
    const RunSchema schema = two_column_schema();
    const std::vector<Row> rows = sample_rows(n);
    for (const Case& c : cases) {
        std::vector<Stamp> stamps(c.stamped);
        for (std::size_t i = 0; i < c.stamped; ++i) stamps[i] = c.stamp(i);
        RunScratch dir;
        ASSERT_TRUE(write_run_at(dir.at("r.sr"), options_for(schema), rows, stamps)) << c.name;
        auto run = open_run(dir.at("r.sr"), schema);
        ASSERT_TRUE(run) << c.name << ": " << describe(run.error());
        ASSERT_NE(run->column(kCommitHlcColumn), nullptr) << c.name;
        EXPECT_EQ(run->column(kCommitHlcColumn)->pages.size(), 2u) << c.name;
        EXPECT_EQ(run->column(kCommitHlcColumn)->encoding, c.encoding) << c.name;
        auto cells = run->column_values(kCommitHlcColumn);
        ASSERT_TRUE(cells) << c.name;
        ASSERT_EQ((*cells)->size(), n) << c.name;
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(hlc_from_value((**cells)[i]), i < c.stamped ? stamps[i] : Stamp()) << c.name << " row " << i;
        }
        const std::vector<uint8_t> bytes = read_file(dir.at("r.sr"));
        EXPECT_EQ(platform::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
                  c.digest)
            << c.name;
    }
}

// A run of more rows than its writer reads heads of at once keeps the bytes
// it had when every head was read in one pass: the row-id index, the pages'
// row ids and the header's range, whether the ids run on, jump (segments of
// the index across the writer's windows) or repeat.
TEST(RunWriter, ALongRunIsWrittenAsIfItsHeadsWereReadAtOnce) {
    struct Case {
        const char* name;
        uint64_t (*row_id)(std::size_t i);
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"consecutive ids", [](std::size_t i) { return uint64_t{1} + i; },
         "7a8d719a4a02eaf73423e26e8183814c0aa7d167a7b2e8fbee53a093bab9301f"},
        {"ids jumping near each window's end",
         [](std::size_t i) { return uint64_t{3} * i + (i % 7) + (i % 262144 > 262100 ? uint64_t{1} << 20 : 0) * (i / 262144 + 1); },
         "e2b37931762dfe1254861d38a818d1c76e31eff677ab9bdea0d3d284a4fca7ea"},
        {"two versions an id", [](std::size_t i) { return uint64_t{5} + i / 2; },
         "690db72cc97349f898c6d31992f70570d9d30d88583f6b9636740d868f8c9d6f"},
    };
    RunSchema schema;
    schema.schema_id = 1;
    const std::size_t n = 2 * 262144 + 4099;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> rows(n);
        for (std::size_t i = 0; i < n; ++i) {
            rows[i].row_id = RowId{c.row_id(i)};
            rows[i].committed_epoch = 3;
        }
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.row_id.value < b.row_id.value; });
        RunScratch dir;
        auto header = write_run_at(dir.at("r.sr"), options_for(schema), rows);
        ASSERT_TRUE(header) << describe(header.error());
        EXPECT_EQ(header->row_count, n);
        EXPECT_EQ(header->min_row_id, rows.front().row_id.value);
        EXPECT_EQ(header->max_row_id, rows.back().row_id.value);
        auto run = open_run(dir.at("r.sr"), schema);
        ASSERT_TRUE(run) << describe(run.error());
        EXPECT_TRUE(run->validate_rows());
        const std::vector<uint8_t> bytes = read_file(dir.at("r.sr"));
        EXPECT_EQ(platform::sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())),
                  c.digest);
    }
    // A tombstone past the first rows read is refused as one among them is,
    // nothing written.
    RunWriteOptions unique = options_for(schema);
    unique.unique_row_ids = true;
    for (const std::size_t deleted : {std::size_t{0}, std::size_t{262144}, n - 1}) {
        SCOPED_TRACE(deleted);
        std::vector<Row> rows(n);
        for (std::size_t i = 0; i < n; ++i) rows[i].row_id = RowId{1 + i};
        rows[deleted].deleted = true;
        RunScratch dir;
        auto refused = write_run_at(dir.at("u.sr"), unique, rows);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "a run with unique row ids cannot hold tombstones");
        EXPECT_FALSE(std::filesystem::exists(dir.at("u.sr")));
    }
}

// A run of several pages a column goes to its file a page at a time, its
// pages let go as they are written; it holds the bytes the assembler makes of
// the whole run in memory (the writer's way into a file it is handed), for
// columns of each kind, rows missing cells, and texts that make a dictionary
// or stay plain (one known plain only at its last rows). A name already
// taken is refused with the file there kept and no temporary left.
TEST(RunWriter, ARunWrittenAColumnAtATimeHoldsTheAssembledBytes) {
    RunSchema schema;
    schema.schema_id = 4;
    schema.columns = {{1, TypeId(TypeKind::Int64)},
                      {2, TypeId(TypeKind::Bytes)},
                      {3, TypeId(TypeKind::Float64)},
                      {4, TypeId(TypeKind::Bytes)},
                      {5, TypeId(TypeKind::Bool)},
                      {6, TypeId(TypeKind::Bytes)}};
    for (const std::size_t n : {kMaxRowsPerPage + 1, 3 * kMaxRowsPerPage + 77}) {
        SCOPED_TRACE(n);
        std::vector<Row> rows(n);
        for (std::size_t i = 0; i < n; ++i) {
            Row& row = rows[i];
            row.row_id = RowId{10 + 2 * i};
            row.committed_epoch = 3 + i / 100'000;
            row.columns[1] = Value::int64(static_cast<int64_t>(i * 2654435761u % 1'000'003));
            const std::string text = "text " + std::to_string(i);
            if (i % 5 != 0) row.columns[2] = Value::bytes(std::vector<uint8_t>(text.begin(), text.end()));
            row.columns[3] = Value::float64(static_cast<double>(i) * 0.25);
            row.columns[4] = Value::bytes({static_cast<uint8_t>('a' + i % 7)});
            if (i % 3 != 0) row.columns[5] = Value::boolean(i % 2 == 0);
            // Half the rows distinct: plain, known only at the last rows.
            const std::string half = "half " + std::to_string(i / 2);
            row.columns[6] = Value::bytes(std::vector<uint8_t>(half.begin(), half.end()));
        }
        RunScratch dir;
        auto streamed = write_run_at(dir.at("r.sr"), options_for(schema), rows);
        ASSERT_TRUE(streamed) << describe(streamed.error());
        auto file = platform::fs::open_file(dir.at("assembled.sr"), platform::fs::FileOpen::CreateNewReadWrite);
        ASSERT_TRUE(file);
        auto assembled = SortedRun::write_to_file(options_for(schema), std::move(*file), rows);
        ASSERT_TRUE(assembled) << describe(assembled.error());
        EXPECT_EQ(*streamed, *assembled);
        EXPECT_EQ(read_file(dir.at("r.sr")), read_file(dir.at("assembled.sr")));
        auto run = open_run(dir.at("r.sr"), schema);
        ASSERT_TRUE(run) << describe(run.error());
        EXPECT_TRUE(run->validate_rows());

        const std::vector<uint8_t> before = read_file(dir.at("r.sr"));
        auto root = open_durable_root(dir.path());
        ASSERT_TRUE(root);
        auto taken = SortedRun::write(RunFileIn{&*root, "r.sr"}, options_for(schema, 2), rows);
        ASSERT_FALSE(taken);
        EXPECT_EQ(read_file(dir.at("r.sr")), before);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 2u);
    }
}

TEST(LearnedIndex, BuildAndEncoding) {
    using Points = std::vector<std::pair<uint64_t, uint64_t>>;
    EXPECT_EQ(pgm_serialize(pgm_build(Points{}, 64)).size(), 16u);
    EXPECT_EQ(pgm_build(Points{{9, 4}}, 64).segments, (std::vector<PgmSegment>{{9, 0, 4}}));
    const PgmModel three = pgm_build(Points{{10, 0}, {20, 1}, {30, 2}}, 64);
    ASSERT_EQ(three.segments.size(), 1u);
    EXPECT_DOUBLE_EQ(three.segments[0].slope, 1.65);
    const PgmModel steps = pgm_build(Points{{0, 0}, {1, 1}, {2, 2}, {3, 4}}, 0);
    EXPECT_EQ(steps.segments, (std::vector<PgmSegment>{{0, 1, 0}, {3, 0, 4}}));

    Points dense;
    for (uint64_t i = 0; i < 5000; ++i) dense.emplace_back(i * 3 + (i % 7), i);
    const PgmModel model = pgm_build(dense, 64);
    const auto bytes = pgm_serialize(model);
    EXPECT_EQ(bytes.size(), 24 * model.segments.size() + 16);
    platform::BinaryReader in(bytes);
    EXPECT_EQ(*pgm_deserialize(in), model);
    for (const auto& [key, position] : dense) {
        const double off = static_cast<double>(*model.predict(key)) - static_cast<double>(position);
        ASSERT_LE(std::abs(off), 65.0) << key;
    }
}

}  // namespace
}  // namespace rerazuder::core
