#include "core/src/lease/open_lease.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/lease/database_lock_files.h"
#include "core/src/lease/lock_file.h"
#include "core/src/sorted_run/parallel_workers.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

using platform::fs::FileOpen;
using platform::fs::UniqueFd;

const std::string kAlreadyOpen =
    "database is already open in this process; reuse the existing Database";

std::string contention_text() { return platform::IoError::from_errno(EAGAIN).text(); }

DurableDir open_root(const std::string& path) {
    auto root = open_durable_root(path);
    if (!root) ADD_FAILURE() << root.error().text();
    return root ? std::move(*root) : DurableDir{};
}

// A handle on `path` holding its lock, or nothing when it cannot be taken.
std::optional<UniqueFd> take_lock(const std::string& path) {
    auto fd = platform::fs::open_file(path, FileOpen::ReadWrite);
    if (!fd || !try_lock_exclusive(fd->get())) return std::nullopt;
    return std::move(*fd);
}

bool lock_is_free(const std::string& path) { return take_lock(path).has_value(); }

// Nothing of an open of the existing `root` is left: no registry entry under
// its path or identity, both lock files free.
void expect_released(const std::string& root, const RootKey& identity) {
    auto& registry = process_open_registry();
    EXPECT_FALSE(registry.find(RootKey{RootPathKey(root)}).has_value());
    EXPECT_FALSE(registry.find(identity).has_value());
    const std::string lock_directory = std::filesystem::path(root).parent_path().string();
    EXPECT_TRUE(lock_is_free(lock_directory + "/" + sibling_lock_file_name(root)));
    const std::string meta_lock = root + "/_meta/.lock";
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(meta_lock))) {
        EXPECT_TRUE(lock_is_free(meta_lock));
    }
}

// Runs `attempt` in a forked child; its return value is the exit code. The
// child ends with _exit, so nothing of the parent (the scratch directory, the
// lease it inherited) is torn down there.
int exit_code_in_child(const std::function<int()>& attempt) {
    pid_t child = fork_without_workers();
    if (child == 0) ::_exit(attempt());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A database root with its metadata directory.
class OpenLeaseTest : public ::testing::Test {
protected:
    void SetUp() override { dir.mkdirs("db/_meta"); }

    std::string db() const { return dir.at("db"); }
    std::string sibling_lock() const { return dir.at(sibling_lock_file_name(db())); }
    std::string meta_lock() const { return dir.at("db/_meta/.lock"); }

    // The open of the root, or nothing (and a test failure).
    std::optional<RegisteredRoot> open_db() {
        auto registered = open_registered(open_root(db()), 0);
        if (!registered) {
            ADD_FAILURE() << registered.error().message();
            return std::nullopt;
        }
        return std::move(*registered);
    }

    RootKey db_identity() { return RootKey{*open_root(db()).identity()}; }

    testing::ScratchDir dir;
};

TEST_F(OpenLeaseTest, AnOpenHoldsBothKeysThePinnedRootAndBothLocksUntilItIsDropped) {
    std::optional<RegisteredRoot> opened = open_db();
    ASSERT_TRUE(opened.has_value());
    const OpenLease& lease = opened->lease;
    EXPECT_EQ(opened->root_path, db());
    EXPECT_EQ(lease.root_path(), db());
    ASSERT_NE(lease.root(), nullptr);
    EXPECT_EQ(lease.root()->path, db());
    EXPECT_TRUE(lease.holds_meta_lock());
    EXPECT_EQ(lease.owner_pid(), ::getpid());
    EXPECT_EQ(lease.keys(), (std::vector<RootKey>{RootKey{RootPathKey(db())}, db_identity()}));
    for (const RootKey& key : lease.keys()) {
        EXPECT_EQ(process_open_registry().find(key)->lease_id, lease.lease_id());
        EXPECT_EQ(process_open_registry().find(key)->state, RootState::Reserved);
    }
    EXPECT_FALSE(lock_is_free(sibling_lock()));
    EXPECT_FALSE(lock_is_free(meta_lock()));

    ASSERT_TRUE(confirm_open_lease(opened->lease).has_value());
    for (const RootKey& key : lease.keys()) {
        EXPECT_EQ(process_open_registry().find(key)->state, RootState::Open);
    }

    const RootKey identity = db_identity();
    opened.reset();
    expect_released(db(), identity);
    // The lock files stay for the next open.
    EXPECT_TRUE(std::filesystem::exists(sibling_lock()));
    EXPECT_TRUE(std::filesystem::exists(meta_lock()));
}

TEST_F(OpenLeaseTest, ASecondOpenInTheProcessIsRefusedUnderEverySpellingUntilTheFirstIsReleased) {
    std::optional<RegisteredRoot> first = open_db();
    ASSERT_TRUE(first.has_value());
    dir.link(dir.path(), "alias");
    const std::string relative =
        std::filesystem::relative(db(), std::filesystem::current_path()).string();
    for (const std::string& spelling :
         {db(), db() + "/", dir.at("db/../db"), dir.at("alias/db"), relative}) {
        SCOPED_TRACE(spelling);
        auto second = acquire_open_lease(spelling, 0);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().kind(), ErrorKind::DatabaseLocked);
        EXPECT_EQ(second.error().path(), spelling);
        EXPECT_EQ(second.error().message(), fmt::format("database at {} is locked: {}", spelling, kAlreadyOpen));
    }
    auto through_link = open_registered(open_root(dir.at("alias/db")), 0);
    ASSERT_FALSE(through_link.has_value());
    EXPECT_EQ(through_link.error().text(), kAlreadyOpen);

    const std::uint64_t first_id = first->lease.lease_id();
    first.reset();
    std::optional<RegisteredRoot> again = open_db();
    ASSERT_TRUE(again.has_value());
    EXPECT_GT(again->lease.lease_id(), first_id);
}

