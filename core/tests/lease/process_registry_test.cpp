#include "core/src/lease/process_registry.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace rerazuder::core {
namespace {

const std::string kAlreadyOpen =
    "database is already open in this process; reuse the existing Database";

RootKey path_key(std::string_view path) { return RootKey{RootPathKey(path)}; }
RootKey identity_key(std::uint64_t device, std::uint64_t inode) {
    return RootKey{platform::fs::FileIdentity{device, inode}};
}

TEST(ProcessRegistry, PathKeysCompareNameByName) {
    EXPECT_EQ(path_key("/srv/db"), path_key("//srv/./db/"));
    EXPECT_NE(path_key("/srv/db"), path_key("/srv/DB"));
    EXPECT_NE(path_key("/srv/db"), path_key("/srv/db2"));
}

TEST(ProcessRegistry, APresentKeyIsRefusedWithTheAlreadyOpenText) {
    OpenDatabaseRegistry registry;
    auto first = registry.reserve(path_key("/srv/db"), "db");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(registry.add(identity_key(1, 2), *first, "/srv/db").has_value());

    auto by_path = registry.reserve(path_key("/srv//db"), "./db");
    ASSERT_FALSE(by_path.has_value());
    EXPECT_EQ(by_path.error().kind(), ErrorKind::DatabaseLocked);
    EXPECT_EQ(by_path.error().path(), "./db");
    EXPECT_EQ(by_path.error().text(), kAlreadyOpen);
    EXPECT_EQ(by_path.error().message(), "database at ./db is locked: " + kAlreadyOpen);

    auto second = registry.reserve(path_key("/srv/renamed"), "/srv/renamed");
    ASSERT_TRUE(second.has_value());
    auto by_identity = registry.add(identity_key(1, 2), *second, "/srv/renamed");
    ASSERT_FALSE(by_identity.has_value());
    EXPECT_EQ(by_identity.error().path(), "/srv/renamed");
    EXPECT_EQ(by_identity.error().text(), kAlreadyOpen);
    // Keys of different kinds never collide.
    EXPECT_TRUE(registry.add(path_key("/1/2"), *second, "/srv/renamed").has_value());
}

TEST(ProcessRegistry, LeaseIdsStartAtOneAndAreNeverReused) {
    OpenDatabaseRegistry registry;
    std::vector<std::uint64_t> ids;
    for (int round = 0; round < 3; ++round) {
        auto id = registry.reserve(path_key("/srv/db"), "/srv/db");
        ASSERT_TRUE(id.has_value());
        ids.push_back(*id);
        const RootKey keys[] = {path_key("/srv/db")};
        registry.remove(keys, *id);
    }
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(ProcessRegistry, TheLastLeaseIdIsIssuedOnceThenTheNamespaceIsExhausted) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    OpenDatabaseRegistry registry(kMax - 1);
    auto last = registry.reserve(path_key("/a"), "/a");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(*last, kMax);
    auto exhausted = registry.reserve(path_key("/b"), "/b");
    ASSERT_FALSE(exhausted.has_value());
    EXPECT_EQ(exhausted.error().kind(), ErrorKind::Full);
    EXPECT_EQ(exhausted.error().text(), "process database-open lease namespace exhausted");
    EXPECT_FALSE(registry.find(path_key("/b")).has_value());
}

TEST(ProcessRegistry, ConfirmMarksEveryKeyOpenOnlyWhileAllStillCarryTheLease) {
    OpenDatabaseRegistry registry;
    auto id = registry.reserve(path_key("/srv/db"), "/srv/db");
    ASSERT_TRUE(id.has_value());
    ASSERT_TRUE(registry.add(identity_key(7, 9), *id, "/srv/db").has_value());
    const std::vector<RootKey> keys = {path_key("/srv/db"), identity_key(7, 9)};
    EXPECT_EQ(registry.find(keys[1])->state, RootState::Reserved);

    ASSERT_TRUE(registry.confirm(keys, *id).has_value());
    for (const RootKey& key : keys) {
        EXPECT_EQ(registry.find(key)->state, RootState::Open);
        EXPECT_EQ(registry.find(key)->lease_id, *id);
    }

    // The identity now belongs to another lease: nothing is confirmed.
    const std::vector<RootKey> identity = {identity_key(7, 9)};
    registry.remove(identity, *id);
    auto other = registry.reserve(path_key("/srv/other"), "/srv/other");
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(registry.add(identity_key(7, 9), *other, "/srv/other").has_value());
    for (const auto& confirming : {keys, std::vector<RootKey>{}}) {
        auto changed = registry.confirm(confirming, *id);
        ASSERT_FALSE(changed.has_value());
        EXPECT_EQ(changed.error().kind(), ErrorKind::Conflict);
        EXPECT_EQ(changed.error().text(), "database-open reservation changed during initialization");
    }
    EXPECT_EQ(registry.find(identity_key(7, 9))->state, RootState::Reserved);
}

TEST(ProcessRegistry, RemovingLeavesEntriesOfOtherLeasesAlone) {
    OpenDatabaseRegistry registry;
    auto first = registry.reserve(path_key("/a"), "/a");
    auto second = registry.reserve(path_key("/b"), "/b");
    ASSERT_TRUE(first.has_value() && second.has_value());
    const std::vector<RootKey> keys = {path_key("/a"), path_key("/b"), path_key("/never")};
    registry.remove(keys, *first);
    EXPECT_FALSE(registry.find(path_key("/a")).has_value());
    EXPECT_EQ(registry.find(path_key("/b"))->lease_id, *second);
}

}  // namespace
}  // namespace rerazuder::core
