// Opens of roots whose files a crash or an outside hand damaged: the damage
// is reported as damage, naming the file, and a refused open leaves the root
// as it found it.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/durable_file/publish.h"
#include "core/src/idempotency/idempotency_ledger.h"
#include "core/src/wal/wal_head.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "core/tests/maintenance/maintenance_fixture.h"
#include "core/tests/open/open_test_support.h"

namespace rerazuder::core {
namespace {

using open_test::close_or_fail;
using open_test::ScratchRoot;

void create_closed(const ScratchRoot& root) {
    auto db = root.create();
    ASSERT_TRUE(db.has_value()) << db.error().message();
    close_or_fail(*db);
}

// The publication temporaries anywhere under the root.
std::vector<std::string> temporaries_under(const ScratchRoot& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
        if (is_publish_temporary_name(entry.path().filename().string())) found.push_back(entry.path().string());
    }
    return found;
}

// A damaged CATALOG is refused as damage naming the file; only a missing
// one is "no catalog found".
TEST(DamagedRoot, DamagedCatalogIsReportedAsDamage) {
    struct Case {
        std::string name;
        std::function<std::string(const std::string&)> damage;
        ErrorKind kind;
    };
    auto flip = [](std::size_t at) {
        return [at](const std::string& good) {
            std::string bad = good;
            bad[at < bad.size() ? at : bad.size() - 1] ^= 0x20;
            return bad;
        };
    };
    auto cut = [](std::size_t keep) { return [keep](const std::string& good) { return good.substr(0, keep); }; };
    const std::vector<Case> cases = {
        {"flipped magic byte", flip(0), ErrorKind::MagicMismatch},
        {"flipped first digest byte", flip(8), ErrorKind::ChecksumMismatch},
        {"flipped last digest byte", flip(39), ErrorKind::ChecksumMismatch},
        {"flipped body byte", flip(45), ErrorKind::ChecksumMismatch},
        {"flipped last byte", flip(SIZE_MAX), ErrorKind::ChecksumMismatch},
        {"emptied", cut(0), ErrorKind::MagicMismatch},
        {"cut inside the magic", cut(5), ErrorKind::MagicMismatch},
        {"cut inside the digest", cut(20), ErrorKind::ChecksumMismatch},
        {"cut to the header", cut(40), ErrorKind::ChecksumMismatch},
        {"cut by one byte", [](const std::string& good) { return good.substr(0, good.size() - 1); },
         ErrorKind::ChecksumMismatch},
        {"garbage", [](const std::string& good) { return std::string(good.size(), 'q'); }, ErrorKind::MagicMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        create_closed(root);
        root.dir().write("CATALOG", c.damage(root.dir().read("CATALOG")));
        auto opened = root.open();
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), c.kind) << opened.error().message();
        const platform::FileDamage* damage = opened.error().damage();
        ASSERT_NE(damage, nullptr) << opened.error().debug();
        EXPECT_EQ(damage->path, root.dir().at("CATALOG"));
        EXPECT_TRUE(root.is_free());
    }

    ScratchRoot missing;
    create_closed(missing);
    std::filesystem::remove(missing.dir().at("CATALOG"));
    auto opened = missing.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(opened.error().message(), "not found: no catalog found at " + quoted_root_path(missing.path()));
}

