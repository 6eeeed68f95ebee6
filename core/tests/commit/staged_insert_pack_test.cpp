// A load staged past the spill threshold is held packed while it is staged
// and goes to its run from there: the run, the rows and their ids are what
// the same rows listed in the write list commit; a commit that cannot take
// the packed rows as they are lists them again first; a rollback or a
// reader of the write list by position leaves nothing packed behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/src/commit/packable_inserts.h"
#include "core/src/commit/spill_staging.h"
#include "core/src/commit/staged_insert_pack.h"
#include "core/src/commit/upserts.h"
#include "core/src/ddl/table_column_addition.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::cell;
using pipeline_test::kNullValue;
using pipeline_test::PipelineFixture;
using pipeline_test::VisibleRows;

constexpr std::int64_t kRows = 300;
constexpr std::int64_t kBatch = 64;

std::vector<Cell> row_of(std::int64_t key) { return {cell(1, key), cell(2, key * 3 + 1)}; }

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StagedInsertPacks : public PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // Every stretch of inserts is above it: each load packs from its
        // first batch on.
        database_->set_spill_threshold(0);
    }

    // Rows `first`..`last` (of row_of, or `make`) staged into `name` a
    // batch at a time.
    static void stage(CoreTransaction& txn, const std::string& name, std::int64_t first, std::int64_t last,
                      const std::function<std::vector<Cell>(std::int64_t)>& make = row_of) {
        for (std::int64_t from = first; from <= last; from += kBatch) {
            std::vector<std::vector<Cell>> batch;
            for (std::int64_t key = from; key <= std::min(last, from + kBatch - 1); ++key) batch.push_back(make(key));
            auto staged = stage_inserts(txn, name, std::move(batch));
            ASSERT_TRUE(staged.has_value()) << staged.error().message();
        }
    }

    static bool packed(const CoreTransaction& txn) { return txn.packed_inserts && txn.packed_inserts->packing(); }

    // A table of its own for case `i` of a table of cases, "t<i>".
    struct OwnTable {
        std::string name;
        std::uint64_t id;
    };
    OwnTable own_table(std::size_t i) {
        std::string name = "t" + std::to_string(i);
        const std::uint64_t id = create(name);
        return {std::move(name), id};
    }

    std::size_t run_count(std::uint64_t table_id) const {
        const std::optional<TableHandle> handle = core().mounted_tables().find(table_id);
        EXPECT_TRUE(handle.has_value());
        return handle ? lock_table(*handle).table().files().run_refs.size() : 0;
    }

    // The run files under the root, in path order.
    std::vector<std::filesystem::path> run_files() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
            if (entry.path().extension() == ".sr") out.push_back(entry.path());
        }
        std::ranges::sort(out);
        return out;
    }

    // Rows 0..kRows-1 committed listed into table "listed": the run files
    // after it, and the bytes of the first.
    struct ListedLoad {
        std::uint64_t table_id = 0;
        CommitSummary commit;
        std::vector<std::filesystem::path> files;
        std::vector<std::uint8_t> bytes;
    };
    ListedLoad commit_listed_load() {
        const std::uint64_t listed_id = create("listed");
        std::vector<StagedWrite> listed;
        for (std::int64_t key = 0; key < kRows; ++key) {
            listed.push_back(StagedWrite{listed_id, staged_op::Insert{row_of(key)}});
        }
        ListedLoad out{listed_id, commit_or_fail(std::move(listed)), run_files(), {}};
        if (!out.files.empty()) out.bytes = file_bytes(out.files[0]);
        return out;
    }

    static VisibleRows expected(std::int64_t first, std::int64_t last, const std::vector<std::uint64_t>& row_ids) {
        VisibleRows out;
        for (std::int64_t key = first; key <= last; ++key) {
            out[key] = {row_ids.at(static_cast<std::size_t>(key - first)), key * 3 + 1};
        }
        return out;
    }
};

