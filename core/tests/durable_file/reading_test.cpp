#include "core/src/durable_file/reading.h"

#include <unistd.h>

#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/durable_file/directories.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "platform/include/files.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;
using testing::ScratchDir;

std::string read_all(int fd) {
    auto bytes = platform::fs::read_to_end(fd);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<error>";
}

class DurableReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.write("file", "content");
        dir_.mkdirs("sub/inner");
        dir_.mkdirs("outside");
        dir_.write("outside/secret", "secret");
        dir_.link(dir_.at("outside"), "dirlink");
        dir_.link(dir_.at("outside/secret"), "filelink");
        ASSERT_EQ(::mkfifo(dir_.at("fifo").c_str(), 0600), 0);
        root_ = dir_.root();
    }

    ScratchDir dir_;
    DurableDir root_;
};

TEST_F(DurableReadingTest, ExistenceProbe) {
    EXPECT_EQ(durable_path_exists(root_, "file").value(), true);
    EXPECT_EQ(durable_path_exists(root_, "sub/inner").value(), true);
    // A missing file, and a file whose directory is missing, do not exist.
    for (const char* rel : {"missing", "missing/file", "sub/missing/deeper/file"}) {
        auto exists = durable_path_exists(root_, rel);
        ASSERT_TRUE(exists.has_value()) << rel << ": " << exists.error().text();
        EXPECT_FALSE(*exists) << rel;
    }

    struct Case {
        std::string rel;
        std::string refused;
    };
    for (const Case& c : std::vector<Case>{{"filelink", "filelink"},
                                           {"dirlink", "dirlink"},
                                           {"dirlink/secret", "dirlink"},
                                           {"file/x", "file"}}) {
        auto exists = durable_path_exists(root_, c.rel);
        ASSERT_FALSE(exists.has_value()) << c.rel;
        EXPECT_EQ(exists.error().kind(), IoErrorKind::InvalidInput) << c.rel;
        EXPECT_NE(exists.error().text().find(dir_.at(c.refused)), std::string::npos)
            << exists.error().text();
    }
}

TEST_F(DurableReadingTest, OpensOnlyRegularFiles) {
    auto file = open_durable_file_for_read(root_, "file");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(read_all(file->get()), "content");

    struct Case {
        std::string rel;
        std::string message;
    };
    const std::vector<Case> refused = {
        {"filelink", "invalid argument: refuses reparse point " + dir_.at("filelink")},
        {"dirlink/secret", "invalid argument: refuses reparse point " + dir_.at("dirlink")},
        {"sub", "invalid argument: refuses non-regular file " + dir_.at("sub")},
        {"fifo", "invalid argument: refuses non-regular file " + dir_.at("fifo")},
    };
    for (const Case& c : refused) {
        for (bool rw : {false, true}) {
            auto opened = rw ? open_durable_file_rw(root_, c.rel) : open_durable_file_for_read(root_, c.rel);
            ASSERT_FALSE(opened.has_value()) << c.rel;
            EXPECT_EQ(opened.error().text(), c.message) << c.rel << (rw ? " rw" : " read");
        }
        auto checked = open_checked_durable_file_for_read(root_, c.rel);
        ASSERT_FALSE(checked.has_value()) << c.rel;
        EXPECT_EQ(checked.error().text(), c.message) << c.rel << " with status";
    }
    EXPECT_EQ(open_durable_file_rw(root_, "missing").error().kind(), IoErrorKind::NotFound);
    EXPECT_EQ(open_checked_durable_file_for_read(root_, "missing").error().kind(), IoErrorKind::NotFound);
}

// The status an open hands back with the file is the file's own, as a
// whole-file read sizes itself by it.
TEST_F(DurableReadingTest, OpenWithStatusHandsBackTheFilesOwn) {
    auto checked = open_checked_durable_file_for_read(root_, "file");
    ASSERT_TRUE(checked.has_value());
    const auto status = platform::fs::status_of(checked->fd.get());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(checked->status.kind, platform::fs::FileKind::Regular);
    EXPECT_EQ(checked->status.identity, status->identity);
    EXPECT_EQ(checked->status.size, std::string("content").size());
    auto bytes = platform::fs::read_whole_file_bounded(checked->fd.get(), checked->status, 1 << 20);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "content");
}

TEST_F(DurableReadingTest, UpdateOpenWritesInPlace) {
    auto file = open_durable_file_rw(root_, "file");
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(::ftruncate(file->get(), 3), 0);
    file->reset();
    EXPECT_EQ(dir_.read("file"), "con");
}

