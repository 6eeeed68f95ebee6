#include "core/src/durable_file/staged_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "core/src/durable_file/publish.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;
using platform::fs::RenameMode;
using testing::bytes_of;
using testing::ScratchDir;

DurableResult<void> write_and_flush(StagedFile& staged, const std::string& content) {
    auto written = platform::fs::write_all(staged.fd(), bytes_of(content));
    if (!written) return written;
    return staged.flush();
}

TEST(StagedFileTest, PublishesUnderTheTargetOnlyAfterTheRename) {
    ScratchDir dir;
    dir.write("_runs/old", "old");
    DurableDir root = dir.root();

    auto staged = StagedFile::create(root, "_runs/new");
    ASSERT_TRUE(staged.has_value()) << staged.error().text();
    EXPECT_EQ(staged->target_path(), dir.at("_runs/new"));
    ASSERT_TRUE(write_and_flush(*staged, "content").has_value());
    EXPECT_FALSE(dir.has("_runs/new"));
    ASSERT_EQ(dir.names("_runs").size(), 2u);
    EXPECT_TRUE(is_publish_temporary_name(dir.names("_runs")[0])) << dir.names("_runs")[0];

    bool renamed = false;
    ASSERT_TRUE(staged->publish(RenameMode::NoReplace, [&] { renamed = true; }).has_value());
    EXPECT_TRUE(renamed);
    EXPECT_EQ(dir.names("_runs"), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(dir.read("_runs/new"), "content");
}

TEST(StagedFileTest, TheDescriptorReadsWhatWasWritten) {
    // The run assembler maps the temporary, which needs it open for both.
    ScratchDir dir;
    auto staged = StagedFile::create(dir.root(), "run");
    ASSERT_TRUE(staged.has_value()) << staged.error().text();
    ASSERT_TRUE(platform::fs::write_all(staged->fd(), bytes_of("abc")).has_value());
    char back[3] = {};
    ASSERT_EQ(::pread(staged->fd(), back, 3, 0), 3);
    EXPECT_EQ(std::string(back, 3), "abc");
}

TEST(StagedFileTest, AnUnpublishedOrRefusedTemporaryIsRemoved) {
    ScratchDir dir;
    dir.write("taken", "earlier");
    dir.write("blocked/inside", "x");
    DurableDir root = dir.root();
    struct Case {
        const char* what;
        std::string target;
        bool flush;
        std::optional<RenameMode> publish;  // none: dropped unpublished
        std::optional<IoErrorKind> kind;
    };
    const std::vector<Case> cases = {
        {"dropped before its flush", "new", false, std::nullopt, std::nullopt},
        {"dropped after its flush", "new", true, std::nullopt, std::nullopt},
        {"a taken name without replacing", "taken", true, RenameMode::NoReplace, IoErrorKind::AlreadyExists},
        {"a directory in the way", "blocked", true, RenameMode::Replace, std::nullopt},
    };
    for (const Case& c : cases) {
        {
            auto staged = StagedFile::create(root, c.target);
            ASSERT_TRUE(staged.has_value()) << c.what;
            if (c.flush) {
                ASSERT_TRUE(write_and_flush(*staged, "new content").has_value()) << c.what;
            }
            if (c.publish) {
                bool renamed = false;
                auto published = staged->publish(*c.publish, [&] { renamed = true; });
                ASSERT_FALSE(published.has_value()) << c.what;
                if (c.kind) {
                    EXPECT_EQ(published.error().kind(), *c.kind) << c.what;
                }
                EXPECT_FALSE(renamed) << c.what;
            }
        }
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"blocked", "taken"})) << c.what;
        EXPECT_EQ(dir.read("taken"), "earlier") << c.what;
    }
}