// The packed load and the same rows listed commit the same run file (byte
// for byte), the same row ids and the same rows, read again after a crash.
TEST_F(StagedInsertPacks, PackedLoadCommitsWhatTheListedRowsCommit) {
    const ListedLoad listed = commit_listed_load();
    ASSERT_EQ(listed.files.size(), 1u);

    const std::uint64_t packed_id = create("packed");
    CoreTransaction txn = begin();
    stage(txn, "packed", 0, kRows - 1);
    EXPECT_TRUE(packed(txn));
    EXPECT_EQ(txn.writes.size(), 1u);
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();

    EXPECT_EQ(committed->inserted_row_ids, listed.commit.inserted_row_ids);
    EXPECT_EQ(run_count(packed_id), 1u);
    const std::vector<std::filesystem::path> files = run_files();
    ASSERT_EQ(files.size(), 2u);
    const auto packed_file = std::ranges::find_if(files, [&](const auto& path) { return path != listed.files[0]; });
    EXPECT_EQ(file_bytes(*packed_file), listed.bytes);
    const VisibleRows want = expected(0, kRows - 1, committed->inserted_row_ids);
    EXPECT_EQ(rows(packed_id), want);
    EXPECT_EQ(rows(packed_id).size(), rows(listed.table_id).size());
    reopen_after_crash();
    EXPECT_EQ(rows(packed_id), want);
}

// A load starts packing only once its commit would write it as a run (the
// stretch's staged_insert_bytes past the threshold), and with the very call
// whose rows take it past: no call's rows are held listed that the commit
// would not list, whether its rows come one at a time or a batch a call (the
// count turning exact in the middle of a batch). A load that stays within
// the threshold is never packed, and commits every row listed.
TEST_F(StagedInsertPacks, ALoadIsPackedOnlyOnceItsCommitWouldSpillIt) {
    const std::uint64_t row_bytes = staged_insert_bytes(row_of(0));
    for (const std::int64_t batch : {std::int64_t{1}, std::int64_t{7}}) {
        for (const std::int64_t threshold_rows : {std::int64_t{3}, std::int64_t{40}, std::int64_t{150}, kRows}) {
            SCOPED_TRACE(::testing::Message() << "batch " << batch << ", threshold rows " << threshold_rows);
            const std::uint64_t threshold = static_cast<std::uint64_t>(threshold_rows) * row_bytes;
            database_->set_spill_threshold(threshold);
            const std::string name = "t" + std::to_string(threshold_rows) + "_" + std::to_string(batch);
            const std::uint64_t table_id = create(name);
            CoreTransaction txn = begin();
            std::optional<std::int64_t> packed_at;
            for (std::int64_t first = 0; first < kRows; first += batch) {
                std::vector<std::vector<Cell>> rows;
                for (std::int64_t key = first; key < std::min(first + batch, kRows); ++key) rows.push_back(row_of(key));
                const auto staged_rows = static_cast<std::int64_t>(rows.size());
                auto staged = stage_inserts(txn, name, std::move(rows));
                ASSERT_TRUE(staged.has_value()) << staged.error().message();
                if (!packed(txn)) continue;
                if (!packed_at) packed_at = first + staged_rows;
            }
            if (threshold_rows >= kRows) {
                EXPECT_FALSE(packed_at.has_value());
            } else {
                ASSERT_TRUE(packed_at.has_value());
                // Past the threshold by the commit's count, with the call
                // holding the first row past it.
                EXPECT_GT(static_cast<std::uint64_t>(*packed_at) * row_bytes, threshold);
                const std::int64_t past = threshold_rows + 1;
                EXPECT_EQ(*packed_at, std::min((past + batch - 1) / batch * batch, kRows));
            }
            auto committed = commit_transaction(txn);
            ASSERT_TRUE(committed.has_value()) << committed.error().message();
            EXPECT_EQ(run_count(table_id), threshold_rows >= kRows ? 0u : 1u);
            EXPECT_EQ(rows(table_id), expected(0, kRows - 1, committed->inserted_row_ids));
        }
    }
}

