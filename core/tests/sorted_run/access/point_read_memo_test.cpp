#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/access/point_reads.h"
#include "core/src/sorted_run/access/visible_sets.h"
#include "core/src/sorted_run/commit_hlc_cell.h"
#include "core/src/sorted_run/kept_page.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/validated_runs.h"
#include "core/src/table/table_reads.h"
#include "core/tests/sorted_run/access/access_test_support.h"

namespace rerazuder::core::testing {
namespace {

RunSchema mixed_schema() {
    RunSchema schema;
    schema.schema_id = 3;
    schema.columns = {{1, TypeId(TypeKind::Int64)},
                      {2, TypeId(TypeKind::Bytes)},
                      {3, TypeId(TypeKind::Float64)},
                      {4, TypeId(TypeKind::Json)}};
    return schema;
}

// Four pages and more, some ids in two versions (one of them deleted or
// stamped later), each cell telling its position; with `gaps` the ids skip
// unevenly, so a page's ids are not dense between its bounds; with `unique`
// every id has one live version and the run says so. The file's path.
std::string write_mixed_run(RunScratch& scratch, bool gaps, bool unique) {
    std::vector<Row> rows;
    std::vector<std::optional<types::HlcTimestamp>> hlcs;
    for (uint64_t id = 1; rows.size() < 3 * kMaxRowsPerPage + 17; id += gaps ? 1 + (id * 7919) % 13 : 1) {
        const int versions = !unique && id % 5 == 0 ? 2 : 1;
        for (int v = 0; v < versions; ++v) {
            Row row;
            row.row_id = RowId{id};
            row.committed_epoch = 2 + static_cast<uint64_t>(v) * 3;
            row.deleted = v == 1 && id % 10 == 0;
            const auto n = static_cast<int64_t>(rows.size());
            row.columns[1] = Value::int64(n * 7);
            const std::string text = "text " + std::to_string(n);
            row.columns[2] = n % 11 == 0 ? Value::null() : Value::bytes(std::vector<uint8_t>(text.begin(), text.end()));
            row.columns[3] = Value::float64(static_cast<double>(n) / 4);
            // Json cells come from the run's whole-column values, not a page.
            row.columns[4] = Value::json("{\"n\":" + std::to_string(n) + "}");
            rows.push_back(std::move(row));
            hlcs.push_back(id % 3 == 0 ? std::optional(hlc(100 + static_cast<uint64_t>(v) * 50)) : std::nullopt);
        }
    }
    RunWriteOptions options = options_for(mixed_schema());
    options.unique_row_ids = unique;
    const std::string path = scratch.at(std::string(gaps ? "gaps" : "dense") + (unique ? "-unique.sr" : ".sr"));
    auto written = write_run_at(path, options, rows, hlcs);
    EXPECT_TRUE(written) << describe(written.error());
    return path;
}

SortedRun mixed_run(RunScratch& scratch, bool gaps, bool unique) {
    auto run = open_run(write_mixed_run(scratch, gaps, unique), mixed_schema());
    EXPECT_TRUE(run) << describe(run.error());
    return std::move(*run);
}

// A run of one live version per id, ids consecutive on its page 1, written
// once and opened clean: what the fresh opens of a first read answer as.
struct CleanUniqueRun {
    RunScratch scratch;
    std::string path;
    std::optional<SortedRun> run;
    const PageStat* stat = nullptr;  // of page 1
};

void open_clean_unique_run(CleanUniqueRun& into) {
    into.path = write_mixed_run(into.scratch, false, true);
    auto opened = open_run(into.path, mixed_schema());
    ASSERT_TRUE(opened) << describe(opened.error());
    into.run.emplace(std::move(*opened));
    into.stat = &into.run->column(kRowIdColumn)->pages[1];
    ASSERT_TRUE(row_ids_consecutive(*into.run, 1));
}

std::map<uint64_t, RowVersion> by_id(const std::vector<RowVersion>& versions) {
    std::map<uint64_t, RowVersion> out;
    for (const RowVersion& v : versions) out.emplace(v.row_id(), v);
    return out;
}

// The point read of each id (the version search, then its cells from the
// pages and the whole-column values) agrees with the whole-run read at
// every read point, from several threads sharing the run's memo at once;
// so does the search guided by where the id was guessed to lie.
TEST(RunPointReads, EveryIdReadsAsTheWholeRunReadsItFromManyThreads) {
  for (const auto& [gaps, unique] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(std::string(gaps ? "ids with gaps" : "dense ids") + (unique ? ", unique" : ""));
    RunScratch scratch;
    const SortedRun run = mixed_run(scratch, gaps, unique);
    ASSERT_GE(run.column(kRowIdColumn)->pages.size(), 4u);
    const uint64_t last_id = run.header().max_row_id;
    for (const SnapshotStamp& at : {at_epoch(1), at_epoch(3), at_epoch(9), at_hlc(120, 9), at_hlc(200, 9)}) {
        auto whole = visible_rows(run, at);
        ASSERT_TRUE(whole) << describe(whole.error());
        const std::map<uint64_t, RowVersion> expected = by_id(*whole);
        std::vector<std::string> failures(4);
        std::vector<std::thread> readers;
        for (std::size_t t = 0; t < failures.size(); ++t) {
            readers.emplace_back([&, t] {
                std::mt19937_64 random(t);
                for (int i = 0; i < 2000; ++i) {
                    const uint64_t id = 1 + random() % (last_id + 1);
                    auto located = find_visible_version(run, id, at);
                    if (!located) return void(failures[t] = describe(located.error()));
                    // The search told where the id likely is finds the same
                    // version, and the pages the guess kept are the run's own.
                    const std::vector<uint16_t> asked{3, 1, 2};
                    if (const auto likely = prefetch_likely_version(run, id, asked)) {
                        auto guided = find_visible_version(run, id, at, *likely);
                        if (!guided) return void(failures[t] = describe(guided.error()));
                        if (*guided != *located) {
                            return void(failures[t] = "guess misled at " + std::to_string(id));
                        }
                        for (std::size_t c = 0; c < asked.size(); ++c) {
                            auto page = run.kept_page(asked[c], likely->page);
                            if (likely->columns[c] != nullptr && (!page || *page != likely->columns[c])) {
                                return void(failures[t] = "foreign page at " + std::to_string(id));
                            }
                        }
                    }
                    const auto want = expected.find(id);
                    if (!*located) {
                        if (want != expected.end()) return void(failures[t] = "missed " + std::to_string(id));
                        continue;
                    }
                    if (want == expected.end()) return void(failures[t] = "extra " + std::to_string(id));
                    auto version = read_version_at(run, id, **located);
                    if (!version) return void(failures[t] = describe(version.error()));
                    if (version->row.columns != want->second.row.columns || version->row.deleted != want->second.row.deleted ||
                        version->epoch() != want->second.epoch() || version->commit_ts != want->second.commit_ts) {
                        return void(failures[t] = "differs at " + std::to_string(id));
                    }
                }
            });
        }
        for (std::thread& reader : readers) reader.join();
        for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    }
  }
}

// A first read placed exactly reads no page of epochs, or of timestamps,
// whose statistics say every row of it holds one (a load of one
// transaction), and answers as the whole run does at every read point; a
// page holding several, or a null, is read as before. Pages of each kind in
// one run: every row's epoch and timestamp alike, then past the first page
// epochs that differ, then timestamps that differ or are missing.
TEST(RunPointReads, APageOfOneEpochOrTimestampIsJudgedWithoutReadingIt) {
    RunScratch scratch;
    std::vector<Row> rows;
    std::vector<std::optional<types::HlcTimestamp>> hlcs;
    const uint64_t count = 3 * kMaxRowsPerPage + 9;
    for (uint64_t id = 1; id <= count; ++id) {
        const uint64_t page = (id - 1) / kMaxRowsPerPage;
        Row row;
        row.row_id = RowId{id};
        row.committed_epoch = page == 1 && id % 7 == 0 ? 4 : 2;
        row.columns[1] = Value::int64(static_cast<int64_t>(id) * 3);
        rows.push_back(std::move(row));
        hlcs.push_back(page == 2 && id % 5 == 0 ? std::optional(hlc(150))
                       : page == 3 && id % 5 == 0 ? std::nullopt
                                                  : std::optional(hlc(100)));
    }
    RunSchema schema;
    schema.schema_id = 3;
    schema.columns = {{1, TypeId(TypeKind::Int64)}};
    RunWriteOptions options = options_for(schema);
    options.unique_row_ids = true;
    const std::string path = scratch.at("one-epoch.sr");
    auto written = write_run_at(path, options, rows, hlcs);
    ASSERT_TRUE(written) << describe(written.error());
    auto clean = open_run(path, schema);
    ASSERT_TRUE(clean) << describe(clean.error());
    ASSERT_EQ(clean->column(kRowIdColumn)->pages.size(), 4u);
    // Which pages hold one epoch and one timestamp, and those they hold.
    const std::vector<std::pair<bool, bool>> single = {{true, true}, {false, true}, {true, false}, {true, false}};
    for (uint64_t page = 0; page < single.size(); ++page) {
        SCOPED_TRACE(::testing::Message() << "page " << page);
        EXPECT_EQ(clean->page_single_epoch(page), single[page].first ? std::optional<uint64_t>(2) : std::nullopt);
        EXPECT_EQ(clean->page_single_commit_ts(page),
                  single[page].second ? std::optional(hlc(100)) : std::nullopt);
    }
    const std::vector<uint16_t> asked{1};
    for (const SnapshotStamp& at : {at_epoch(1), at_epoch(3), at_epoch(9), at_hlc(120, 9), at_hlc(200, 9)}) {
        auto whole = visible_rows(*clean, at);
        ASSERT_TRUE(whole) << describe(whole.error());
        const std::map<uint64_t, RowVersion> expected = by_id(*whole);
        for (uint64_t page = 0; page < single.size(); ++page) {
            const uint64_t places = std::min<uint64_t>(16, clean->column(kRowIdColumn)->pages[page].row_count);
            for (uint64_t place = 0; place < places; ++place) {
                const uint64_t id = page * kMaxRowsPerPage + 1 + place;
                SCOPED_TRACE(::testing::Message() << "id " << id);
                // Each read the first after its open, so that it keeps the
                // pages beside the one it asks for.
                auto run = open_run(path, schema);
                ASSERT_TRUE(run) << describe(run.error());
                const auto likely = prefetch_likely_version(*run, id, asked);
                ASSERT_TRUE(likely && likely->exact);
                EXPECT_EQ(likely->epochs == nullptr, single[page].first);
                EXPECT_EQ(likely->hlcs == nullptr, single[page].second);
                auto found = find_visible_version(*run, id, at, *likely);
                ASSERT_TRUE(found) << describe(found.error());
                auto searched = find_visible_version(*clean, id, at);
                ASSERT_TRUE(searched) << describe(searched.error());
                EXPECT_EQ(*found, *searched);
                const auto want = expected.find(id);
                ASSERT_EQ(found->has_value(), want != expected.end());
                if (!*found) continue;
                auto version = read_version_at(*run, id, **found);
                ASSERT_TRUE(version) << describe(version.error());
                EXPECT_EQ(version->row.columns, want->second.row.columns);
                EXPECT_EQ(version->epoch(), want->second.epoch());
                EXPECT_EQ(version->commit_ts, want->second.commit_ts);
            }
        }
    }
}

// A kept page says every row holds a value exactly when its bitmap does,
// and a cell read with that judgment reads as one read through the bitmap:
// pages whose texts or timestamps are null in some rows, pages of values in
// every row, and last pages whose rows end inside a bitmap byte.
TEST(RunPointReads, AKeptPageJudgesItsValidityAsItsBitmapDoes) {
    RunScratch scratch;
    const SortedRun run = mixed_run(scratch, false, false);
    std::map<uint16_t, std::pair<int, int>> judged;  // pages all valid, pages with nulls
    for (uint16_t column : {kRowIdColumn, kCommitHlcColumn, uint16_t{1}, uint16_t{2}, uint16_t{3}}) {
        for (uint64_t page = 0; page < run.column(column)->pages.size(); ++page) {
            SCOPED_TRACE(::testing::Message() << "column " << column << " page " << page);
            auto kept = run.kept_page(column, page);
            ASSERT_TRUE(kept) << describe(kept.error());
            auto decoded = run.decoded_page(column, page);
            ASSERT_TRUE(decoded) << describe(decoded.error());
            const NativeColumn& cells = (*kept)->column;
            EXPECT_EQ(&cells, *decoded);
            bool every = true;
            for (std::size_t row = 0; row < cells.rows(); ++row) {
                every = every && cells.is_valid(row);
                ASSERT_EQ((*kept)->is_valid(row), cells.is_valid(row)) << row;
                ASSERT_TRUE(cells.take_row(row, (*kept)->is_valid(row)).storage() ==
                            cells.take(std::vector<std::size_t>{row})->storage())
                    << row;
                if (column == kCommitHlcColumn) ASSERT_EQ(hlc_at(**kept, row), hlc_at(cells, row)) << row;
            }
            EXPECT_EQ((*kept)->all_valid, every);
            auto& [valid, with_nulls] = judged[column];
            ++(every ? valid : with_nulls);
        }
    }
    // The run holds both kinds, and its last page ends inside a byte.
    EXPECT_GT(judged[3].first, 0);
    EXPECT_GT(judged[2].second, 0);
    EXPECT_GT(judged[kCommitHlcColumn].second, 0);
    EXPECT_NE(run.column(kRowIdColumn)->pages.back().row_count % 8, 0u);
}

// A run's first page kept is kept beside the same page of its other
// columns. One of those damaged on disk (past the digests, which a run this
// process verified skips) leaves the page asked for whole, and is refused to
// whoever asks for it, every time and as it is when asked for first.
TEST(RunPointReads, TheFirstPageKeptLeavesADamagedPageBesideItToItsReader) {
    RunScratch scratch;
    const std::string path = write_mixed_run(scratch, false, false);
    auto opened_clean = open_run(path, mixed_schema());
    ASSERT_TRUE(opened_clean) << describe(opened_clean.error());
    const SortedRun& clean = *opened_clean;
    const PageStat& damaged = clean.column(2)->pages[1];
    ValidatedRuns validated;
    RunOpenOptions trusted;
    trusted.validated = &validated;
    ASSERT_TRUE(open_run(path, mixed_schema(), trusted));
    {
        // The page's leading bytes, which say how it is encoded.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(damaged.offset));
        for (int i = 0; i < 8; ++i) f.put(static_cast<char>(0xFF));
    }
    auto asked_first = open_run(path, mixed_schema(), trusted);
    ASSERT_TRUE(asked_first) << describe(asked_first.error());
    auto refusal = asked_first->kept_page(2, 1);
    ASSERT_FALSE(refusal);

    for (const uint16_t first : {kRowIdColumn, uint16_t{1}, uint16_t{3}}) {
        SCOPED_TRACE(::testing::Message() << "first column " << first);
        auto run = open_run(path, mixed_schema(), trusted);
        ASSERT_TRUE(run) << describe(run.error());
        for (const uint16_t column : {first, kRowIdColumn, uint16_t{1}, uint16_t{3}}) {
            auto kept = run->kept_page(column, 1);
            ASSERT_TRUE(kept) << describe(kept.error());
            auto want = clean.kept_page(column, 1);
            ASSERT_TRUE(want) << describe(want.error());
            EXPECT_TRUE((*kept)->column.storage() == (*want)->column.storage()) << column;
        }
        for (int again = 0; again < 2; ++again) {
            auto page = run->kept_page(2, 1);
            ASSERT_FALSE(page);
            EXPECT_EQ(describe(page.error()), describe(refusal.error()));
        }
    }
}

// A run's first page kept is kept beside the same page of its other
// columns, off the reader's thread: read from an arena of one thread, and
// from inside the parallel scheduler's own tasks, many first reads at once,
// each still answers as the run does.
TEST(RunPointReads, TheFirstPageKeptAnswersWhateverWorkersAreFree) {
    RunScratch scratch;
    const std::string path = write_mixed_run(scratch, false, false);
    auto opened_clean = open_run(path, mixed_schema());
    ASSERT_TRUE(opened_clean) << describe(opened_clean.error());
    const SortedRun& clean = *opened_clean;
    const std::vector<uint16_t> columns = {uint16_t{2}, kRowIdColumn, uint16_t{1}, uint16_t{3}, kCommitHlcColumn};
    // Every column's page 1 of a fresh open, its first kept asked first.
    const auto read_fresh = [&](uint16_t first) -> std::string {
        auto run = open_run(path, mixed_schema());
        if (!run) return describe(run.error());
        std::vector<uint16_t> order{first};
        for (const uint16_t column : columns) {
            if (column != first) order.push_back(column);
        }
        for (const uint16_t column : order) {
            auto kept = run->kept_page(column, 1);
            if (!kept) return describe(kept.error());
            auto want = clean.kept_page(column, 1);
            if (!want) return describe(want.error());
            if (!((*kept)->column.storage() == (*want)->column.storage())) {
                return "differs in column " + std::to_string(column);
            }
        }
        return "";
    };
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        tbb::task_arena arena(threads);
        std::vector<std::string> failures(2 * columns.size());
        arena.execute([&] {
            tbb::parallel_for(std::size_t{0}, failures.size(),
                              [&](std::size_t i) { failures[i] = read_fresh(columns[i % columns.size()]); });
        });
        for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    }
}

// The first point read after an open, at an exact place, keeps only its row
// of each page it reads; each answers there as the whole page does. A later
// reader of any other row, and a reader of the whole page, gets the whole
// page. Its place at a page's first row, its middle and its last; then many
// first reads of one fresh run at once, on a few workers.
TEST(RunPointReads, TheFirstReadKeepsOnlyItsRowOfItsPagesAndTheyAnswerAsTheWholePages) {
    CleanUniqueRun fixture;
    ASSERT_NO_FATAL_FAILURE(open_clean_unique_run(fixture));
    const std::string& path = fixture.path;
    const SortedRun& clean = *fixture.run;
    const PageStat& stat = *fixture.stat;
    const std::vector<uint16_t> columns = {1, 2, 3, 4};
    const std::vector<uint16_t> paged = {1, 2, 3};
    // The timestamps' page too, which few distinct timestamps make a
    // dictionary page: it is built in part as the plain ones are.
    const std::vector<uint16_t> through = {1, 2, 3, kCommitHlcColumn};
    auto hlc_page = PageCache::read_page_bytes(clean, kCommitHlcColumn, 1);
    ASSERT_TRUE(hlc_page) << describe(hlc_page.error());
    ASSERT_EQ((*hlc_page)[0] & ~kPageLittleEndianFlag, kPageAlgoZstdDict);
    const SnapshotStamp at = at_epoch(9);
    // The cell of `column` at `row` of page 1, as its whole page holds it.
    const auto whole_cell = [&](uint16_t column, std::size_t row) {
        auto page = clean.kept_page(column, 1);
        EXPECT_TRUE(page) << describe(page.error());
        return std::pair((*page)->column.get(row), (*page)->is_valid(row));
    };
    // A first read of `id` in `run`: "" when it answers as the clean run.
    const auto first_read = [&](const SortedRun& run, uint64_t id) -> std::string {
        const auto likely = prefetch_likely_version(run, id, columns);
        if (!likely || !likely->exact || likely->page != 1) return "not placed exactly";
        const auto index = static_cast<std::size_t>(likely->index);
        for (std::size_t c = 0; c < paged.size(); ++c) {
            const KeptPage* page = likely->columns[c];
            if (page == nullptr || !page->holds(index)) return "no page holding the place";
            if (std::pair(page->column.get(page->place(index)), page->is_valid(index)) != whole_cell(paged[c], index)) {
                return "cell differs in column " + std::to_string(paged[c]);
            }
        }
        if (likely->hlcs == nullptr || hlc_at(*likely->hlcs, index) != hlc_at(**clean.kept_page(kCommitHlcColumn, 1), index)) {
            return "timestamp differs";
        }
        auto found = find_visible_version(run, id, at, *likely);
        auto want = find_visible_version(clean, id, at);
        if (!found || !want || *found != *want) return "version differs";
        return "";
    };
    const uint64_t last = stat.row_count - 1;
    for (const uint64_t place : {uint64_t{0}, last / 2, last}) {
        SCOPED_TRACE(::testing::Message() << "place " << place);
        auto run = open_run(path, mixed_schema());
        ASSERT_TRUE(run) << describe(run.error());
        const uint64_t id = stat.first_row_id + place;
        ASSERT_EQ(first_read(*run, id), "");
        for (const uint16_t column : through) {
            SCOPED_TRACE(::testing::Message() << "column " << column);
            auto kept = run->kept_page_for_row(column, 1, place);
            ASSERT_TRUE(kept) << describe(kept.error());
            // No cell built but the place's.
            EXPECT_EQ((*kept)->column.rows(), 1u);
            EXPECT_EQ((*kept)->first_row, place);
            for (const uint64_t row : {place / 2, place, place + 1, last}) {
                if (row > last) continue;
                auto through = run->kept_page_for_row(column, 1, row);
                ASSERT_TRUE(through) << describe(through.error());
                ASSERT_TRUE((*through)->holds(row));
                EXPECT_EQ(std::pair((*through)->column.get((*through)->place(row)), (*through)->is_valid(row)),
                          whole_cell(column, row))
                    << row;
            }
            auto whole = run->kept_page(column, 1);
            ASSERT_TRUE(whole) << describe(whole.error());
            EXPECT_TRUE((*whole)->column.storage() == (*clean.kept_page(column, 1))->column.storage());
        }
        auto location = find_visible_version(*run, id, at);
        ASSERT_TRUE(location && *location);
        auto version = read_version_at(*run, id, **location);
        auto want = read_version_at(clean, id, **location);
        ASSERT_TRUE(version && want);
        EXPECT_EQ(version->row.columns, want->row.columns);
    }
    auto shared = open_run(path, mixed_schema());
    ASSERT_TRUE(shared) << describe(shared.error());
    std::vector<std::string> failures(64);
    tbb::task_arena arena(4);
    arena.execute([&] {
        tbb::parallel_for(std::size_t{0}, failures.size(), [&](std::size_t i) {
            failures[i] = first_read(*shared, stat.first_row_id + (i * 7919) % stat.row_count);
        });
    });
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// The same for a first read of a whole row version at a read point (a
// key's read through its row id): it too keeps only its row of each page,
// and later reads of rows before or past it on the same open, and of
// another page, answer as the clean run.
TEST(RunPointReads, AFirstRowVersionReadKeepsOnlyItsRowOfItsPages) {
    CleanUniqueRun fixture;
    ASSERT_NO_FATAL_FAILURE(open_clean_unique_run(fixture));
    const std::string& path = fixture.path;
    const SortedRun& clean = *fixture.run;
    const PageStat& stat = *fixture.stat;
    const uint64_t last = stat.row_count - 1;
    // A read of `id` in `run`: "" when it answers as the clean run.
    const auto read = [&](const SortedRun& run, uint64_t id, const SnapshotStamp& at) -> std::string {
        auto version = run_visible_version(run, id, at);
        auto expected = run_visible_version(clean, id, at);
        if (!version || !expected) return "read failed";
        if (version->has_value() != expected->has_value()) return "seen differently";
        if (!*version) return "";
        const RowVersion& got = **version;
        const RowVersion& want = **expected;
        if (got.row.columns != want.row.columns || got.commit_ts != want.commit_ts || got.epoch() != want.epoch() ||
            got.row_id() != id) {
            return "row differs";
        }
        return "";
    };
    for (const SnapshotStamp& at : {at_epoch(9), at_hlc(120, 9)}) {
        for (const uint64_t place : {uint64_t{0}, last / 3, last - 1}) {
            SCOPED_TRACE(::testing::Message() << "place " << place);
            auto run = open_run(path, mixed_schema());
            ASSERT_TRUE(run) << describe(run.error());
            ASSERT_EQ(read(*run, stat.first_row_id + place, at), "");
            for (const uint16_t column : {uint16_t{1}, uint16_t{2}, uint16_t{3}, kCommitHlcColumn}) {
                auto kept = run->kept_page_for_row(column, 1, place);
                ASSERT_TRUE(kept) << describe(kept.error());
                EXPECT_EQ((*kept)->column.rows(), 1u) << "column " << column;
                EXPECT_EQ((*kept)->first_row, place) << "column " << column;
            }
            for (const uint64_t later : {place / 2, place + 1, last}) {
                EXPECT_EQ(read(*run, stat.first_row_id + later, at), "") << "then place " << later;
            }
            EXPECT_EQ(read(*run, stat.last_row_id + 5, at), "");
        }
    }
}

// A unique-row-id run's page of consecutive ids places an id by its bounds:
// its page of ids is never read for it, so one damaged on disk (past the
// digests, which a run this process verified skips) leaves every point read
// answering as the clean run does. Ids with gaps, or in several versions,
// are placed by their page of ids, and meet its refusal.
TEST(RunPointReads, ConsecutiveIdsOfAUniqueRunArePlacedWithoutTheirPage) {
    struct Case {
        bool gaps;
        bool unique;
        bool placed_by_bounds;
    };
    const std::vector<Case> cases = {{false, true, true}, {true, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "gaps " << c.gaps << ", unique " << c.unique);
        RunScratch scratch;
        const std::string path = write_mixed_run(scratch, c.gaps, c.unique);
        auto opened_clean = open_run(path, mixed_schema());
        ASSERT_TRUE(opened_clean) << describe(opened_clean.error());
        const SortedRun& clean = *opened_clean;
        const std::vector<PageStat>& pages = clean.column(kRowIdColumn)->pages;
        for (uint64_t page = 0; page < pages.size(); ++page) {
            EXPECT_EQ(row_ids_consecutive(clean, page), c.placed_by_bounds) << page;
        }
        // What the clean file answers, taken before the damage.
        const SnapshotStamp at = at_epoch(9);
        std::map<uint64_t, std::pair<VersionLocation, RowVersion>> wanted;
        for (uint64_t id = pages[1].first_row_id; id <= pages[1].last_row_id; id += 97) {
            auto want = find_visible_version(clean, id, at);
            ASSERT_TRUE(want) << describe(want.error());
            if (!*want) continue;
            auto version = read_version_at(clean, id, **want);
            ASSERT_TRUE(version) << describe(version.error());
            wanted.emplace(id, std::pair(**want, std::move(*version)));
        }
        ASSERT_GT(wanted.size(), 5u);
        ValidatedRuns validated;
        RunOpenOptions trusted;
        trusted.validated = &validated;
        ASSERT_TRUE(open_run(path, mixed_schema(), trusted));
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(pages[1].offset));
            for (int i = 0; i < 8; ++i) f.put(static_cast<char>(0xFF));
        }
        auto damaged = open_run(path, mixed_schema(), trusted);
        ASSERT_TRUE(damaged) << describe(damaged.error());
        for (const auto& [id, want] : wanted) {
            SCOPED_TRACE(id);
            auto located = find_visible_version(*damaged, id, at);
            if (!c.placed_by_bounds) {
                EXPECT_FALSE(located);
                continue;
            }
            ASSERT_TRUE(located) << describe(located.error());
            ASSERT_TRUE(*located);
            EXPECT_EQ(**located, want.first);
            auto version = read_version_at(*damaged, id, **located);
            ASSERT_TRUE(version) << describe(version.error());
            EXPECT_EQ(version->row.columns, want.second.row.columns);
            EXPECT_EQ(version->commit_ts, want.second.commit_ts);
        }
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
