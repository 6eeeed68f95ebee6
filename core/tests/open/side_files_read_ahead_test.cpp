// A large table's global index file and run-lookup shards are read ahead by
// the open's planning and taken by the mount; what the reopened table
// answers is the same whether they were sound, damaged or replaced.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/global_index_publication.h"
#include "core/src/table/table_storage_handles.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;
using pipeline_test::VisibleRows;

// Past the row count from which the side files are read on threads, and a
// global index file past the least size read ahead: integer keys are stored
// as distances from the key before, so the keys lie 2^45 apart (seven bytes
// each) and there are twice as many rows.
constexpr std::int64_t kRows = 2 * static_cast<std::int64_t>(kMountReadThreadRows) + 4'000;
constexpr int kKeyShift = 45;

enum class Damage { None, Shard, GlobalIndex };

class SideFilesReadAhead : public pipeline_test::PipelineFixture, public ::testing::WithParamInterface<Damage> {
protected:
    std::filesystem::path table_dir() const { return root_.dir().at("tables/" + std::to_string(table_)); }

    std::vector<std::filesystem::path> shards() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(table_dir() / std::string(kRunsDirName))) {
            if (entry.path().filename().string().starts_with("directory.shard-")) out.push_back(entry.path());
        }
        return out;
    }

    std::uint64_t table_ = 0;
};

void flip_byte(const std::filesystem::path& file, std::uint64_t offset) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    stream.read(&byte, 1);
    byte = static_cast<char>(byte ^ 0x5a);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(&byte, 1);
}

TEST_P(SideFilesReadAhead, TheReopenedTableAnswersAsWritten) {
    table_ = create("t");
    std::vector<StagedWrite> writes;
    VisibleRows expected;
    for (std::int64_t n = 1; n <= kRows; ++n) {
        writes.push_back(insert(table_, n << kKeyShift, n * 3));
        expected[n << kKeyShift] = {static_cast<std::uint64_t>(n - 1), n * 3};
    }
    commit_or_fail(std::move(writes));
    auto checkpointed = checkpoint_table(*database_, "t");
    ASSERT_TRUE(checkpointed.has_value()) << checkpointed.error().message();
    auto closed = close_database(database_);
    ASSERT_TRUE(closed.has_value()) << closed.error().message();
    database_.reset();

    const std::filesystem::path index_file =
        table_dir() / std::string(kGlobalIndexDirName) / std::string(kGlobalIndexFileName);
    ASSERT_TRUE(std::filesystem::exists(index_file));
    ASSERT_GE(std::filesystem::file_size(index_file), MountPrefetch::kLeastPrefetchBytes);
    ASSERT_FALSE(shards().empty());
    if (GetParam() == Damage::Shard) flip_byte(shards().front(), 20);
    if (GetParam() == Damage::GlobalIndex) flip_byte(index_file, std::filesystem::file_size(index_file) / 2);

    auto opened = root_.open();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    database_ = *opened;
    EXPECT_EQ(rows(table_), expected);
    {
        const std::shared_ptr<const TableEngine> state = lock_table(*core().mounted_tables().find(table_)).share();
        const TableEngine& table = *state;
        // A damaged shard set is never attached: the table's row lookups
        // probe the runs instead.
        EXPECT_EQ(table.files().run_lookup.valid, GetParam() != Damage::Shard);
        EXPECT_EQ(table.files().run_lookup.directory != nullptr, GetParam() != Damage::Shard);
        for (const std::int64_t n : {std::int64_t{1}, kRows / 2, kRows}) {
            const std::optional<uint64_t> row_id =
                table.keys().primary_key_index.lookup(value_key_bytes(Value::int64(n << kKeyShift)));
            ASSERT_TRUE(row_id) << "key " << n;
            EXPECT_EQ(*row_id, static_cast<uint64_t>(n - 1));
        }
    }
    // A row written after the reopen joins the restored ones.
    commit_or_fail({insert(table_, kRows + 1, 1)});
    const VisibleRows after = rows(table_);
    EXPECT_EQ(after.size(), expected.size() + 1);
    ASSERT_TRUE(after.contains(kRows + 1));
    EXPECT_EQ(after.at(kRows + 1).second, 1);
}

INSTANTIATE_TEST_SUITE_P(Damage, SideFilesReadAhead,
                         ::testing::Values(Damage::None, Damage::Shard, Damage::GlobalIndex));

}  // namespace
}  // namespace rerazuder::core
