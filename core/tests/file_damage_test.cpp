// Every reader of a file under a database root names the file it refuses,
// whatever kind of error it reports the damage with.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/src/idempotency/idempotency_ledger.h"
#include "core/src/lease/open_generation.h"
#include "core/src/manifest/manifest.h"
#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/storage_mode/storage_mode_marker.h"
#include "core/src/storage_mode/storage_mode.h"
#include "core/src/wal/recovery_plan.h"
#include "core/src/wal/replication_files.h"
#include "core/src/wal/wal_limits.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "core/tests/wal/wal_test_support.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

template <class T>
std::optional<Error> refusal_of(Result<T> result) {
    if (result) return std::nullopt;
    return std::move(result.error());
}

void flip(const std::string& path, std::size_t at, uint8_t mask = 0x01) { wal_test::flip_byte(path, at, mask); }

std::string shard_file_in(const std::string& dir) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with("directory.shard-")) return entry.path().string();
    }
    ADD_FAILURE() << "no shard in " << dir;
    return {};
}

TEST(FileDamage, EveryReaderNamesTheFileItRefuses) {
    struct Case {
        const char* what;
        // Writes the file through its own writer: the file's path.
        std::function<std::string(const ScratchDir&)> write;
        std::function<void(const std::string& path)> damage;
        // Reads it back: the refusal.
        std::function<std::optional<Error>(const ScratchDir&)> read;
        std::optional<uint64_t> offset;
    };
    const Case cases[] = {
        {"log segment",
         [](const ScratchDir& dir) {
             auto wal = Wal::create(dir.root(), 0, std::nullopt);
             wal_test::commit_txn(*wal, 1, 1);
             EXPECT_TRUE(wal->sync().has_value());
             return wal_test::segment_path(dir, 0);
         },
         [](const std::string& path) { flip(path, kSegmentHeaderSize + kFrameHeaderSize + 2); },
         [](const ScratchDir& dir) { return refusal_of(read_segment_file(wal_test::segment_path(dir, 0), nullptr)); },
         kSegmentHeaderSize},
        {"log head",
         [](const ScratchDir& dir) {
             auto wal = Wal::create(dir.root(), 0, std::nullopt);
             EXPECT_TRUE(wal.has_value());
             return dir.file(kWalHeadPath);
         },
         [](const std::string& path) { flip(path, 20); },
         [](const ScratchDir& dir) { return refusal_of(read_wal_head(dir.root(), std::nullopt)); }, 72},
        {"run",
         [](const ScratchDir& dir) {
             const RunSchema schema = testing::two_column_schema();
             EXPECT_TRUE(testing::write_run_at(dir.file("r-1.sr"), testing::options_for(schema),
                                          testing::sample_rows(4)));
             return dir.file("r-1.sr");
         },
         [](const std::string& path) { flip(path, kRunHeaderRegion + 3); },
         [](const ScratchDir& dir) {
             const DurableDir root = dir.root();
             return refusal_of(open_run_file(RunFileIn{&root, "r-1.sr"}, testing::two_column_schema(), {}));
         },
         std::nullopt},
        {"manifest",
         [](const ScratchDir& dir) {
             EXPECT_TRUE(Manifest::write(dir.root(), Manifest{}, std::nullopt));
             return dir.file(kManifestFileName);
         },
         [](const std::string& path) { flip(path, 12); },
         [](const ScratchDir& dir) { return refusal_of(Manifest::load_in(dir.root(), std::nullopt)); }, std::nullopt},
        {"run-lookup shard",
         [](const ScratchDir& dir) {
             RunLookupDirectory directory;
             directory.set_fingerprint(77);
             EXPECT_TRUE(directory.checkpoint(dir.root(), kRunLookupShardBudget));
             return shard_file_in(dir.path());
         },
         [](const std::string& path) { flip(path, 6); },
         [](const ScratchDir& dir) {
             auto loaded = RunLookupDirectory::load_shards(dir.root(), 77);
             return refusal_of(Result<RunLookupDirectory>(loaded.map_error(Error::io)));
         },
         std::nullopt},
        {"idempotency ledger",
         [](const ScratchDir& dir) {
             std::vector<StoredIdempotencyRecord> records = {{"o", "k", 1, std::nullopt, IdempotencyReserved{}}};
             EXPECT_TRUE(save_idempotency_ledger(dir.root(), std::nullopt, records));
             return dir.file(kIdempotencyLedgerFile);
         },
         [](const std::string& path) { flip(path, 50); },
         [](const ScratchDir& dir) { return refusal_of(load_idempotency_ledger(dir.root(), std::nullopt)); },
         std::nullopt},
        {"storage-mode marker",
         [](const ScratchDir& dir) {
             EXPECT_TRUE(ensure_storage_mode(dir.root(), StandaloneMode{}));
             return dir.file(std::string(kStorageModeMarkerPath));
         },
         [](const std::string& path) { flip(path, 20); },
         [](const ScratchDir& dir) {
             auto mode = read_storage_mode(dir.root());
             return refusal_of(Result<std::optional<StorageMode>>(mode.map_error(storage_mode_error_to_engine_error)));
         },
         std::nullopt},
        {"open generation",
         [](const ScratchDir& dir) {
             EXPECT_TRUE(write_open_generation(dir.root(), 5));
             return dir.file("_meta/generation");
         },
         [](const std::string& path) { std::filesystem::resize_file(path, 9); },
         [](const ScratchDir& dir) { return refusal_of(read_open_generation(dir.root())); }, std::nullopt},
        {"replication WAL floor",
         [](const ScratchDir& dir) {
             EXPECT_TRUE(raise_replication_wal_floor(dir.root(), 9));
             return dir.file(kReplicationWalFloorPath);
         },
         [](const std::string& path) { flip(path, 0, 0x40); },
         [](const ScratchDir& dir) { return refusal_of(read_replication_wal_floor(dir.root())); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = c.write(dir);
        ASSERT_TRUE(std::filesystem::exists(path));
        ASSERT_FALSE(c.read(dir).has_value()) << "the sound file must read back";
        c.damage(path);
        const std::optional<Error> refused = c.read(dir);
        ASSERT_TRUE(refused.has_value());
        ASSERT_NE(refused->damage(), nullptr) << refused->debug();
        EXPECT_EQ(*refused->damage(), (platform::FileDamage{path, c.offset})) << refused->debug();
        EXPECT_NE(refused->debug().find(path), std::string::npos) << refused->debug();
    }
}

}  // namespace
}  // namespace rerazuder::core
