#pragma once

// What the file-reader harnesses share: a fixed key for the sealed variants,
// in-memory files, checksum repair, and the round-trip check that stops the
// run on a mismatch.
//
// Most of these files end in a checksum, which random mutation almost never
// satisfies; a harness therefore recomputes it on request (a bit of its
// selector byte) so that the fuzzer reaches the decoder behind it, and
// otherwise hands the bytes over as they are, so the checks stay fuzzed too.

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <optional>
#include <span>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/encryption/secret_bytes.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::fuzz {

inline constexpr std::array<uint8_t, 32> kFuzzKey{0x5A, 1, 2, 3};

inline core::KeyView fuzz_key() { return core::KeyView(kFuzzKey); }

// Stops the run: what decoded was not written back equal.
[[noreturn]] inline void round_trip_failed(const char* what) {
    std::fprintf(stderr, "round trip failed: %s\n", what);
    __builtin_trap();
}

inline void require_round_trip(bool equal, const char* what) {
    if (!equal) round_trip_failed(what);
}

// An anonymous file holding `bytes`, positioned at its start; nothing when
// the system refuses one.
inline std::optional<platform::fs::UniqueFd> memory_file(std::span<const uint8_t> bytes) {
    const int fd = memfd_create("fuzz", 0);
    if (fd < 0) return std::nullopt;
    platform::fs::UniqueFd file(fd);
    if (!platform::fs::write_all(fd, bytes)) return std::nullopt;
    if (lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    return file;
}

inline std::vector<uint8_t> file_contents(int fd) {
    auto bytes = platform::fs::read_whole_file_bounded(fd, uint64_t{1} << 30);
    if (!bytes) round_trip_failed("cannot read back the rewritten file");
    return std::move(*bytes);
}

// Sets the trailing CRC-32C of `bytes` to that of everything before it.
inline void repair_trailing_crc32c(std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4) return;
    const size_t at = bytes.size() - 4;
    platform::store_le<uint32_t>(bytes, at, platform::crc32c(std::span<const uint8_t>(bytes).first(at)));
}

// A database root of the process's own, for readers that take a root rather
// than bytes; removed at exit. Without content flushes: nothing here must
// survive.
class ScratchRoot {
public:
    static const ScratchRoot& get() {
        static const ScratchRoot root;
        return root;
    }

    const core::DurableDir& dir() const { return dir_; }
    const std::filesystem::path& path() const { return path_; }

    // Publishes `bytes` as `rel` (whose directory must exist) the way the
    // engine publishes its files.
    void put(std::string_view rel, std::span<const uint8_t> bytes) const {
        if (!core::publish_atomic(dir_, rel, bytes)) round_trip_failed("cannot publish a scratch file");
    }

    void make_dir(std::string_view rel) const { std::filesystem::create_directories(path_ / rel); }

private:
    ScratchRoot() {
        // In memory where the system offers it: the engine flushes every
        // creation, which on a disk costs most of each run.
        std::error_code no_shm;
        const std::filesystem::path parent = std::filesystem::is_directory("/dev/shm", no_shm)
                                                 ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path();
        std::string pattern = (parent / "rerazuder-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) round_trip_failed("cannot make a scratch root");
        path_ = pattern;
        auto dir = core::open_durable_root(path_.string());
        if (!dir) round_trip_failed("cannot open the scratch root");
        dir_ = std::move(*dir);
        dir_.sync = false;
        static const std::filesystem::path removed_at_exit = path_;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed_at_exit, ignored);
        });
    }

    std::filesystem::path path_;
    core::DurableDir dir_;
};

}  // namespace rerazuder::fuzz