TEST(ListDurableDirTest, ListsRegularFilesInByteOrder) {
    ScratchDir dir;
    for (const char* name : {"ab", "a", "B", "_b", "\xc3\xa9"}) dir.write(std::string("d/") + name, "");
    dir.mkdirs("empty");
    DurableDir root = dir.root();

    auto names = list_durable_dir(root, "d");
    ASSERT_TRUE(names.has_value()) << names.error().text();
    EXPECT_EQ(*names, (std::vector<std::string>{"B", "_b", "a", "ab", "\xc3\xa9"}));
    EXPECT_TRUE(list_durable_dir(root, "empty").value().empty());

    // The root itself, named by "" or ".", holds directories: refused, not skipped.
    for (const char* rel : {"", ".", "./"}) {
        auto listed = list_durable_dir(root, rel);
        ASSERT_FALSE(listed.has_value()) << rel;
        EXPECT_EQ(listed.error().kind(), IoErrorKind::InvalidInput);
        EXPECT_NE(listed.error().text().find("invalid argument: refuses non-regular file " + dir.path() + "/"),
                  std::string::npos)
            << listed.error().text();
    }
}

TEST(ListDurableDirTest, RefusesLinksInsideAndOnTheWay) {
    ScratchDir dir;
    dir.write("outside/x", "");
    dir.write("d/file", "");
    dir.link(dir.at("outside/x"), "d/link");
    dir.link(dir.at("outside"), "via");
    DurableDir root = dir.root();

    EXPECT_EQ(list_durable_dir(root, "d").error().text(),
              "invalid argument: refuses reparse point " + dir.at("d/link"));
    EXPECT_EQ(list_durable_dir(root, "via").error().text(),
              "invalid argument: refuses reparse point " + dir.at("via"));
}

// A directory listed through its own descriptor gives what a fresh open of
// it gives, refusals included; listings that open it afresh still find it
// whole afterwards.
TEST(ListDurableDirTest, OwnDescriptorListsAsAFreshOpenDoes) {
    ScratchDir dir;
    for (const char* name : {"ab", "a", "B"}) dir.write(std::string("d/") + name, "");
    dir.mkdirs("d2/sub");
    dir.write("d3/file", "");
    dir.link(dir.at("d/a"), "d3/link");
    DurableDir root = dir.root();
    for (const char* rel : {"d", "d2", "d3"}) {
        auto opened = open_durable_dir(root, rel);
        ASSERT_TRUE(opened.has_value()) << rel;
        auto fresh = list_durable_dir(root, rel);
        auto own = list_own_durable_dir(*opened);
        ASSERT_EQ(own.has_value(), fresh.has_value()) << rel;
        if (!fresh) {
            EXPECT_EQ(own.error().text(), fresh.error().text()) << rel;
            continue;
        }
        EXPECT_EQ(*own, *fresh) << rel;
        EXPECT_EQ(list_durable_dir(*opened, ".").value(), *fresh) << rel;
    }
}

// The opener by path and the one under a root refuse and report alike: the
// refusal unwrapped, a missing file named in its damage record.
TEST(AbsoluteOpenTest, RegularFileOpenerRefusesLinksAndDirectories) {
    ScratchDir dir;
    dir.write("d/file", "abc");
    dir.mkdirs("d/sub");
    dir.link(dir.at("d/file"), "d/link");
    auto root = open_durable_root(dir.at("d"));
    ASSERT_TRUE(root.has_value());
    const std::vector<std::pair<const char*, std::function<Result<platform::fs::UniqueFd>(const std::string&)>>> openers = {
        {"path", [&](const std::string& name) { return open_regular_file(dir.at("d/" + name)); }},
        {"root", [&](const std::string& name) { return open_regular_file(*root, name); }},
        {"root, with status",
         [&](const std::string& name) -> Result<platform::fs::UniqueFd> {
             auto checked = open_checked_regular_file(*root, name);
             if (!checked) return fail(std::move(checked.error()));
             EXPECT_EQ(checked->status.size, 3u) << name;
             EXPECT_EQ(checked->status.identity, platform::fs::status_of(checked->fd.get()).value().identity) << name;
             return std::move(checked->fd);
         }},
    };
    for (const auto& [how, open] : openers) {
        auto file = open("file");
        ASSERT_TRUE(file.has_value()) << how;
        EXPECT_EQ(read_all(file->get()), "abc");

        EXPECT_EQ(open("link").error().message(), "invalid argument: refuses reparse point " + dir.at("d/link"))
            << how;
        EXPECT_EQ(open("sub").error().message(), "invalid argument: refuses non-regular file " + dir.at("d/sub"))
            << how;
        const Error missing = open("missing").error();
        EXPECT_TRUE(missing.is(ErrorKind::Io)) << how;
        ASSERT_NE(missing.damage(), nullptr) << how;
        EXPECT_EQ(missing.damage()->path, dir.at("d/missing")) << how;
    }
    EXPECT_FALSE(open_regular_file(*root, "sub/missing").has_value());
    EXPECT_FALSE(open_durable_file_for_read(*root, "link").has_value());
}

}  // namespace
}  // namespace rerazuder::core