// A batch announced before its rows is packed from its first call when
// those rows tell it would pass the threshold well (twice over), and past
// the threshold otherwise; the announcement of another table's batch
// changes nothing. A batch packed early that ends at or below the threshold
// commits its rows listed, as it would have unpacked; one past it, as a run.
TEST_F(StagedInsertPacks, AnAnnouncedBatchIsPackedFromItsFirstRowsWhenItWouldSpill) {
    const std::uint64_t row_bytes = staged_insert_bytes(row_of(0));
    struct Case {
        std::int64_t announced;
        std::int64_t staged;
        std::int64_t threshold_rows;
        bool announced_for_other_table;
        std::int64_t packed_at;  // 0: never packed
        bool run;
    };
    constexpr std::int64_t kCall = 16;
    const Case cases[] = {
        {kRows, kRows, 40, false, kCall, true},
        {kRows, 80, 100, false, kCall, false},
        {kRows, 112, 100, false, kCall, true},
        {kRows, kRows, 200, false, 208, true},
        {kRows, kRows, 40, true, 48, true},
        {kRows, 100, kRows, false, 0, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        database_->set_spill_threshold(static_cast<std::uint64_t>(c.threshold_rows) * row_bytes);
        const OwnTable table = own_table(i);
        CoreTransaction txn = begin();
        if (c.announced_for_other_table) {
            const OwnTable other = own_table(100 + i);
            expect_insert_batch(txn, other.name, static_cast<std::size_t>(c.announced));
        } else {
            expect_insert_batch(txn, table.name, static_cast<std::size_t>(c.announced));
        }
        std::int64_t packed_at = 0;
        for (std::int64_t first = 0; first < c.staged; first += kCall) {
            std::vector<std::vector<Cell>> rows;
            for (std::int64_t key = first; key < std::min(first + kCall, c.staged); ++key) rows.push_back(row_of(key));
            const auto staged_rows = static_cast<std::int64_t>(rows.size());
            auto staged = stage_inserts(txn, table.name, std::move(rows));
            ASSERT_TRUE(staged.has_value()) << staged.error().message();
            if (packed(txn) && packed_at == 0) packed_at = first + staged_rows;
        }
        EXPECT_EQ(packed_at, c.packed_at);
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
        EXPECT_EQ(run_count(table.id), c.run ? 1u : 0u);
        EXPECT_EQ(rows(table.id), expected(0, c.staged - 1, committed->inserted_row_ids));
    }
}

// Rows staged one at a time from cells the caller fills again, by the row or
// past a batch through an appender, commit what the same rows listed commit:
// the run file byte for byte, the row ids and the rows, whether the pack
// starts at the first row or takes over a listed stretch.
TEST_F(StagedInsertPacks, RowsFromReusedCellsCommitWhatTheListedRowsCommit) {
    const ListedLoad listed = commit_listed_load();
    ASSERT_EQ(listed.files.size(), 1u);

    // The cells of one row, filled again for each: what a packed row leaves.
    std::vector<Cell> cells;
    const auto fill = [&](std::int64_t key) {
        if (cells.size() != 2) cells = row_of(key);
        cells[0].value = Value::int64(key);
        cells[1].value = Value::int64(key * 3 + 1);
    };
    const auto by_row = [&](CoreTransaction& txn, const std::string& name, std::int64_t first, std::int64_t last) {
        for (std::int64_t key = first; key <= last; ++key) {
            fill(key);
            auto staged = stage_packable_insert(txn, name, cells);
            ASSERT_TRUE(staged.has_value()) << staged.error().message();
        }
    };
    const auto appended = [&](CoreTransaction& txn, const std::string& name, std::int64_t first, std::int64_t last) {
        std::optional<PackedInsertAppender> appender = PackedInsertAppender::open(txn, name, {1, 2});
        ASSERT_TRUE(appender.has_value());
        for (std::int64_t key = first; key <= last; ++key) {
            fill(key);
            ASSERT_TRUE(appender->append(cells)) << "key " << key;
        }
    };
    const auto batches = [&](CoreTransaction& txn, const std::string& name, std::int64_t first, std::int64_t last) {
        stage(txn, name, first, last);
    };
    using Road = std::function<void(CoreTransaction&, const std::string&, std::int64_t, std::int64_t)>;
    // About the estimate of 100 staged rows: the first rows are listed.
    const std::uint64_t hundred_rows = 100 * (sizeof(StagedWrite) + 2 * sizeof(Cell));
    struct Case {
        const char* name;
        std::uint64_t threshold;
        Road first_half;
        Road second_half;
    };
    const std::vector<Case> cases = {
        {"by the row, packed from the first", 0, by_row, by_row},
        {"by the row, past a listed stretch", hundred_rows, by_row, by_row},
        {"batches, then appended", 0, batches, appended},
        {"batches past a listed stretch, then appended", hundred_rows, batches, appended},
        {"by the row, then appended", hundred_rows, by_row, appended},
    };
    std::vector<std::filesystem::path> seen = listed.files;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        database_->set_spill_threshold(c.threshold);
        const auto [name, table_id] = own_table(i);
        CoreTransaction txn = begin();
        c.first_half(txn, name, 0, kRows / 2 - 1);
        c.second_half(txn, name, kRows / 2, kRows - 1);
        EXPECT_TRUE(packed(txn));
        EXPECT_EQ(txn.writes.size(), 1u);
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
        EXPECT_EQ(committed->inserted_row_ids, listed.commit.inserted_row_ids);
        const std::vector<std::filesystem::path> files = run_files();
        ASSERT_EQ(files.size(), seen.size() + 1);
        const auto fresh = std::ranges::find_if(files, [&](const auto& path) { return std::ranges::count(seen, path) == 0; });
        ASSERT_NE(fresh, files.end());
        EXPECT_EQ(file_bytes(*fresh), listed.bytes);
        seen = files;
        EXPECT_EQ(rows(table_id), expected(0, kRows - 1, committed->inserted_row_ids));
    }
}

