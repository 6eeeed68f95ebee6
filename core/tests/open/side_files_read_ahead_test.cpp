// A large table's global index file and run-lookup shards are read ahead by
// the open's planning and taken by the mount; what the reopened table
// answers is the same whether they were sound, damaged or replaced.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_files.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/sorted_run/verified_run_files.h"
#include "core/src/table/global_index_file.h"
#include "core/src/table/global_index_publication.h"
#include "core/src/table/table_storage_handles.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/run_lookup/lookup_fixtures.h"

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
    const std::uint64_t digests_taken = index_digests_taken_in_process();

    auto opened = root_.open();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    database_ = *opened;
    // The index file this process published is read without its digest
    // taken again, unless it changed since.
    EXPECT_EQ(index_digests_taken_in_process() - digests_taken, GetParam() == Damage::GlobalIndex ? 0u : 1u);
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

std::vector<uint8_t> read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A table whose side files are in the forms the writer wrote before (shards
// of an entry a row, the primary keys as kind 1) opens with its shards
// attached and answers as written, read ahead as the current forms are.
TEST_F(SideFilesReadAhead, FilesOfTheEarlierFormsOpenAsWritten) {
    table_ = create("t");
    std::vector<StagedWrite> writes;
    VisibleRows expected;
    for (std::int64_t n = 1; n <= kRows; ++n) {
        writes.push_back(insert(table_, n, n * 3));
        expected[n] = {static_cast<std::uint64_t>(n - 1), n * 3};
    }
    commit_or_fail(std::move(writes));
    ASSERT_TRUE(checkpoint_table(*database_, "t").has_value());
    ASSERT_TRUE(close_database(database_).has_value());
    database_.reset();

    // The shard set again as one shard of the row form.
    const std::filesystem::path runs = table_dir() / std::string(kRunsDirName);
    const uint64_t fingerprint = platform::load_le<uint64_t>(read_file(shards().front()), 4);
    auto runs_dir = open_durable_root(runs.string());
    ASSERT_TRUE(runs_dir.has_value());
    auto directory = RunLookupDirectory::load_shards(*runs_dir, fingerprint);
    ASSERT_TRUE(directory.has_value()) << directory.error().text();
    const LookupEntries entries = directory->entries();
    testing::Bytes row_form;
    row_form.header(fingerprint, static_cast<uint32_t>(entries.size()));
    uint64_t previous = 0;
    for (const auto& [row_id, list] : entries) {
        row_form.varint(row_id - previous).list(list);
        previous = row_id;
    }
    for (const std::filesystem::path& shard : shards()) std::filesystem::remove(shard);
    write_file(shard_path(runs.string(), entries.begin()->first), row_form.sealed());

    // The primary keys again as kind 1.
    const std::filesystem::path index_file =
        table_dir() / std::string(kGlobalIndexDirName) / std::string(kGlobalIndexFileName);
    const std::vector<uint8_t> file = read_file(index_file);
    ASSERT_GT(file.size(), kGlobalIndexFrameBytes);
    auto body = decode_global_idx_body(std::span(file).subspan(8, file.size() - kGlobalIndexFrameBytes));
    ASSERT_TRUE(body.has_value());
    ASSERT_EQ(body->records.at(0).kind, kEightBytePrimaryKeyRecordKind);
    auto keys = decode_eight_byte_primary_keys(body->records[0].payload);
    ASSERT_TRUE(keys.has_value());
    body->records[0] = {kPrimaryKeyRecordKind, 0, encode_primary_key_entries(*keys)};
    auto rewritten = encode_global_index_file(*body, std::nullopt);
    ASSERT_TRUE(rewritten.has_value());
    write_file(index_file, *rewritten);
    ASSERT_GE(std::filesystem::file_size(index_file), MountPrefetch::kLeastPrefetchBytes);

    auto opened = root_.open();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    database_ = *opened;
    EXPECT_EQ(rows(table_), expected);
    const std::shared_ptr<const TableEngine> state = lock_table(*core().mounted_tables().find(table_)).share();
    EXPECT_TRUE(state->files().run_lookup.valid);
    ASSERT_NE(state->files().run_lookup.directory, nullptr);
    EXPECT_EQ(state->files().run_lookup.directory->entries(), entries);
    for (const std::int64_t n : {std::int64_t{1}, kRows / 2, kRows}) {
        EXPECT_EQ(state->keys().primary_key_index.lookup(value_key_bytes(Value::int64(n))),
                  std::optional<uint64_t>(n - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, SideFilesReadAhead,
                         ::testing::Values(Damage::None, Damage::Shard, Damage::GlobalIndex));

}  // namespace
}  // namespace rerazuder::core
