// The open reads `_meta`'s files through the directory its lease opened; each
// reader must find there what it finds walking from the root, and refuse
// what it refuses there with the same error, file by file.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/database/history_retention.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/meta_dir.h"
#include "core/src/lease/open_generation.h"
#include "core/src/lease/open_lease.h"
#include "core/src/open/unfinished_creation.h"
#include "core/src/storage_mode/storage_mode.h"
#include "core/src/storage_mode/storage_mode_marker.h"
#include "core/src/wal/replication_files.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

std::string outcome_of(const Error& error) {
    return fmt::format("error {}: {}", static_cast<int>(error.kind()), error.message());
}

template <class T, class Show>
std::string outcome_of(const Result<T>& result, Show&& show) {
    return result ? show(*result) : outcome_of(result.error());
}

// One reader of the open, read from the root and from its `_meta`, each
// outcome spelled out (the value, "none", or the error's kind and message).
struct Reader {
    std::string file;
    std::string valid;
    std::function<std::string(const DurableDir&)> from_root;
    std::function<std::string(const DurableDir& root, const MetaDir&)> from_meta;
    // False for a reader that only asks whether the file is there: what it
    // holds, or that it is a directory, refuses nothing.
    bool reads_content = true;
};

std::string shown_number(const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : "none"; }

std::vector<Reader> readers() {
    const std::vector<std::uint8_t> marker = encode_storage_mode_marker(StandaloneMode{});
    const auto storage_mode = [](const tl::expected<std::optional<StorageMode>, StorageModeError>& read) {
        if (!read) return outcome_of(storage_mode_error_to_engine_error(read.error()));
        return *read ? storage_mode_debug(**read) : std::string("none");
    };
    const auto retention = [](const HistoryRetentionSetting& s) { return fmt::format("{} {}", s.retention, s.floor); };
    const auto identity = [](const std::optional<ReplicationId>& id) {
        return id ? fmt::format("{:02x}", fmt::join(*id, "")) : std::string("none");
    };
    const auto generation = [](std::uint64_t g) { return std::to_string(g); };
    const auto yes_no = [](bool b) { return std::string(b ? "yes" : "no"); };
    return {
        {"storage-mode", std::string(marker.begin(), marker.end()),
         [=](const DurableDir& root) { return storage_mode(read_storage_mode(root)); },
         [=](const DurableDir&, const MetaDir& meta) { return storage_mode(read_storage_mode(meta)); }},
        {"generation", std::string("\x07\0\0\0\0\0\0\0", 8),
         [=](const DurableDir& root) { return outcome_of(next_open_generation(root, {}, std::nullopt), generation); },
         [=](const DurableDir&, const MetaDir& meta) { return outcome_of(next_open_generation(meta, {}, std::nullopt), generation); }},
        {"history_retention", "100 57\n",
         [=](const DurableDir& root) { return outcome_of(read_history_retention(root, 90), retention); },
         [=](const DurableDir&, const MetaDir& meta) { return outcome_of(read_history_retention(meta, 90), retention); }},
        {"replication_id", std::string(32, '\x5a'),
         [=](const DurableDir& root) { return outcome_of(read_stored_replication_id(root), identity); },
         [=](const DurableDir&, const MetaDir& meta) { return outcome_of(read_stored_replication_id(meta), identity); }},
        {"clock_floor", "1798592446430671",
         [](const DurableDir& root) { return outcome_of(read_clock_floor(root), shown_number); },
         [](const DurableDir&, const MetaDir& meta) { return outcome_of(read_clock_floor(meta), shown_number); }},
        {"wal-head-v1", "any head",
         [=](const DurableDir& root) { return outcome_of(creation_unfinished(root), yes_no); },
         [=](const DurableDir& root, const MetaDir& meta) { return outcome_of(creation_unfinished(root, meta), yes_no); },
         false},
    };
}