// An appender takes rows only while the transaction's pack would: not
// before it packs, not once another write follows the stretch, and not a
// row the pack would list, nor any row after that. The rows it leaves,
// staged the usual way, commit after those it took, each with its values.
TEST_F(StagedInsertPacks, AnAppenderTakesRowsOnlyWhileThePackWould) {
    create("other");
    struct Case {
        const char* name;
        // Run after key 10 is appended; the keys after it are offered.
        std::function<void(CoreTransaction&)> between;
        std::function<std::vector<Cell>(std::int64_t)> make = row_of;
        // Whether key 11 onwards are taken.
        bool taken_after = false;
    };
    const auto narrow_11 = [](std::int64_t key) { return key == 11 ? std::vector<Cell>{cell(1, key)} : row_of(key); };
    const std::vector<Case> cases = {
        {"nothing between", nullptr, row_of, true},
        {"a write to another table", [&](CoreTransaction& txn) {
             auto one = stage_insert(txn, "other", row_of(1));
             ASSERT_TRUE(one.has_value()) << one.error().message();
         }},
        {"a row of other columns", nullptr, narrow_11},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto [name, table_id] = own_table(i);
        CoreTransaction txn = begin();
        EXPECT_FALSE(PackedInsertAppender::open(txn, name, {1, 2}).has_value());
        stage(txn, name, 0, 9);
        ASSERT_TRUE(packed(txn));
        EXPECT_FALSE(PackedInsertAppender::open(txn, "other", {1, 2}).has_value());
        std::optional<PackedInsertAppender> appender = PackedInsertAppender::open(txn, name, {1, 2});
        ASSERT_TRUE(appender.has_value());
        ASSERT_TRUE(appender->append(row_of(10)));
        if (c.between) c.between(txn);
        std::vector<std::vector<Cell>> left;
        for (std::int64_t key = 11; key < 20; ++key) {
            const std::vector<Cell> cells = c.make(key);
            const bool taken = appender->append(cells);
            EXPECT_EQ(taken, c.taken_after) << "key " << key;
            if (!taken) left.push_back(cells);
        }
        if (!left.empty()) {
            auto staged = stage_inserts(txn, name, std::move(left));
            ASSERT_TRUE(staged.has_value()) << staged.error().message();
        }
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
        const VisibleRows got = rows(table_id);
        ASSERT_EQ(got.size(), 20u);
        for (std::int64_t key = 0; key < 20; ++key) {
            const std::int64_t value = c.make(key).size() == 1 ? kNullValue : key * 3 + 1;
            EXPECT_EQ(got.at(key).second, value) << "key " << key;
        }
        // The rows keep their staging order: row ids ascend with the keys.
        for (std::int64_t key = 1; key < 20; ++key) EXPECT_LT(got.at(key - 1).first, got.at(key).first) << "key " << key;
    }
}

