// The descriptor-relative operations never follow a link in the last
// component, and report what they find as itself.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/src/fs/dir_ops.h"
#include "platform/src/fs/file_status.h"
#include "platform/src/fs/open.h"
#include "platform/src/fs/read_dir.h"

namespace rerazuder::platform::fs {
namespace {

namespace stdfs = std::filesystem;

class FsLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (stdfs::temp_directory_path() / "fs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        path_ = pattern;
        stdfs::create_directory(path_ / "dir");
        std::ofstream(path_ / "file") << "content";
        stdfs::create_symlink(path_ / "dir", path_ / "dirlink");
        stdfs::create_symlink(path_ / "file", path_ / "filelink");
        auto dir = open_directory(path_.string());
        ASSERT_TRUE(dir.has_value());
        dir_ = std::move(*dir);
    }
    void TearDown() override { stdfs::remove_all(path_); }

    stdfs::path path_;
    UniqueFd dir_;
};

TEST_F(FsLayoutTest, StatusSeesLinksAsThemselves) {
    struct Case {
        const char* name;
        FileKind kind;
    };
    for (const Case& c : {Case{"dir", FileKind::Directory}, Case{"file", FileKind::Regular},
                          Case{"dirlink", FileKind::Symlink}, Case{"filelink", FileKind::Symlink}}) {
        auto status = status_at(dir_.get(), c.name);
        ASSERT_TRUE(status.has_value()) << c.name;
        EXPECT_EQ(status->kind, c.kind) << c.name;
    }
    EXPECT_EQ(status_at(dir_.get(), "missing").error().kind(), IoErrorKind::NotFound);

    auto opened = open_directory_at(dir_.get(), "dir");
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(status_of(opened->get())->identity, status_at(dir_.get(), "dir")->identity);
    EXPECT_NE(status_of(opened->get())->identity, status_of(dir_.get())->identity);
}

TEST_F(FsLayoutTest, OpensRefuseLinksInTheLastComponent) {
    EXPECT_FALSE(open_directory_at(dir_.get(), "dirlink").has_value());
    EXPECT_FALSE(open_directory((path_ / "dirlink").string()).has_value());
    EXPECT_TRUE(open_directory_following_links((path_ / "dirlink").string()).has_value());
    for (FileOpen how : {FileOpen::Read, FileOpen::ReadWrite}) {
        EXPECT_EQ(open_file_at(dir_.get(), "filelink", how).error().os_code(), ELOOP);
    }
    // Creation never follows a link either, even a dangling one.
    stdfs::create_symlink(path_ / "nowhere", path_ / "dangling");
    for (FileOpen how : {FileOpen::CreateNew, FileOpen::CreateNewReadWrite}) {
        EXPECT_EQ(open_file_at(dir_.get(), "dangling", how).error().kind(), IoErrorKind::AlreadyExists);
    }
    EXPECT_FALSE(stdfs::exists(path_ / "nowhere"));
}

TEST_F(FsLayoutTest, RemovingALinkLeavesItsTarget) {
    ASSERT_TRUE(remove_at(dir_.get(), "dirlink", RemoveKind::NonDirectory).has_value());
    ASSERT_TRUE(remove_at(dir_.get(), "filelink", RemoveKind::NonDirectory).has_value());
    EXPECT_TRUE(stdfs::is_directory(path_ / "dir"));
    EXPECT_TRUE(stdfs::is_regular_file(path_ / "file"));
    EXPECT_FALSE(remove_at(dir_.get(), "dir", RemoveKind::NonDirectory).has_value());
    EXPECT_TRUE(remove_at(dir_.get(), "dir", RemoveKind::EmptyDirectory).has_value());
}

TEST_F(FsLayoutTest, RenameReplacesOnlyWhenAsked) {
    std::ofstream(path_ / "other") << "other";
    EXPECT_EQ(rename_at(dir_.get(), "other", dir_.get(), "file", RenameMode::NoReplace).error().kind(),
              IoErrorKind::AlreadyExists);
    ASSERT_TRUE(rename_at(dir_.get(), "other", dir_.get(), "file", RenameMode::Replace).has_value());
    std::ifstream in(path_ / "file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "other");
}

TEST_F(FsLayoutTest, ListsNamesWithoutDotsAndCanListTwice) {
    for (int round = 0; round < 2; ++round) {
        auto names = read_directory_names(dir_.get());
        ASSERT_TRUE(names.has_value());
        std::sort(names->begin(), names->end());
        EXPECT_EQ(*names, (std::vector<std::string>{"dir", "dirlink", "file", "filelink"}));
    }
}

// A listing larger than one read of the system's records: every name once,
// and the caller's descriptor left to list again.
TEST_F(FsLayoutTest, ListsADirectoryTooLargeForOneRead) {
    std::vector<std::string> made;
    for (int i = 0; i < 1500; ++i) {
        made.push_back(std::string(90, 'n') + std::to_string(i));
        std::ofstream(path_ / "dir" / made.back()) << "";
    }
    std::sort(made.begin(), made.end());
    auto sub = open_directory((path_ / "dir").string());
    ASSERT_TRUE(sub.has_value());
    for (int round = 0; round < 2; ++round) {
        auto names = read_directory_names(sub->get());
        ASSERT_TRUE(names.has_value());
        std::sort(names->begin(), names->end());
        EXPECT_EQ(*names, made);
    }
}

// A descriptor listed through itself gives every name once with its kind,
// also past one read of the system's records; calls relative to it work
// after, and a second listing through it finds nothing.
TEST_F(FsLayoutTest, ListsADescriptorOfItsOwnThroughItself) {
    for (int i = 0; i < 1500; ++i) std::ofstream(path_ / "dir" / (std::string(90, 'n') + std::to_string(i))) << "";
    for (const std::string sub : {"", "dir"}) {
        SCOPED_TRACE(sub.empty() ? "small" : "large");
        auto fresh = open_directory((path_ / sub).string());
        ASSERT_TRUE(fresh.has_value());
        auto expected = read_directory_entries(fresh->get());
        ASSERT_TRUE(expected.has_value());
        auto entries = read_own_directory_entries(fresh->get());
        ASSERT_TRUE(entries.has_value());
        std::map<std::string, std::optional<FileKind>> listed;
        for (const DirectoryEntry& entry : *entries) EXPECT_TRUE(listed.emplace(entry.name, entry.kind).second);
        std::map<std::string, std::optional<FileKind>> wanted;
        for (const DirectoryEntry& entry : *expected) wanted.emplace(entry.name, entry.kind);
        EXPECT_EQ(listed, wanted);
        EXPECT_TRUE(status_at(fresh->get(), entries->front().name).has_value());
        auto again = read_own_directory_entries(fresh->get());
        ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(again->empty());
    }
}

// The kind a listing gives is the kind a status sees: a link as itself.
// Where the file system gives none, the status stands in for it.
TEST_F(FsLayoutTest, ListedEntriesCarryTheirKindsWithLinksAsThemselves) {
    auto entries = read_directory_entries(dir_.get());
    ASSERT_TRUE(entries.has_value());
    std::map<std::string, FileKind> kinds;
    for (const DirectoryEntry& entry : *entries) {
        kinds[entry.name] = entry.kind.value_or(status_at(dir_.get(), entry.name).value().kind);
    }
    const std::map<std::string, FileKind> expected{{"dir", FileKind::Directory},
                                                   {"dirlink", FileKind::Symlink},
                                                   {"file", FileKind::Regular},
                                                   {"filelink", FileKind::Symlink}};
    EXPECT_EQ(kinds, expected);
}

// An existing file is opened without waiting on a FIFO's writer, and the
// descriptor handed back blocks again, with the access asked for.
TEST_F(FsLayoutTest, OpensOfExistingFilesHandBackBlockingDescriptors) {
    for (const auto& [how, access] : {std::pair{FileOpen::Read, O_RDONLY}, std::pair{FileOpen::ReadWrite, O_RDWR}}) {
        auto fd = open_file_at(dir_.get(), "file", how);
        ASSERT_TRUE(fd.has_value());
        const int flags = ::fcntl(fd->get(), F_GETFL);
        ASSERT_GE(flags, 0);
        EXPECT_EQ(flags & O_NONBLOCK, 0);
        EXPECT_EQ(flags & O_ACCMODE, access);
        char first = 0;
        EXPECT_EQ(::read(fd->get(), &first, 1), 1);
        EXPECT_EQ(first, 'c');
    }
}

// The open for a caller that takes only a regular file waits on no FIFO's
// writer either, refuses a link, and hands back a descriptor that reads
// (and writes) the file; it keeps O_NONBLOCK, which a regular file ignores.
TEST_F(FsLayoutTest, OpensForRegularUseWaitOnNothingAndReadTheFile) {
    ASSERT_EQ(::mkfifo((path_ / "fifo").c_str(), 0600), 0);
    auto fifo = open_file_for_regular_use_at(dir_.get(), "fifo", FileOpen::Read);
    ASSERT_TRUE(fifo.has_value());
    EXPECT_EQ(status_of(fifo->get()).value().kind, FileKind::Other);
    EXPECT_FALSE(open_file_for_regular_use_at(dir_.get(), "filelink", FileOpen::Read).has_value());
    for (const auto& [how, access] : {std::pair{FileOpen::Read, O_RDONLY}, std::pair{FileOpen::ReadWrite, O_RDWR}}) {
        auto fd = open_file_for_regular_use_at(dir_.get(), "file", how);
        ASSERT_TRUE(fd.has_value());
        EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_ACCMODE, access);
        char first = 0;
        EXPECT_EQ(::pread(fd->get(), &first, 1, 0), 1);
        EXPECT_EQ(first, 'c');
        if (how == FileOpen::ReadWrite) EXPECT_EQ(::pwrite(fd->get(), "C", 1, 0), 1);
    }
    std::string content;
    std::ifstream(path_ / "file") >> content;
    EXPECT_EQ(content, "Content");
}

TEST_F(FsLayoutTest, CanonicalPathResolvesLinksAbove) {
    auto through_link = open_directory_following_links((path_ / "dirlink").string());
    ASSERT_TRUE(through_link.has_value());
    EXPECT_EQ(canonical_path_of(through_link->get()).value(), stdfs::canonical(path_ / "dir").string());
}

TEST(UniqueFdTest, DuplicateOutlivesTheOriginal) {
    auto dir = open_directory("/");
    ASSERT_TRUE(dir.has_value());
    auto copy = dir->duplicate();
    ASSERT_TRUE(copy.has_value());
    EXPECT_NE(copy->get(), dir->get());
    ASSERT_TRUE(dir->close().has_value());
    EXPECT_FALSE(dir->valid());
    EXPECT_TRUE(status_of(copy->get()).has_value());
    EXPECT_TRUE(sync_fd(copy->get()).has_value());
}

// A temporary file leaves no name behind in TMPDIR, is private, and a
// TMPDIR that is not there is an error, not another directory.
TEST_F(FsLayoutTest, AnonymousTempFilesHaveNoNameInTmpdir) {
    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    const auto restore = [&] {
        if (saved) {
            ::setenv("TMPDIR", saved->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    };
    const std::string dir = (path_ / "dir").string();
    ::setenv("TMPDIR", dir.c_str(), 1);
    auto file = create_anonymous_temp_file();
    const bool listed_empty = stdfs::is_empty(path_ / "dir");
    ::setenv("TMPDIR", (path_ / "missing").string().c_str(), 1);
    auto missing = create_anonymous_temp_file();
    restore();

    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(listed_empty);
    struct stat status{};
    ASSERT_EQ(::fstat(file->get(), &status), 0);
    EXPECT_EQ(status.st_nlink, 0u);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(::pwrite(file->get(), "ab", 2, 0), 2);
    char back[2] = {};
    EXPECT_EQ(::pread(file->get(), back, 2, 0), 2);
    EXPECT_EQ(std::string(back, 2), "ab");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().os_code(), ENOENT);
}
}  // namespace
}  // namespace rerazuder::platform::fs
