#include "core/src/backup/backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/src/backup/backup_manifest_file.h"
#include "core/src/database/table_handle.h"
#include "core/src/sorted_run/parallel_workers.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/open/open_test_support.h"
#include "fault/include/testing.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

using open_test::ScratchRoot;
using testing::ScratchDir;

constexpr std::uint64_t kTable = 3;

// Commits rows `from`..`to` (k = i, v = 10 * i) on the mounted table.
void commit_rows(const Database& database, std::int64_t from, std::int64_t to) {
    TableLockGuard guard = lock_table(*database.core().mounted_tables().find(kTable));
    TableEngine& table = table_engine_make_mut(guard);
    for (std::int64_t i = from; i <= to; ++i) {
        Row row;
        row.row_id = RowId{static_cast<std::uint64_t>(i)};
        row.columns[1] = Value::int64(i);
        row.columns[2] = Value::int64(10 * i);
        table.staged_writes().stage_row(std::move(row));
    }
    auto epoch = commit_staged_writes(table);
    ASSERT_TRUE(epoch.has_value()) << epoch.error().message();
}

// A table whose first rows sit in a sorted run and whose later rows are
// only in the log.
void add_table_with_rows(const Database& database) {
    open_test::add_live_table(database, catalog_testing::live_table(kTable, "t", 0), nullptr);
    commit_rows(database, 1, 5);
    {
        TableLockGuard guard = lock_table(*database.core().mounted_tables().find(kTable));
        TableEngine& table = table_engine_make_mut(guard);
        table.set_flush_threshold(1);
        auto checkpoint = checkpoint_table(table, *primary_key_index_maintenance());
        ASSERT_TRUE(checkpoint.has_value()) << checkpoint.error().message();
        ASSERT_EQ(table.files().run_refs.size(), 1u);
    }
    commit_rows(database, 6, 8);
}

std::map<std::int64_t, std::int64_t> rows_of(const Database& database) {
    std::map<std::int64_t, std::int64_t> out;
    auto handle = database.core().mounted_tables().find(kTable);
    if (!handle) {
        ADD_FAILURE() << "table not mounted";
        return out;
    }
    auto rows = collect_visible_rows_now(*lock_table(*handle).share(), kLatestStamp);
    EXPECT_TRUE(rows.has_value());
    if (!rows) return out;
    for (const Row& row : *rows) out[row.columns.find(1)->second.as_int64()] = row.columns.find(2)->second.as_int64();
    return out;
}

Result<BackupOutcome> back_up(const Database& database, const std::string& destination) {
    return backup_database(database, destination, new_cancellation_scope(std::nullopt), [] { return true; });
}

TEST(Backup, ABackupOpensAsAnEqualDatabase) {
    ScratchRoot source;
    auto db = source.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    add_table_with_rows(**db);
    ScratchDir parent;
    const std::string destination = parent.at("bk");

    auto outcome = back_up(**db, destination);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->destination, destination);
    EXPECT_EQ(outcome->backup_epoch, (*db)->core().data_version());
    EXPECT_EQ(parent.names(), std::vector<std::string>{"bk"});

    // The description, written last, lists every file with its size.
    auto manifest = platform::json::parse_json(parent.read("bk/_meta/backup.json"));
    ASSERT_TRUE(manifest.has_value());
    const platform::json::JsonObject& top = *manifest->as_object();
    EXPECT_EQ(top.find("epoch")->as_number()->as_u64(), outcome->backup_epoch);
    std::vector<std::string> paths;
    for (const auto& file : *top.find("files")->as_array()) {
        paths.push_back(*file.as_object()->find("path")->as_string());
    }
    EXPECT_EQ(paths.size(), outcome->file_count);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "CATALOG"), paths.end());
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.ends_with(".sr"); }), 1);
    EXPECT_FALSE(parent.has("bk/_meta/.lock"));

    const Catalog catalog = (*db)->core().catalog().snapshot();
    const auto rows = rows_of(**db);
    ASSERT_EQ(rows.size(), 8u);
    open_test::close_or_fail(*db);

    auto restored = open_database_at(destination, {});
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    EXPECT_EQ((*restored)->core().catalog().snapshot().tables, catalog.tables);
    EXPECT_EQ(rows_of(**restored), rows);
    open_test::close_or_fail(*restored);
}

// Commits run beside the backup and both finish; the backup holds exactly
// the rows committed up to its epoch, as a prefix of the commit order.
TEST(Backup, CommitsBesideABackupFinishAndTheBackupIsConsistent) {
    ScratchRoot source;
    auto db = source.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    add_table_with_rows(**db);
    ScratchDir parent;
    const std::string destination = parent.at("bk");
    std::thread writer([&] {
        for (std::int64_t i = 9; i <= 60; ++i) commit_rows(**db, i, i);
    });
    auto outcome = back_up(**db, destination);
    writer.join();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(rows_of(**db).size(), 60u);
    open_test::close_or_fail(*db);

    auto restored = open_database_at(destination, {});
    ASSERT_TRUE(restored.has_value()) << restored.error().message();
    const auto rows = rows_of(**restored);
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows.rbegin()->first, static_cast<std::int64_t>(rows.size()));
    EXPECT_EQ((*restored)->core().data_version(), outcome->backup_epoch);
    open_test::close_or_fail(*restored);
}

TEST(Backup, ADamagedCatalogIsRefusedAndNothingIsPublished) {
    ScratchRoot source;
    auto db = source.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    add_table_with_rows(**db);
    const std::string catalog = source.dir().read("CATALOG");
    source.dir().write("CATALOG", catalog.substr(0, catalog.size() / 2));
    ScratchDir parent;

    auto outcome = back_up(**db, parent.at("bk"));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(parent.names().empty());
    open_test::close_or_fail(*db);
}

