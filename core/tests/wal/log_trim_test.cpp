// Which closed segments the files cover: each transaction is judged whole,
// by the bound its records answer to, and the first segment that is not
// covered ends the prefix.

#include "core/src/wal/log_trim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rerazuder::core {
namespace {

constexpr std::uint64_t kThisOpen = 3;

std::uint64_t txn(std::uint64_t open, std::uint64_t n) { return (open << 32) + n; }

std::vector<WalRecord> put(std::uint64_t txn_id, std::uint64_t table) {
    return {WalRecord{0, txn_id, Op{Op::Put{table, {}}}}};
}
std::vector<WalRecord> commit(std::uint64_t txn_id, std::uint64_t epoch) {
    return {WalRecord{0, txn_id, Op{Op::CommitTimestamp{1}}}, WalRecord{0, txn_id, Op{Op::TxnCommit{epoch, {}}}}};
}
std::vector<WalRecord> row_commit(std::uint64_t txn_id, std::uint64_t table, std::uint64_t epoch) {
    std::vector<WalRecord> records = put(txn_id, table);
    for (WalRecord& r : commit(txn_id, epoch)) records.push_back(std::move(r));
    return records;
}
std::vector<WalRecord> ddl_commit(std::uint64_t txn_id, std::uint64_t epoch) {
    std::vector<WalRecord> records{WalRecord{0, txn_id, Op{Op::Ddl{DdlOp{DdlOp::DropTable{1}}}}}};
    for (WalRecord& r : commit(txn_id, epoch)) records.push_back(std::move(r));
    return records;
}
std::vector<WalRecord> flush_record() { return {WalRecord{0, 0, Op{Op::Flush{1, 4}}}}; }

// Segments 0.. in order; the last is the active one.
std::vector<SegmentRecords> segments(std::vector<std::vector<WalRecord>> contents) {
    std::vector<SegmentRecords> out;
    for (auto& records : contents) out.push_back(SegmentRecords{out.size(), std::move(records)});
    return out;
}

TEST(LogTrimTest, TheCoveredPrefixOfTheClosedSegments) {
    LogCoverage coverage;
    coverage.catalog_epoch = 10;
    coverage.table_checkpoints = {{1, 5}, {2, 8}};
    coverage.open_number = kThisOpen;
    struct Case {
        std::string name;
        std::vector<std::vector<WalRecord>> contents;
        std::uint64_t retain;
        std::size_t prefix;
    };
    const std::vector<Case> cases{
        {"rows at or below their table's checkpoint go",
         {row_commit(txn(3, 1), 1, 5), row_commit(txn(3, 2), 2, 8), row_commit(txn(3, 3), 1, 9), {}}, 0, 2},
        {"a row above its table's checkpoint stops the trim",
         {row_commit(txn(3, 1), 1, 6), row_commit(txn(3, 2), 1, 3), row_commit(txn(3, 3), 2, 9), {}}, 0, 0},
        {"catalog records answer to CATALOG's epoch",
         {ddl_commit(txn(3, 1), 10), ddl_commit(txn(3, 2), 11), row_commit(txn(3, 3), 1, 12), {}}, 0, 1},
        {"a dropped table's rows answer to CATALOG's epoch",
         {row_commit(txn(3, 1), 9, 10), row_commit(txn(3, 2), 9, 11), row_commit(txn(3, 3), 1, 12), {}}, 0, 1},
        {"without an outcome, only an earlier open's transaction is dead",
         {put(txn(2, 1), 1), put(txn(3, 1), 1), row_commit(txn(3, 2), 1, 2), {}}, 0, 1},
        {"a transaction is judged whole across segments",
         {put(txn(3, 1), 1), commit(txn(3, 1), 7), row_commit(txn(3, 2), 1, 2), {}}, 0, 0},
        {"the newest closed segments are retained",
         {row_commit(txn(3, 1), 1, 5), row_commit(txn(3, 2), 2, 8), row_commit(txn(3, 3), 1, 9), {}}, 2, 1},
        // Its commit time is the clock floor's to keep, not the log's.
        {"the newest segment with a commit time goes once covered",
         {row_commit(txn(3, 1), 1, 1), flush_record(), {}}, 0, 2},
        {"the active segment never goes", {flush_record()}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SegmentRecords> log = segments(c.contents);
        EXPECT_EQ(covered_segment_prefix(log, log.back().segment_number, c.retain, coverage), c.prefix);
    }
}

}  // namespace
}  // namespace rerazuder::core