TEST_F(OpenLeaseTest, TheSameDirectoryUnderAnotherPathIsRefusedByItsIdentity) {
    std::optional<RegisteredRoot> first = open_db();
    ASSERT_TRUE(first.has_value());
    std::filesystem::rename(db(), dir.at("moved"));

    auto second = open_registered(open_root(dir.at("moved")), 0);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind(), ErrorKind::DatabaseLocked);
    EXPECT_EQ(second.error().path(), dir.at("moved"));
    EXPECT_EQ(second.error().text(), kAlreadyOpen);
    // The failed open took nothing; the metadata lock moved with the first
    // open's directory and is still its own.
    EXPECT_FALSE(process_open_registry().find(RootKey{RootPathKey(dir.at("moved"))}).has_value());
    EXPECT_TRUE(lock_is_free(dir.at(sibling_lock_file_name(dir.at("moved")))));
    EXPECT_FALSE(lock_is_free(dir.at("moved/_meta/.lock")));
    EXPECT_EQ(process_open_registry().find(RootKey{*open_root(dir.at("moved")).identity()})->lease_id,
              first->lease.lease_id());
}

TEST_F(OpenLeaseTest, AnotherProcessIsKeptOutByTheLockFilesUntilTheLeaseIsReleased) {
    std::optional<RegisteredRoot> opened = open_db();
    ASSERT_TRUE(opened.has_value());
    const std::string root = db();
    struct Refusal {
        std::uint32_t timeout_ms;
        std::string text;
    };
    for (const Refusal& refusal :
         {Refusal{0, contention_text()}, Refusal{20, "could not acquire database lock within 20ms"}}) {
        SCOPED_TRACE(refusal.timeout_ms);
        EXPECT_EQ(exit_code_in_child([&] {
                      auto lease = acquire_open_lease(root, refusal.timeout_ms);
                      if (lease) return 1;
                      if (!lease.error().is(ErrorKind::DatabaseLocked) || lease.error().path() != root) return 2;
                      return lease.error().text() == refusal.text ? 0 : 3;
                  }),
                  0);
    }

    // A child letting go of the lease it inherited leaves the parent's locks
    // and registry entries alone.
    EXPECT_EQ(exit_code_in_child([&] {
                  opened.reset();
                  return 0;
              }),
              0);
    EXPECT_FALSE(lock_is_free(sibling_lock()));
    EXPECT_FALSE(lock_is_free(meta_lock()));
    EXPECT_TRUE(process_open_registry().find(RootKey{RootPathKey(root)}).has_value());

    opened.reset();
    EXPECT_EQ(exit_code_in_child([&] {
                  auto registered = open_registered(open_root(root), 0);
                  if (!registered) return 1;
                  return confirm_open_lease(registered->lease) ? 0 : 2;
              }),
              0);
}

