// Spilled inserts on a full file system: the run writer reserves the file's
// space before it writes through a map, so a full disk is an Io error and
// not a SIGBUS. The file system is a small tmpfs mounted in a private mount
// namespace of a forked child; without one the test is skipped.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/database/table_handle.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/open/database_assembly.h"
#include "core/src/sorted_run/parallel_workers.h"
#include "core/tests/open/open_test_support.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

// The child's exit codes.
constexpr int kRefusedAsIo = 0;
constexpr int kNoNamespace = 77;
constexpr int kSetupFailed = 2;
constexpr int kNeverFull = 3;  // the commit went through
constexpr int kWrongError = 4;
constexpr int kLeftUnusable = 5;

bool write_file(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// A mount namespace of the child's own, with a tmpfs of `size` at a fresh
// directory; the directory, or none when the system allows no namespace.
std::optional<std::string> private_tmpfs(const char* size) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return std::nullopt;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::nullopt;
        if (!write_file("/proc/self/setgroups", "deny") ||
            !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return std::nullopt;
        }
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::nullopt;
    std::string dir = "/tmp/full-disk-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return std::nullopt;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) return std::nullopt;
    return dir;
}

// Bytes that do not compress, so the run takes as much room as the rows.
StagedWrite blob_insert(std::uint64_t table_id, std::int64_t key, std::size_t bytes) {
    std::vector<std::uint8_t> blob(bytes);
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(key);
    for (std::uint8_t& byte : blob) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<std::uint8_t>(state);
    }
    return StagedWrite{table_id, staged_op::Insert{{Cell{1, Value::int64(key)}, Cell{2, Value::bytes(std::move(blob))}}}};
}

// Fills the file system at `dir` up to `left` bytes with one file.
bool fill_up_to(const std::string& dir, std::uint64_t left) {
    struct statvfs space {};
    if (::statvfs(dir.c_str(), &space) != 0) return false;
    const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    if (free <= left) return true;
    std::ofstream filler(dir + "/filler", std::ios::binary);
    const std::vector<char> chunk(64 << 10, 'f');
    for (std::uint64_t written = 0; written + chunk.size() <= free - left; written += chunk.size()) {
        filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    return static_cast<bool>(filler.flush());
}

// A spilled commit of 1 MiB with half of that left on an 8 MiB file system:
// the run's file cannot be written, the commit fails, nothing of it stays,
// and once there is room again the same commit goes through.
int fill_the_disk() {
    const std::optional<std::string> mounted = private_tmpfs("8m");
    if (!mounted) return kNoNamespace;
    ::setenv("TMPDIR", mounted->c_str(), 1);
    open_test::ScratchRoot root;
    auto database = root.create();
    if (!database) return kSetupFailed;
    Schema schema = testing::two_int_schema(true);
    schema.columns[1].ty = TypeId(TypeKind::Bytes);
    auto table = create_table(**database, "blobs", LiveTable{}, std::move(schema));
    if (!table) return kSetupFailed;
    (*database)->set_spill_threshold(0);
    const auto commit_blob = [&] {
        CoreTransaction txn = begin_default_transaction(*database);
        txn.writes.push_back(blob_insert(*table, 1, 1 << 20));
        return commit_transaction(txn);
    };
    if (!fill_up_to(*mounted, 512 << 10)) return kSetupFailed;
    auto refused = commit_blob();
    if (refused) return kNeverFull;
    const Error& error = refused.error();
    if (!error.is(ErrorKind::Io) || error.message().find("No space left on device") == std::string::npos) {
        std::fprintf(stderr, "commit failed otherwise: %s\n", error.message().c_str());
        return kWrongError;
    }
    if ((*database)->core().poison()->is_set()) return kLeftUnusable;
    const auto rows = [&] { return lock_table(*(*database)->core().mounted_tables().find(*table)).table().counters().row_count; };
    if (rows() != 0) return kLeftUnusable;
    if (::unlink((*mounted + "/filler").c_str()) != 0) return kSetupFailed;
    if (!commit_blob() || rows() != 1) return kLeftUnusable;
    return kRefusedAsIo;
}

TEST(SpilledRunsOnAFullDisk, AFullFileSystemFailsTheCommitWithAnIoError) {
    const pid_t child = fork_without_workers();
    ASSERT_NE(child, -1);
    if (child == 0) ::_exit(fill_the_disk());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the writer died of signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) {
        GTEST_SKIP() << "no private mount namespace with a tmpfs can be made here";
    }
    EXPECT_EQ(WEXITSTATUS(status), kRefusedAsIo);
}

}  // namespace
}  // namespace rerazuder::core