// A commit whose packed rows cannot go to their run as they are lists them
// again: every row commits, each key with its last value.
TEST_F(StagedInsertPacks, CommitsThatCannotTakeThePackListItFirst) {
    struct Case {
        const char* name;
        // Run after the load is staged into table `name`, before the commit.
        std::function<void(CoreTransaction&, const std::string&)> after;
        // Committed before the transaction begins.
        std::vector<std::int64_t> committed_keys;
        std::function<std::vector<Cell>(std::int64_t)> make = row_of;
        // The last key staged.
        std::int64_t last = kRows - 1;
    };
    // A row of another table, committed before any case begins.
    const std::uint64_t other = create("other");
    const std::uint64_t other_row = commit_or_fail({pipeline_test::insert(other, 1, 1)}).inserted_row_ids.at(0);
    const auto update_elsewhere = [&](CoreTransaction& txn, const std::string&) {
        txn.writes.push_back(StagedWrite{other, staged_op::Update{{cell(1, 1), cell(2, 2)}, {2}, other_row}});
    };
    const auto one_more = [](CoreTransaction& txn, const std::string& name) {
        auto one = stage_insert(txn, name, row_of(kRows));
        ASSERT_TRUE(one.has_value()) << one.error().message();
    };
    const auto narrow_100 = [](std::int64_t key) { return key == 100 ? std::vector<Cell>{cell(1, key)} : row_of(key); };
    const std::vector<Case> cases = {
        {"another insert into the table", one_more, {}, row_of, kRows},
        {"an update in the commit", update_elsewhere, {}},
        {"keys the table holds", nullptr, {3, 150, kRows - 1}},
        {"a row of other columns ends the pack", nullptr, {}, narrow_100},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto [name, table_id] = own_table(i);
        for (const std::int64_t key : c.committed_keys) commit_or_fail({pipeline_test::insert(table_id, key, -key)});
        CoreTransaction txn = begin();
        stage(txn, name, 0, kRows - 1, c.make);
        EXPECT_TRUE(packed(txn));
        if (c.after) c.after(txn, name);
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
        const VisibleRows got = rows(table_id);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.last + 1));
        for (std::int64_t key = 0; key <= c.last; ++key) {
            const std::int64_t value = c.make(key).size() == 1 ? kNullValue : key * 3 + 1;
            EXPECT_EQ(got.at(key).second, value) << "key " << key;
        }
    }
}

// A packed load's keys are its table's once it commits: a second load over
// some of them takes them over, so it is listed rather than made a run, and
// each key keeps its last value.
TEST_F(StagedInsertPacks, APackedLoadsKeysAreItsTablesOnceCommitted) {
    const std::uint64_t table_id = create("t");
    CoreTransaction first = begin();
    stage(first, "t", 0, kRows - 1);
    EXPECT_TRUE(packed(first));
    auto loaded = commit_transaction(first);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    ASSERT_EQ(run_count(table_id), 1u);

    const auto negated = [](std::int64_t key) { return std::vector<Cell>{cell(1, key), cell(2, -key)}; };
    CoreTransaction second = begin();
    stage(second, "t", kRows / 2, kRows + 9, negated);
    EXPECT_TRUE(packed(second));
    auto again = commit_transaction(second);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(run_count(table_id), 1u);
    const VisibleRows got = rows(table_id);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kRows + 10));
    for (std::int64_t key = 0; key < kRows + 10; ++key) {
        EXPECT_EQ(got.at(key).second, key < kRows / 2 ? key * 3 + 1 : -key) << "key " << key;
    }
}

