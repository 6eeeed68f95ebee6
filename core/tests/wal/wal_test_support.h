#pragma once

// Shared fixtures of the log tests: a scratch database root and small
// helpers to build records and read files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/epochs/standalone_commit_log.h"
#include "core/src/wal/wal.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core::wal_test {

// The log tests' roots have file flushes off: they check process crashes,
// which the page cache survives, and stay fast.
class ScratchDir : public core::testing::ScratchDir {
public:
    std::string file(const std::string& rel) const { return at(rel); }
    DurableDir root() const {
        DurableDir r = core::testing::ScratchDir::root();
        r.sync = false;
        return r;
    }
};

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void flip_byte(const std::string& path, size_t offset, uint8_t mask = 0x01) {
    auto bytes = read_bytes(path);
    ASSERT_LT(offset, bytes.size());
    bytes[offset] ^= mask;
    write_bytes(path, bytes);
}

// Every file under a directory with its content: to show a failed open
// modified nothing.
inline std::map<std::string, std::vector<uint8_t>> snapshot_tree(const std::string& dir) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) out[entry.path().string()] = read_bytes(entry.path().string());
    }
    return out;
}

inline Op put_op(uint64_t table_id, size_t payload = 8) {
    return Op{Op::Put{table_id, std::vector<uint8_t>(payload, 0xAB)}};
}

// One committed transaction: a put, its timestamp and its commit marker.
inline uint64_t commit_txn(Wal& wal, uint64_t txn_id, uint64_t epoch) {
    EXPECT_TRUE(wal.append(txn_id, put_op(1)).has_value());
    EXPECT_TRUE(wal.write_frame(txn_id, Op{Op::CommitTimestamp{epoch * 1000}}).has_value());
    auto last = wal.write_frame(txn_id, Op{Op::TxnCommit{epoch, {}}});
    EXPECT_TRUE(last.has_value());
    return *last;
}

inline std::string segment_path(const ScratchDir& dir, uint64_t n) {
    return dir.file("_wal/" + segment_file_name(n));
}

// The commit services over a fresh log in `dir`, the lifecycle open,
// nothing poisoned.
inline std::unique_ptr<CommitServices> scratch_commit_services(const ScratchDir& dir) {
    auto wal = Wal::create(dir.root(), 0, std::nullopt);
    EXPECT_TRUE(wal.has_value());
    auto s = std::make_unique<CommitServices>(std::make_shared<WalLock>(std::move(*wal)),
                                              std::make_shared<types::Hlc>(0, types::Hlc::kDefaultMaxSkew), 1, 0);
    s->lifecycle()->state = LifecycleState::Open;
    return s;
}

}  // namespace rerazuder::core::wal_test