TEST(StagedFileTest, NamedTemporaryReplacesALeftoverFileOnly) {
    ScratchDir dir;
    dir.write("entry.tmp", "half-written garbage from a crash");
    DurableDir root = dir.root();
    {
        auto staged = StagedFile::create_named(root, "entry", "entry.tmp");
        ASSERT_TRUE(staged.has_value()) << staged.error().text();
        EXPECT_EQ(staged->temporary_path(), dir.at("entry.tmp"));
        ASSERT_TRUE(write_and_flush(*staged, "fresh").has_value());
        ASSERT_TRUE(staged->publish(RenameMode::Replace).has_value());
    }
    EXPECT_EQ(dir.names(), std::vector<std::string>{"entry"});
    EXPECT_EQ(dir.read("entry"), "fresh");

    // What is not a leftover file is never removed to make room.
    dir.write("other.tmp/inside", "kept");
    dir.link(dir.at("entry"), "link.tmp");
    for (const char* temporary : {"other.tmp", "link.tmp"}) {
        auto staged = StagedFile::create_named(root, "entry", temporary);
        ASSERT_FALSE(staged.has_value()) << temporary;
        EXPECT_EQ(staged.error().kind(), IoErrorKind::AlreadyExists) << temporary;
    }
    EXPECT_EQ(dir.read("other.tmp/inside"), "kept");
    EXPECT_TRUE(dir.is_link("link.tmp"));
    EXPECT_EQ(dir.read("entry"), "fresh");
}


// The file behind a name, as the file system identifies it.
ino_t inode_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

TEST(StagedFileTest, ASpareIsExchangedWithTheTargetAndReusedInPlace) {
    ScratchDir dir;
    DurableDir root = dir.root();
    const auto publish = [&](const std::string& content) {
        auto staged = StagedFile::open_spare(root, "entry", ".entry.spare", 6);
        ASSERT_TRUE(staged.has_value()) << staged.error().text();
        ASSERT_TRUE(write_and_flush(*staged, content).has_value());
        ASSERT_TRUE(staged->publish(RenameMode::Exchange).has_value());
    };
    // No target yet: the spare becomes it.
    publish("head-1");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"entry"});
    EXPECT_EQ(dir.read("entry"), "head-1");
    publish("head-2");
    EXPECT_EQ(dir.read("entry"), "head-2");
    EXPECT_EQ(dir.read(".entry.spare"), "head-1");
    // The old target is overwritten in place and becomes the target again.
    const ino_t spare = inode_of(dir.at(".entry.spare"));
    publish("head-3");
    EXPECT_EQ(dir.read("entry"), "head-3");
    EXPECT_EQ(inode_of(dir.at("entry")), spare);
    EXPECT_EQ(dir.read(".entry.spare"), "head-2");

    // A spare of another size is replaced by a new file.
    dir.write(".entry.spare", "of another size");
    publish("head-4");
    EXPECT_EQ(dir.read("entry"), "head-4");
    EXPECT_EQ(dir.read(".entry.spare"), "head-3");

    // A spare that is never published stays as it was written.
    {
        auto staged = StagedFile::open_spare(root, "entry", ".entry.spare", 6);
        ASSERT_TRUE(staged.has_value()) << staged.error().text();
        ASSERT_TRUE(write_and_flush(*staged, "head-5").has_value());
    }
    EXPECT_EQ(dir.read("entry"), "head-4");
    EXPECT_EQ(dir.read(".entry.spare"), "head-5");
}

TEST(StagedFileTest, ALinkAtTheSpareNameIsNeitherFollowedNorRemoved) {
    ScratchDir dir;
    dir.write("entry", "target");
    dir.write("elsewhere", "kept!!");
    dir.link(dir.at("elsewhere"), ".entry.spare");
    DurableDir root = dir.root();
    auto staged = StagedFile::open_spare(root, "entry", ".entry.spare", 6);
    ASSERT_FALSE(staged.has_value());
    EXPECT_EQ(staged.error().kind(), IoErrorKind::AlreadyExists);
    EXPECT_TRUE(dir.is_link(".entry.spare"));
    EXPECT_EQ(dir.read("elsewhere"), "kept!!");
    EXPECT_EQ(dir.read("entry"), "target");
}

}  // namespace
}  // namespace rerazuder::core