// A packed load's keys as staged decide its commit: keys that ascend or
// descend, into a table holding none of them, go to the run; a key the load
// repeats has the rows listed again, and the later row of the key wins.
TEST_F(StagedInsertPacks, AKeyTheLoadRepeatsHasItListedAgain) {
    std::vector<std::int64_t> ascending(kRows);
    for (std::int64_t i = 0; i < kRows; ++i) ascending[static_cast<std::size_t>(i)] = i;
    const std::vector<std::int64_t> descending(ascending.rbegin(), ascending.rend());
    std::vector<std::int64_t> last_repeats_one = ascending;
    last_repeats_one.push_back(150);
    std::vector<std::int64_t> second_repeats_first = ascending;
    second_repeats_first.insert(second_repeats_first.begin() + 1, 0);
    struct Case {
        const char* name;
        std::vector<std::int64_t> keys;
        // Committed before the load.
        std::vector<std::int64_t> committed_keys;
        // The runs the load's commit adds.
        std::size_t runs;
    };
    const std::vector<Case> cases = {
        {"keys ascending", ascending, {}, 1},
        {"keys descending", descending, {}, 1},
        {"keys ascending past those the table holds", ascending, {kRows + 10}, 1},
        {"the last key repeats an earlier one", last_repeats_one, {}, 0},
        {"the second key repeats the first", second_repeats_first, {}, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string name = "k" + std::to_string(i);
        const std::uint64_t table_id = create(name);
        VisibleRows want;
        for (const std::int64_t key : c.committed_keys) {
            const CommitSummary one = commit_or_fail({pipeline_test::insert(table_id, key, -key)});
            want[key] = {one.inserted_row_ids.at(0), -key};
        }
        const std::size_t runs_before = run_count(table_id);
        CoreTransaction txn = begin();
        // Row `at` of the load holds its key and its place.
        stage(txn, name, 0, static_cast<std::int64_t>(c.keys.size()) - 1, [&](std::int64_t at) {
            return std::vector<Cell>{cell(1, c.keys.at(static_cast<std::size_t>(at))), cell(2, at)};
        });
        EXPECT_TRUE(packed(txn));
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
        for (std::size_t at = 0; at < c.keys.size(); ++at) {
            want[c.keys[at]] = {committed->inserted_row_ids.at(at), static_cast<std::int64_t>(at)};
        }
        EXPECT_EQ(run_count(table_id) - runs_before, c.runs);
        EXPECT_EQ(rows(table_id), want);
    }
}

// A database whose commit would list the rows again (a constraint of any
// table) has the load listed as staged, and committed whole.
TEST_F(StagedInsertPacks, ALoadIsListedWhereTheCommitWouldListItAgain) {
    Schema constrained = testing::two_int_schema(true);
    constrained.constraints.uniques.push_back(UniqueConstraint{1, "v_unique", {2}});
    create("constrained", constrained);
    const std::uint64_t table_id = create("t");
    CoreTransaction txn = begin();
    stage(txn, "t", 0, kRows - 1);
    EXPECT_FALSE(packed(txn));
    EXPECT_EQ(txn.writes.size(), static_cast<std::size_t>(kRows));
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    EXPECT_EQ(rows(table_id), expected(0, kRows - 1, committed->inserted_row_ids));
}

// Once the pack takes over a listed stretch, the write list keeps no room
// for the rows it listed: neither a list reserved for the whole load by its
// caller nor one grown as the rows came one at a time (either would keep
// resident the entries the listed rows took, beside their packed bytes).
// The load then commits every row.
TEST_F(StagedInsertPacks, APackTakingOverListedRowsLeavesTheListNoRoomForThem) {
    // About the estimate of 100 staged rows: the first rows are listed.
    database_->set_spill_threshold(100 * (sizeof(StagedWrite) + 2 * sizeof(Cell)));
    struct Case {
        const char* name;
        bool reserved;
        bool by_row;
    };
    const std::vector<Case> cases = {
        {"batches, the list reserved for the load", true, false},
        {"batches, the list grown", false, false},
        {"by the row, the list grown", false, true},
        {"by the row, the list reserved for the load", true, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto [name, table_id] = own_table(i);
        CoreTransaction txn = begin();
        if (c.reserved) txn.writes.reserve(static_cast<std::size_t>(kRows));
        if (c.by_row) {
            for (std::int64_t key = 0; key < kRows; ++key) {
                std::vector<Cell> cells = row_of(key);
                auto staged = stage_packable_insert(txn, name, cells);
                ASSERT_TRUE(staged.has_value()) << staged.error().message();
            }
        } else {
            stage(txn, name, 0, kRows - 1);
        }
        ASSERT_TRUE(packed(txn));
        ASSERT_EQ(txn.writes.size(), 1u);
        EXPECT_LE(txn.writes.capacity(), 2u);
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed.has_value()) << committed.error().message();
        EXPECT_EQ(run_count(table_id), 1u);
        EXPECT_EQ(rows(table_id), expected(0, kRows - 1, committed->inserted_row_ids));
    }
}

// Into a table with an embedding column the pack takes the rows without
// an embedding value and leaves a row with one to be listed, with the rows
// after it: its index identity is judged at the commit, cell by cell.
TEST_F(StagedInsertPacks, AnEmbeddingValueEndsThePack) {
    Schema schema = testing::two_int_schema(true);
    schema.columns[1].ty = TypeId::embedding(2);
    const std::uint64_t table_id = create("t", schema);
    const auto row = [](std::int64_t key) {
        return std::vector<Cell>{cell(1, key), Cell{2, key < 5 ? Value::null() : Value::embedding({1.0f, 2.0f})}};
    };
    CoreTransaction txn = begin();
    stage(txn, "t", 0, 4, row);
    ASSERT_TRUE(packed(txn));
    ASSERT_EQ(txn.writes.size(), 1u);
    stage(txn, "t", 5, 7, row);
    EXPECT_EQ(txn.writes.size(), 4u);
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    EXPECT_EQ(committed->inserted_row_ids.size(), 8u);
    EXPECT_EQ(run_count(table_id), 1u);
}

// A row staged by itself is judged with the table as the catalog now has
// it: a column with a default added between two rows fills the later row,
// which is then listed, not appended to the pack the earlier rows made.
TEST_F(StagedInsertPacks, ARowByItselfTakesTheDefaultAddedSinceTheRowBefore) {
    create("t");
    CoreTransaction txn = begin();
    for (std::int64_t key = 0; key < 3; ++key) {
        std::vector<Cell> cells = row_of(key);
        auto staged = stage_packable_insert(txn, "t", cells);
        ASSERT_TRUE(staged.has_value()) << staged.error().message();
    }
    ASSERT_TRUE(packed(txn));
    ASSERT_EQ(txn.writes.size(), 1u);
    auto added = add_table_column(*database_, "t", "w", TypeId(TypeKind::Int64), ColumnFlags{ColumnFlags::kNullable},
                                  DefaultExpr::static_value(Value::int64(7)));
    ASSERT_TRUE(added.has_value()) << added.error().message();

    std::vector<Cell> cells = row_of(3);
    auto staged = stage_packable_insert(txn, "t", cells);
    ASSERT_TRUE(staged.has_value()) << staged.error().message();
    ASSERT_EQ(txn.writes.size(), 2u);
    const auto* insert = std::get_if<staged_op::Insert>(&txn.writes.back().op);
    ASSERT_NE(insert, nullptr);
    const std::vector<Cell> want = {cell(1, 3), cell(2, 10), Cell{added->column_id, Value::int64(7)}};
    EXPECT_EQ(insert->cells, want);
}

// Rolled back, a packed load leaves nothing: the same keys load again. A
// reader of the write list by position gets the rows as staged.
TEST_F(StagedInsertPacks, RollbackAndUnpackingLeaveTheRowsAsStaged) {
    const std::uint64_t table_id = create("t");
    {
        CoreTransaction txn = begin();
        stage(txn, "t", 0, kRows - 1);
        EXPECT_TRUE(packed(txn));
        release_transaction(txn);
        EXPECT_EQ(txn.packed_inserts, nullptr);
        EXPECT_TRUE(txn.writes.empty());
    }
    EXPECT_TRUE(rows(table_id).empty());

    CoreTransaction txn = begin();
    stage(txn, "t", 0, kRows - 1);
    ASSERT_TRUE(packed(txn));
    unpack_staged_inserts(txn);
    EXPECT_EQ(txn.packed_inserts, nullptr);
    std::vector<StagedWrite> want;
    for (std::int64_t key = 0; key < kRows; ++key) want.push_back(StagedWrite{table_id, staged_op::Insert{row_of(key)}});
    EXPECT_EQ(txn.writes, want);
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();
    EXPECT_EQ(rows(table_id), expected(0, kRows - 1, committed->inserted_row_ids));
}

}  // namespace
}  // namespace rerazuder::core