// The open's walk for temporaries runs beside the reads that may refuse
// the open, and removes what it found only where the sweep always did: an
// open refused by a damaged CATALOG or table file leaves every temporary in
// place, and the next open of the mended root removes them all.
TEST(DamagedRoot, ARefusedOpenLeavesTheTemporariesItsWalkFound) {
    struct Case {
        std::string name;
        // The file to damage, beneath the root, given the table's id.
        std::function<std::string(std::uint64_t)> rel;
    };
    const std::vector<Case> cases = {
        {"damaged catalog", [](std::uint64_t) { return std::string("CATALOG"); }},
        {"damaged manifest", [](std::uint64_t id) { return fmt::format("tables/{}/_mf", id); }},
        {"damaged schema file", [](std::uint64_t id) { return fmt::format("tables/{}/schema.json", id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        maintenance_test::MaintenanceDatabase db;
        const std::uint64_t id = db.add_table("t");
        db.commit_rows("t", 1, 3);
        db.flush("t");
        db.close();
        const ScratchRoot& root = db.root();
        const std::vector<std::string> planted = {
            ".CATALOG.tmp-42-0123456789abcdef",
            fmt::format("tables/{}/._mf.tmp-42-0123456789abcdef", id),
            fmt::format("tables/{}/_runs/.r-9.sr.tmp-42-0123456789abcdef", id),
            "_meta/.generation.tmp-42-0123456789abcdef",
        };
        for (const std::string& rel : planted) root.dir().write(rel, "partial");
        const std::string rel = c.rel(id);
        const std::string good = root.dir().read(rel);
        root.dir().write(rel, std::string(good.size(), 'q'));
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto opened = root.open();
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(temporaries_under(root).size(), planted.size()) << "attempt " << attempt;
            EXPECT_TRUE(root.is_free());
        }
        root.dir().write(rel, good);
        auto opened = root.open();
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        EXPECT_EQ(temporaries_under(root), std::vector<std::string>{});
        close_or_fail(*opened);
    }
}

// A log directory that is gone from a root whose head names a segment is
// damage of that root, named as such.
TEST(DamagedRoot, AMissingLogDirectoryIsNamed) {
    ScratchRoot root;
    create_closed(root);
    std::filesystem::remove_all(root.dir().at("_wal"));
    auto opened = root.open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind(), ErrorKind::CorruptWal) << opened.error().message();
    ASSERT_NE(opened.error().damage(), nullptr) << opened.error().debug();
    EXPECT_EQ(opened.error().damage()->path, root.dir().at("_wal"));
    EXPECT_FALSE(root.dir().has("_wal"));
}

// A run the manifest lists and the table directory lacks is named.
TEST(DamagedRoot, AMissingRunFileIsNamed) {
    maintenance_test::MaintenanceDatabase db;
    const std::uint64_t id = db.add_table("t");
    db.commit_rows("t", 1, 3);
    db.flush("t");
    db.close();
    const std::string runs = fmt::format("tables/{}/_runs", id);
    std::string run;
    for (const std::string& name : db.root().dir().names(runs)) {
        if (name.ends_with(".sr")) run = runs + "/" + name;
    }
    ASSERT_FALSE(run.empty());
    std::filesystem::remove(db.root().dir().at(run));
    auto opened = db.root().open();
    ASSERT_FALSE(opened.has_value());
    ASSERT_NE(opened.error().damage(), nullptr) << opened.error().debug();
    EXPECT_EQ(opened.error().damage()->path, db.root().dir().at(run));
}

// What stands in a flushed table's `_runs` and `_idx` at the next open,
// which lists them once, in its sweep, and reads beneath the handles the
// sweep opened: a run file no manifest names is a leftover the open
// removes; a link or a directory refuses the open, named.
TEST(DamagedRoot, WhatStandsInATablesRunsAndIndexDirectoriesAtTheNextOpen) {
    struct Case {
        std::string what;
        std::string at;  // beneath the table's directory
        std::function<void(const testing::ScratchDir&, const std::string&)> place;
        std::string refusal;  // empty: the open goes ahead
    };
    const auto link = [](const testing::ScratchDir& dir, const std::string& at) {
        dir.write("outside", "target");
        std::filesystem::remove_all(dir.at(at));
        dir.link(dir.at("outside"), at);
    };
    const auto directory = [](const testing::ScratchDir& dir, const std::string& at) {
        std::filesystem::remove_all(dir.at(at));
        dir.mkdirs(at);
    };
    const std::vector<Case> cases = {
        {"leftover run", "_runs/r-9.sr",
         [](const testing::ScratchDir& dir, const std::string& at) { dir.write(at, "left"); }, ""},
        {"link in _runs", "_runs/r-9.sr", link, "refuses reparse point"},
        {"directory in _runs", "_runs/r-9.sr", directory, "refuses non-regular file"},
        {"link as the global index file", "_idx/global.idx", link, "refuses reparse point"},
        {"directory as the global index file", "_idx/global.idx", directory, "refuses non-regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        maintenance_test::MaintenanceDatabase db;
        const std::uint64_t id = db.add_table("t");
        db.commit_rows("t", 1, 3);
        db.flush("t");
        db.close();
        const std::string beside = fmt::format("tables/{}/{}", id, c.at);
        ASSERT_TRUE(db.root().dir().has(fmt::format("tables/{}/_idx", id)));
        c.place(db.root().dir(), beside);
        auto opened = db.root().open();
        if (c.refusal.empty()) {
            ASSERT_TRUE(opened.has_value()) << opened.error().message();
            EXPECT_FALSE(db.root().dir().has(beside));
            close_or_fail(*opened);
            continue;
        }
        ASSERT_FALSE(opened.has_value());
        EXPECT_NE(opened.error().message().find(c.refusal + " " + db.root().dir().at(beside)), std::string::npos)
            << opened.error().message();
    }
}

// A create or an open killed in the middle of one of its publications leaves
// that publication's temporary; the next open sweeps it before it publishes
// anything of its own.
TEST(DamagedRoot, TemporariesOfAKilledPublicationAreSweptByTheNextOpen) {
    std::size_t left_behind = 0;
    for (const bool killed_in_create : {true, false}) {
        for (int publication = 1; publication <= 6; ++publication) {
            const std::string what =
                fmt::format("{} {}", killed_in_create ? "create" : "open",
                            testing::publish_step_case(PublishStep::TemporaryFlushed, publication));
            SCOPED_TRACE(what);
            ScratchRoot root;
            if (!killed_in_create) create_closed(root);
            const bool killed = testing::killed_at_publish_step(PublishStep::TemporaryFlushed, publication, [&] {
                auto db = killed_in_create ? root.create() : root.open();
                if (db) (void)close_database(*db);
            });
            if (!killed) continue;
            left_behind += temporaries_under(root).size();
            auto reopened = root.open();
            if (!reopened && killed_in_create && reopened.error().is(ErrorKind::NotFound)) {
                reopened = root.create();
            }
            ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
            EXPECT_EQ(temporaries_under(root), std::vector<std::string>{});
            close_or_fail(*reopened);
        }
    }
    // The kills did leave temporaries for the opens to find.
    EXPECT_GT(left_behind, 0u);
}

TEST(DamagedRoot, TheSweepReachesEveryDirectoryButFollowsNoLink) {
    testing::ScratchDir dir;
    const std::string temporary = ".schema.json.tmp-42-0123456789abcdef";
    dir.write(temporary, "x");
    dir.write("tables/1/" + temporary, "x");
    dir.write("tables/1/_runs/.r-1.sr.tmp-42-0123456789abcdef", "x");
    dir.write("tables/1/_runs/r-1.sr", "kept");
    testing::ScratchDir outside;
    outside.write(temporary, "not ours");
    dir.link(outside.path(), "tables/2");
    DurableDir root = dir.root();
    auto swept = remove_stale_publish_temporaries_in_tree(root, "");
    ASSERT_TRUE(swept.has_value()) << swept.error().text();
    EXPECT_EQ(*swept, 3u);
    EXPECT_EQ(dir.names("tables/1/_runs"), std::vector<std::string>{"r-1.sr"});
    EXPECT_EQ(outside.names(), std::vector<std::string>{temporary});
}

// The log head's spare is only ever overwritten: a root whose spare is gone
// or of the wrong size has it made again by the open's first head (at its
// first frame); something else under its name refuses that head, naming
// it, and the log writes nothing more. An open that only reads never looks.
TEST(DamagedRoot, TheLogHeadSpareIsRemadeOrNamed) {
    const std::string spare = "_meta/.wal-head-v1.spare";
    struct Case {
        std::string name;
        std::function<void(const ScratchRoot&)> damage;
        bool remade;
    };
    const std::vector<Case> cases = {
        {"missing", [&](const ScratchRoot& root) { std::filesystem::remove(root.dir().at(spare)); }, true},
        {"short", [&](const ScratchRoot& root) { std::filesystem::resize_file(root.dir().at(spare), 10); }, true},
        {"long", [&](const ScratchRoot& root) { std::filesystem::resize_file(root.dir().at(spare), 1000); }, true},
        {"a directory",
         [&](const ScratchRoot& root) {
             std::filesystem::remove(root.dir().at(spare));
             root.dir().mkdirs(spare);
         },
         false},
        {"a link",
         [&](const ScratchRoot& root) {
             std::filesystem::remove(root.dir().at(spare));
             root.dir().link(root.dir().at("CATALOG"), spare);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        create_closed(root);
        ASSERT_TRUE(root.dir().has(spare));
        c.damage(root);
        auto opened = root.open();
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        std::shared_ptr<Database> database = std::move(*opened);
        WalLock& log = *database->core().log();
        Result<void> published;
        {
            // The head the open's first frame publishes.
            std::lock_guard appending(log.mutex);
            published = log.wal.advance_generation(log.wal.generation());
        }
        if (c.remade) {
            ASSERT_TRUE(published.has_value()) << published.error().message();
            close_or_fail(database);
            EXPECT_EQ(std::filesystem::file_size(root.dir().at(spare)), kWalHeadSize);
            auto again = root.open();
            ASSERT_TRUE(again.has_value()) << again.error().message();
            close_or_fail(*again);
            continue;
        }
        ASSERT_FALSE(published.has_value());
        const platform::FileDamage* damage = published.error().damage();
        ASSERT_NE(damage, nullptr) << published.error().debug();
        EXPECT_EQ(damage->path, root.dir().at(spare));
        {
            std::lock_guard appending(log.mutex);
            EXPECT_FALSE(log.wal.write_frame(0, Op{Op::CommitTimestamp{1}}).has_value());
        }
        database.reset();
        EXPECT_TRUE(root.is_free());
    }
}

// Everything of the root an open writes: the log's segments and head, the
// open generation, the catalog.
std::map<std::string, std::string> written_by_an_open(const ScratchRoot& root) {
    std::map<std::string, std::string> files;
    for (const std::string& name : root.dir().names("_wal")) files["_wal/" + name] = root.dir().read("_wal/" + name);
    for (const std::string rel : {"_meta/wal-head-v1", "_meta/generation", "CATALOG"}) {
        files[rel] = root.dir().read(rel);
    }
    return files;
}

// An open that is going to refuse reads and checks what it can refuse
// before it writes: a refused attempt, however often repeated, leaves no new
// segment, head or generation behind.
TEST(DamagedRoot, ARefusedOpenWritesNothing) {
    struct Case {
        std::string name;
        std::string rel;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"damaged idempotency ledger", kIdempotencyLedgerFile, "not a ledger"},
        {"replication identity of the wrong size", "_meta/replication_id", "short"},
        {"replication identity of zeros", "_meta/replication_id", std::string(32, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchRoot root;
        create_closed(root);
        root.dir().write(c.rel, c.bytes);
        const auto before = written_by_an_open(root);
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto opened = root.open();
            ASSERT_FALSE(opened.has_value());
            ASSERT_NE(opened.error().damage(), nullptr) << opened.error().debug();
            EXPECT_EQ(opened.error().damage()->path, root.dir().at(c.rel));
            EXPECT_EQ(written_by_an_open(root), before) << "attempt " << attempt;
            EXPECT_TRUE(root.is_free());
        }
    }
}

// A table whose files are damaged is refused before the open writes: the
// table's manifest, schema file, runs and own log are read and checked
// before a new segment, head or generation is published.
TEST(DamagedRoot, ARefusedOpenOfADamagedTableWritesNothing) {
    struct Case {
        std::string name;
        // The file of the table's directory to damage, by how its name ends.
        std::string ends_with;
        std::function<std::string(const std::string&)> damage;
    };
    const auto garbage = [](const std::string& good) { return std::string(good.size(), 'q'); };
    const auto flip_middle = [](const std::string& good) {
        std::string bad = good;
        bad[bad.size() / 2] ^= 0x20;
        return bad;
    };
    const std::vector<Case> cases = {
        {"garbage manifest", "/_mf", garbage},
        {"garbage schema file", "schema.json", garbage},
        {"garbage run", ".sr", garbage},
        {"run with a flipped byte", ".sr", flip_middle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        maintenance_test::MaintenanceDatabase db;
        const std::uint64_t id = db.add_table("t");
        db.commit_rows("t", 1, 3);
        db.flush("t");
        db.commit_rows("t", 4, 5);
        db.close();
        const ScratchRoot& root = db.root();
        std::string target;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.dir().at(fmt::format("tables/{}", id)))) {
            if (entry.is_regular_file() && entry.path().string().ends_with(c.ends_with)) {
                target = entry.path().string();
            }
        }
        ASSERT_FALSE(target.empty());
        const std::string rel = std::filesystem::relative(target, root.path()).string();
        root.dir().write(rel, c.damage(root.dir().read(rel)));
        const auto before = written_by_an_open(root);
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto opened = root.open();
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(written_by_an_open(root), before) << "attempt " << attempt << ": " << opened.error().message();
            EXPECT_TRUE(root.is_free());
        }
    }
}

// A mode the root's marker disagrees with is refused before the open
// publishes anything.
TEST(DamagedRoot, AStorageModeConflictWritesNothing) {
    ScratchRoot root;
    create_closed(root);
    const auto before = written_by_an_open(root);
    const std::string marker = root.dir().read("_meta/storage-mode");
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto opened = open_database(root.path(), nullptr, root.lease(), kDefaultMemoryBudget, kDefaultSpillBudget,
                                    ServerOwnedStandaloneMode{});
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), ErrorKind::InvalidArgument) << opened.error().debug();
        EXPECT_NE(opened.error().message().find("storage-mode conflict"), std::string::npos)
            << opened.error().message();
        EXPECT_EQ(written_by_an_open(root), before) << "attempt " << attempt;
        EXPECT_EQ(root.dir().read("_meta/storage-mode"), marker);
        EXPECT_TRUE(root.is_free());
    }
    // The root still opens in the mode it was made in.
    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    close_or_fail(*reopened);
}

}  // namespace
}  // namespace rerazuder::core