TEST(Backup, DestinationRules) {
    ScratchRoot source;
    auto db = source.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ScratchDir outside;
    outside.write("keep", "untouched");
    const struct {
        const char* what;
        std::function<std::string(const ScratchDir&)> prepare;  // returns the destination
        ErrorKind kind;
        std::function<std::string(const ScratchDir&)> text;
    } cases[] = {
        {"an empty directory",
         [](const ScratchDir& p) {
             p.mkdirs("bk");
             return p.at("bk");
         },
         ErrorKind::Conflict, [](const ScratchDir& p) { return "backup destination already exists: " + p.at("bk"); }},
        {"a non-empty directory",
         [](const ScratchDir& p) {
             p.write("bk/file", "x");
             return p.at("bk");
         },
         ErrorKind::Conflict, [](const ScratchDir& p) { return "backup destination already exists: " + p.at("bk"); }},
        {"a link to a directory",
         [&](const ScratchDir& p) {
             p.link(outside.path(), "bk");
             return p.at("bk");
         },
         ErrorKind::Conflict, [](const ScratchDir& p) { return "backup destination already exists: " + p.at("bk"); }},
        {"a dangling link",
         [](const ScratchDir& p) {
             p.link(p.at("nowhere"), "bk");
             return p.at("bk");
         },
         ErrorKind::Conflict, [](const ScratchDir& p) { return "backup destination already exists: " + p.at("bk"); }},
        {"inside the source", [&](const ScratchDir&) { return source.path() + "/sub/bk"; },
         ErrorKind::InvalidArgument,
         [](const ScratchDir&) { return std::string("backup destination must not be inside the source database"); }},
        {"the source itself", [&](const ScratchDir&) { return source.path(); }, ErrorKind::Conflict,
         [&](const ScratchDir&) { return "backup destination already exists: " + source.path(); }},
        {"no final name", [](const ScratchDir&) { return std::string("/"); }, ErrorKind::InvalidArgument,
         [](const ScratchDir&) { return std::string("invalid backup destination"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir parent;
        const std::string destination = c.prepare(parent);
        const std::vector<std::string> before = parent.names();
        const std::vector<std::string> source_before = source.dir().names();
        auto outcome = back_up(**db, destination);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().kind(), c.kind);
        EXPECT_EQ(outcome.error().text(), c.text(parent));
        EXPECT_EQ(parent.names(), before);
        EXPECT_EQ(source.dir().names(), source_before);
    }
    EXPECT_EQ(outside.names(), std::vector<std::string>{"keep"});
    open_test::close_or_fail(*db);
}

TEST(Backup, RefusedConsentPublishesNothing) {
    ScratchRoot source;
    auto db = source.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    ScratchDir parent;
    int asked = 0;
    auto outcome = backup_database(**db, parent.at("bk"), new_cancellation_scope(std::nullopt), [&] {
        ++asked;
        return false;
    });
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(parent.names().empty());
    open_test::close_or_fail(*db);
}

// Arms the file-copy fault point so that its `hit`-th arrival runs `then`.
void on_copy_hit(std::uint64_t hit, std::function<void()> then) {
    auto hits = std::make_shared<std::uint64_t>(0);
    fault::testing::arm("backup.copy.file",
                        fault::CallbackAction{std::make_shared<std::function<void(std::string_view)>>(
                            [hits, hit, then = std::move(then)](std::string_view) {
                                if (++*hits == hit) then();
                            })});
}

TEST(Backup, AFailedCopyLeavesNoDirectoryBehind) {
    ScratchRoot source;
    auto db = source.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    add_table_with_rows(**db);
    ScratchDir parent;
    {
        fault::testing::InjectionScope injection;
        // The fourth file copy fails.
        on_copy_hit(3, [] { fault::testing::arm("backup.copy.file", fault::FailAction{}); });
        auto outcome = back_up(**db, parent.at("bk"));
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().kind(), ErrorKind::Io);
        EXPECT_EQ(fault::testing::hits("backup.copy.file"), 1u);
    }
    EXPECT_TRUE(parent.names().empty());
    // The database is unharmed: the next backup succeeds.
    auto again = back_up(**db, parent.at("bk"));
    EXPECT_TRUE(again.has_value()) << again.error().message();
    open_test::close_or_fail(*db);
}

TEST(Backup, ACrashMidCopyLeavesNothingThatOpensAsTheBackup) {
    for (std::uint64_t kill_at : {1u, 4u}) {
        SCOPED_TRACE(kill_at);
        ScratchRoot source;
        {
            auto db = source.create();
            ASSERT_TRUE(db.has_value()) << db.error().message();
            add_table_with_rows(**db);
            open_test::close_or_fail(*db);
        }
        ScratchDir parent;
        const std::string destination = parent.at("bk");
        const pid_t child = fork_without_workers();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto db = open_database_at(source.path(), {});
            if (!db) ::_exit(1);
            fault::testing::enable();
            on_copy_hit(kill_at, [] { ::raise(SIGKILL); });
            (void)back_up(**db, destination);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const std::vector<std::string> left = parent.names();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(left[0].starts_with(".bk.backup-stage-")) << left[0];
        EXPECT_FALSE(parent.has(left[0] + "/" + std::string(kBackupManifestPath)));
        EXPECT_FALSE(open_database_at(destination, {}).has_value());
    }
}

}  // namespace
}  // namespace rerazuder::core