TEST_F(OpenLeaseTest, AFailureHalfWayThroughTheOpenReleasesEverything) {
    struct Case {
        std::string name;
        // Lays out the obstacle; what it returns is held until the open failed.
        std::function<std::optional<UniqueFd>(const testing::ScratchDir&)> obstruct;
        ErrorKind kind;
        std::function<std::string(const testing::ScratchDir&)> text;
    };
    const auto db_of = [](const testing::ScratchDir& d) { return d.at("db"); };
    const std::vector<Case> cases = {
        {"sibling lock held elsewhere",
         [&](const testing::ScratchDir& d) {
             d.write(sibling_lock_file_name(db_of(d)), "");
             return take_lock(d.at(sibling_lock_file_name(db_of(d))));
         },
         ErrorKind::DatabaseLocked, [](const testing::ScratchDir&) { return contention_text(); }},
        {"metadata directory missing",
         [](const testing::ScratchDir& d) {
             std::filesystem::remove(d.at("db/_meta"));
             return std::optional<UniqueFd>();
         },
         ErrorKind::NotFound,
         [&](const testing::ScratchDir& d) { return fmt::format("no database metadata found at \"{}\"", db_of(d)); }},
        {"metadata directory is a link",
         [](const testing::ScratchDir& d) {
             std::filesystem::rename(d.at("db/_meta"), d.at("elsewhere"));
             d.link(d.at("elsewhere"), "db/_meta");
             return std::optional<UniqueFd>();
         },
         ErrorKind::NotFound,
         [&](const testing::ScratchDir& d) { return fmt::format("no database metadata found at \"{}\"", db_of(d)); }},
        {"metadata lock held elsewhere",
         [](const testing::ScratchDir& d) {
             d.write("db/_meta/.lock", "");
             return take_lock(d.at("db/_meta/.lock"));
         },
         ErrorKind::DatabaseLocked, [](const testing::ScratchDir&) { return contention_text(); }},
        {"metadata lock is a directory",
         [](const testing::ScratchDir& d) {
             d.mkdirs("db/_meta/.lock");
             return std::optional<UniqueFd>();
         },
         ErrorKind::Io,
         [](const testing::ScratchDir& d) {
             return "invalid argument: refuses non-regular file " + d.at("db/_meta/.lock");
         }},
        {"metadata lock is a link",
         [](const testing::ScratchDir& d) {
             d.write("target", "");
             d.link(d.at("target"), "db/_meta/.lock");
             return std::optional<UniqueFd>();
         },
         ErrorKind::Io,
         [](const testing::ScratchDir& d) {
             return "invalid argument: refuses reparse point " + d.at("db/_meta/.lock");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir d;
        d.mkdirs("db/_meta");
        const RootKey identity{*open_root(db_of(d)).identity()};
        {
            std::optional<UniqueFd> obstacle = c.obstruct(d);
            auto opened = open_registered(open_root(db_of(d)), 0);
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().kind(), c.kind);
            const std::string text = opened.error().is(ErrorKind::Io) ? opened.error().io_error()->text()
                                                                       : opened.error().text();
            EXPECT_EQ(text, c.text(d));
            if (opened.error().is(ErrorKind::DatabaseLocked)) {
                EXPECT_EQ(opened.error().path(), db_of(d));
            }
        }
        expect_released(db_of(d), identity);
    }
}

TEST_F(OpenLeaseTest, ConfirmationFailsOnceTheEntriesAreReleased) {
    std::optional<RegisteredRoot> first = open_db();
    ASSERT_TRUE(first.has_value());
    release_open_lease(first->lease);
    expect_released(db(), db_identity());

    auto changed = confirm_open_lease(first->lease);
    ASSERT_FALSE(changed.has_value());
    EXPECT_EQ(changed.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(changed.error().text(), "database-open reservation changed during initialization");

    // Another open of the root took the keys; the stale lease still cannot
    // confirm, and letting it go does not disturb the new one.
    std::optional<RegisteredRoot> second = open_db();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(confirm_open_lease(first->lease).has_value());
    first.reset();
    EXPECT_TRUE(confirm_open_lease(second->lease).has_value());
    EXPECT_FALSE(lock_is_free(sibling_lock()));
    EXPECT_FALSE(lock_is_free(meta_lock()));
}

TEST_F(OpenLeaseTest, TheCreatePathLocksAMissingRootInItsNearestExistingAncestor) {
    const std::string root = dir.at("new/db");
    auto lease = acquire_open_lease(root, 0);
    ASSERT_TRUE(lease.has_value()) << lease.error().message();
    EXPECT_EQ(lease->root_path(), root);
    EXPECT_FALSE(lock_is_free(dir.at(sibling_lock_file_name(root))));

    auto unpinned = lock_meta_file(*lease, root, 0);
    ASSERT_FALSE(unpinned.has_value());
    EXPECT_EQ(unpinned.error().kind(), ErrorKind::Other);
    EXPECT_EQ(unpinned.error().text(), "database root descriptor was not pinned");

    dir.mkdirs("new/db/_meta");
    DurableDir created = open_root(root);
    ASSERT_TRUE(register_root_identity(*lease, created).has_value());
    ASSERT_TRUE(register_root_identity(*lease, created).has_value());
    EXPECT_EQ(lease->keys().size(), 2u);
    lease->pin_root(std::make_shared<const DurableDir>(std::move(created)));
    ASSERT_TRUE(lock_meta_file(*lease, root, 0).has_value());
    EXPECT_FALSE(lock_is_free(dir.at("new/db/_meta/.lock")));
    ASSERT_TRUE(confirm_open_lease(*lease).has_value());

    auto again = acquire_open_lease(root, 0);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), kAlreadyOpen);
}

TEST_F(OpenLeaseTest, OfThreadsRacingToOpenOneRootExactlyOneWins) {
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::optional<Result<OpenLease>>> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            outcomes[i].emplace(acquire_open_lease(db(), 0));
        });
    }
    for (std::thread& t : threads) t.join();
    int winners = 0;
    for (const auto& outcome : outcomes) {
        if (outcome->has_value()) {
            ++winners;
        } else {
            EXPECT_EQ(outcome->error().text(), kAlreadyOpen);
        }
    }
    EXPECT_EQ(winners, 1);
}

}  // namespace
}  // namespace rerazuder::core
