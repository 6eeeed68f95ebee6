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
#include <string>
#include <vector>

#include "core/src/commit/staged_insert_pack.h"
#include "core/src/commit/upserts.h"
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
    const std::uint64_t listed_id = create("listed");
    std::vector<StagedWrite> listed;
    for (std::int64_t key = 0; key < kRows; ++key) listed.push_back(StagedWrite{listed_id, staged_op::Insert{row_of(key)}});
    const CommitSummary listed_commit = commit_or_fail(std::move(listed));
    const std::vector<std::filesystem::path> listed_files = run_files();
    ASSERT_EQ(listed_files.size(), 1u);
    const std::vector<std::uint8_t> listed_bytes = file_bytes(listed_files[0]);

    const std::uint64_t packed_id = create("packed");
    CoreTransaction txn = begin();
    stage(txn, "packed", 0, kRows - 1);
    EXPECT_TRUE(packed(txn));
    EXPECT_EQ(txn.writes.size(), 1u);
    auto committed = commit_transaction(txn);
    ASSERT_TRUE(committed.has_value()) << committed.error().message();

    EXPECT_EQ(committed->inserted_row_ids, listed_commit.inserted_row_ids);
    EXPECT_EQ(run_count(packed_id), 1u);
    const std::vector<std::filesystem::path> files = run_files();
    ASSERT_EQ(files.size(), 2u);
    const auto packed_file = std::ranges::find_if(files, [&](const auto& path) { return path != listed_files[0]; });
    EXPECT_EQ(file_bytes(*packed_file), listed_bytes);
    const VisibleRows want = expected(0, kRows - 1, committed->inserted_row_ids);
    EXPECT_EQ(rows(packed_id), want);
    EXPECT_EQ(rows(packed_id).size(), rows(listed_id).size());
    reopen_after_crash();
    EXPECT_EQ(rows(packed_id), want);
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
        const std::string name = "t" + std::to_string(i);
        const std::uint64_t table_id = create(name);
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
