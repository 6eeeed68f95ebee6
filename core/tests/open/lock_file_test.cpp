/*
 * Two handles opened on the same file within one process compete for its exclusive lock, so the
 * lock tells handles apart and not just processes.
 */
#include "core/src/open/lock_file.h"

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"
#include "platform/src/fs/open.h"

namespace rerazuder::core {
namespace {

TEST(LockFile, SecondHandleIsRefusedUntilUnlocked) {
    testing::ScratchDir dir;
    dir.write(".lock", "");
    auto a = platform::fs::open_file(dir.at(".lock"), platform::fs::FileOpen::ReadWrite);
    auto b = platform::fs::open_file(dir.at(".lock"), platform::fs::FileOpen::ReadWrite);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    ASSERT_TRUE(try_lock_exclusive(a->get()).has_value());
    EXPECT_FALSE(try_lock_exclusive(b->get()).has_value());
    // `a` stays open here, so it is the unlock that lets `b` in.
    ASSERT_TRUE(unlock_file(a->get()).has_value());
    EXPECT_TRUE(try_lock_exclusive(b->get()).has_value());
}

}  // namespace
}  // namespace rerazuder::core
