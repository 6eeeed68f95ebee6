/*
 * Covers the creation of new files under a DurableDir: from bytes, by copying a descriptor to its
 * end, or as an empty file for the caller to fill. In each case the name must be free beforehand.
 * The tests read the results back through the scratch directory and look for side effects, such as
 * a link target changed or a partial file left behind.
 */
#include "core/src/durable_file/writing.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;
using testing::bytes_of;
using testing::ScratchDir;

TEST(NewDurableFileTest, WritesOnceAndNeverOpensAnExistingName) {
    ScratchDir dir;
    dir.write("outside/victim", "untouched");
    dir.mkdirs("db/_meta");
    dir.link(dir.at("outside/victim"), "db/_meta/link");
    dir.link(dir.at("outside/none"), "db/_meta/dangling");
    // The root is db and not the scratch directory, so both link targets lie outside it.
    auto root = open_durable_root(dir.at("db"));
    ASSERT_TRUE(root.has_value());

    ASSERT_TRUE(write_new_durable_file(*root, "_meta/backup.json", bytes_of("{}")).has_value());
    EXPECT_EQ(dir.read("db/_meta/backup.json"), "{}");

    // An existing file, a link and a dangling link all count as taken names;
    // none of them is opened or written through.
    for (const char* rel : {"_meta/backup.json", "_meta/link", "_meta/dangling"}) {
        auto again = write_new_durable_file(*root, rel, bytes_of("other"));
        ASSERT_FALSE(again.has_value()) << rel;
        EXPECT_EQ(again.error().kind(), IoErrorKind::AlreadyExists) << rel;
    }
    EXPECT_EQ(dir.read("db/_meta/backup.json"), "{}");
    EXPECT_EQ(dir.read("outside/victim"), "untouched");
    // Opening the dangling link with plain creation would have made this file.
    EXPECT_FALSE(dir.has("outside/none"));
}

TEST(NewDurableFileTest, CopiesAReaderToItsEnd) {
    ScratchDir dir;
    const std::string content(200000, 'c');
    dir.write("source", content);
    DurableDir root = dir.root();
    root.sync = false;

    // The test opens the descriptor and closes it itself after the copy.
    int reader = ::open(dir.at("source").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    auto copied = copy_into_durable_file(root, "copy", reader);
    ::close(reader);
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(dir.read("copy"), content);
}

TEST(NewDurableFileTest, FailedFillRemovesThePartialFile) {
    ScratchDir dir;
    DurableDir root = dir.root();
    // A descriptor open for writing only cannot be read from.
    int unreadable = ::open(dir.at("sink").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(unreadable, 0);
    auto copied = copy_into_durable_file(root, "copy", unreadable);
    ::close(unreadable);
    ASSERT_FALSE(copied.has_value());
    // The name is taken before the first read fails, so the copy has to remove it again on the way
    // out.
    EXPECT_FALSE(dir.has("copy"));
}

TEST(NewDurableFileTest, CreateReturnsAWritableEmptyFile) {
    ScratchDir dir;
    DurableDir root = dir.root();
    auto file = create_durable_file(root, "segment");
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(::write(file->get(), "abc", 3), 3);
    // Releases the descriptor before the file is read back by name.
    file->reset();
    EXPECT_EQ(dir.read("segment"), "abc");
    EXPECT_EQ(create_durable_file(root, "segment").error().kind(), IoErrorKind::AlreadyExists);
}

}  // namespace
}  // namespace rerazuder::core