TEST(MetaReads, EachReaderFindsAndRefusesThroughMetaWhatItDoesFromTheRoot) {
    struct Case {
        std::string name;
        // Puts the reader's file (at `rel`) in the state the case names.
        std::function<void(const ScratchDir&, const std::string& rel, const Reader&)> make;
        // Whether the outcome must be a refusal; else it is a value.
        bool refused;
    };
    const std::vector<Case> cases = {
        {"missing", [](const ScratchDir&, const std::string&, const Reader&) {}, false},
        {"valid", [](const ScratchDir& dir, const std::string& rel, const Reader& r) { dir.write(rel, r.valid); },
         false},
        {"damaged", [](const ScratchDir& dir, const std::string& rel, const Reader&) { dir.write(rel, "x"); }, true},
        {"a directory", [](const ScratchDir& dir, const std::string& rel, const Reader&) { dir.mkdirs(rel); }, true},
        {"a link to a valid file",
         [](const ScratchDir& dir, const std::string& rel, const Reader& r) {
             dir.write("outside", r.valid);
             dir.link(dir.at("outside"), rel);
         },
         true},
        {"a dangling link",
         [](const ScratchDir& dir, const std::string& rel, const Reader&) { dir.link(dir.at("nowhere"), rel); },
         true},
    };
    for (const Reader& reader : readers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(reader.file + ", " + c.name);
            ScratchDir dir;
            dir.mkdirs("_meta");
            c.make(dir, "_meta/" + reader.file, reader);
            const DurableDir root = dir.root();
            auto meta_dir = open_durable_dir(root, kMetaDirName);
            ASSERT_TRUE(meta_dir.has_value());
            const std::string from_root = reader.from_root(root);
            EXPECT_EQ(reader.from_meta(root, MetaDir{*meta_dir}), from_root);
            const bool refused = c.refused && (reader.reads_content || c.name.find("link") != std::string::npos);
            EXPECT_EQ(from_root.starts_with("error"), refused) << from_root;
            // A refusal names the file by its path under the root.
            if (refused && c.name != "damaged") {
                EXPECT_NE(from_root.find(dir.at("_meta/" + reader.file)), std::string::npos) << from_root;
            }
        }
    }
}

// The lease's `_meta` is the directory whose lock it holds, and a `_meta`
// that is not a real directory is refused by the lock as before.
TEST(MetaReads, TheLeasePinsTheMetaItLocks) {
    open_test::ScratchRoot root;
    OpenLease lease = root.lease();
    ASSERT_TRUE(lease.holds_meta_lock());
    ASSERT_NE(lease.meta(), nullptr);
    EXPECT_EQ(lease.meta()->path, root.path() + "/_meta");
    auto pinned = lease.meta()->identity();
    auto meta = open_durable_dir(*lease.root(), kMetaDirName);
    ASSERT_TRUE(pinned.has_value() && meta.has_value());
    EXPECT_EQ(*pinned, meta->identity().value());

    for (const bool as_link : {true, false}) {
        SCOPED_TRACE(as_link ? "a link" : "a file");
        ScratchDir dir;
        dir.mkdirs("elsewhere");
        if (as_link) {
            dir.link(dir.at("elsewhere"), "_meta");
        } else {
            dir.write("_meta", "");
        }
        OpenLease reserved = acquire_open_lease(dir.path(), 0).value();
        reserved.pin_root(std::make_shared<const DurableDir>(dir.root()));
        auto locked = lock_meta_file(reserved, dir.path(), 0);
        ASSERT_FALSE(locked.has_value());
        EXPECT_TRUE(locked.error().is(ErrorKind::Io)) << locked.error().message();
        EXPECT_NE(locked.error().message().find(dir.at("_meta")), std::string::npos) << locked.error().message();
        EXPECT_EQ(reserved.meta(), nullptr);
        EXPECT_FALSE(reserved.holds_meta_lock());
    }
}

}  // namespace
}  // namespace rerazuder::core
