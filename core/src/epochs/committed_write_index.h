#pragma once

// The open database's memory of recent commits for first-committer-wins:
// per conflict key, the epoch of the latest commit that recorded it, and per
// table the newest epoch that truncated it and the newest that wrote a row or
// key of it. In memory only and empty at open: no transaction of an earlier
// open can still commit.
//
// A commit of many row and key writes keeps them as one batch instead: the
// sorted 64-bit digests of its keys with its epoch, 8 bytes a key and no
// node per key. Two keys with one digest count as one, which can only cause
// a false conflict, never a missed one. A long stretch of key writes of one
// table and key id whose hashes ascend by one (a load's ascending integer
// keys) is kept as the range of its hashes, exactly.
//
// Locks: at most one shard mutex at a time, never together with a table-map
// mutex; the batch list's mutex alone; the truncate map's mutex before the
// write map's. All are leaves.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace rerazuder::core {

// What a commit is checked against: one row, one key value or a whole table.
struct ConflictKey {
    enum class Kind : std::uint8_t { Row, Key, Table };

    Kind kind = Kind::Row;
    std::uint64_t table_id = 0;
    // Row only.
    std::uint64_t row_id = 0;
    // Key only.
    std::uint16_t key_id = 0;
    std::uint64_t key_hash = 0;

    static ConflictKey row(std::uint64_t table_id, std::uint64_t row_id) {
        return {.kind = Kind::Row, .table_id = table_id, .row_id = row_id};
    }
    static ConflictKey key(std::uint64_t table_id, std::uint16_t key_id, std::uint64_t key_hash) {
        return {.kind = Kind::Key, .table_id = table_id, .key_id = key_id, .key_hash = key_hash};
    }
    static ConflictKey table(std::uint64_t table_id) { return {.kind = Kind::Table, .table_id = table_id}; }

    friend bool operator==(const ConflictKey&, const ConflictKey&) = default;
};

struct ConflictKeyHash {
    std::size_t operator()(const ConflictKey& key) const;
};

// Key keys of one table and key id, row id 0, whose hashes run from `first`
// to `last`, both included.
struct ConflictKeyRange {
    std::uint64_t table_id = 0;
    std::uint16_t key_id = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// A commit's keys made ready to record, away from the sequencer: a long list
// of row and key writes becomes its sorted digests, and its long stretches
// of consecutive key hashes their ranges.
class RecordedConflictKeys {
public:
    // Gives a list of keys, in order, a piece at a time to its argument.
    using Pieces = std::function<void(const std::function<void(std::span<const ConflictKey>)>&)>;

    RecordedConflictKeys() = default;
    // `keys` then `more`, in that order.
    explicit RecordedConflictKeys(std::span<const ConflictKey> keys, std::span<const ConflictKey> more = {});
    // The same for `count` keys given by `pieces`: a load's packed keys are
    // hashed a piece at a time, never all unpacked at once. A long list's
    // pieces are given twice, the same each time: once to count the keys
    // kept as digests, once to keep them.
    RecordedConflictKeys(std::size_t count, const Pieces& pieces, std::span<const ConflictKey> more = {});

private:
    friend class CommittedWriteIndex;
    // The batch of `total` keys given by `pieces` then `more`.
    void batch(std::size_t total, const Pieces& pieces, std::span<const ConflictKey> more);

    // Keys kept one by one: all of them for a short list, else the Table keys.
    std::vector<ConflictKey> keys_;
    // Digests of the Row and Key keys of a long list outside `ranges_`,
    // ascending, each once.
    std::vector<std::uint64_t> digests_;
    // A long list's stretches of consecutive key hashes (at least
    // kRangeKeys long), ascending by table, key id and first hash, apart
    // and not adjacent.
    std::vector<ConflictKeyRange> ranges_;
    // The tables of those Row and Key keys, each once.
    std::vector<std::uint64_t> written_tables_;
};

class CommittedWriteIndex {
public:
    // Lists of at least this many keys are recorded as one batch.
    static constexpr std::size_t kBatchKeys = 256;
    // In a batch, a stretch of at least this many consecutive key hashes is
    // kept as a range.
    static constexpr std::size_t kRangeKeys = 64;

    // Whether any of `keys` was recorded by a commit after `snapshot_epoch`:
    // the key itself, a truncate of a Row or Key key's table, or a row or key
    // write of a Table key's table.
    bool has_conflict_since(std::span<const ConflictKey> keys, std::uint64_t snapshot_epoch) const;

    // Records `keys` with the commit's epoch. Called in epoch order (under the
    // sequencer), so an overwritten entry always gets the newer epoch; counts
    // one recording even for an empty list.
    void record(std::span<const ConflictKey> keys, std::uint64_t commit_epoch);
    void record(RecordedConflictKeys keys, std::uint64_t commit_epoch);

    // Forgets every entry older than `watermark`, which no transaction whose
    // snapshot is at or above it can conflict with. Does nothing unless the
    // watermark rose.
    void prune(std::uint64_t watermark);

    // Recordings so far; a moved count tells a committer that its checks may
    // be out of date.
    std::uint64_t commit_count() const { return commit_count_.load(); }

    // Entries held (shards, batch digests and both table maps), for tests and
    // diagnostics.
    std::size_t entry_count() const;

private:
    static constexpr std::size_t kShards = 16;

    using KeyEpochs = std::unordered_map<ConflictKey, std::uint64_t, ConflictKeyHash>;
    using TableEpochs = std::map<std::uint64_t, std::uint64_t>;
    // Nodes of pruned entries kept per map for the next recordings: a commit
    // at a time records a few keys and the next prune forgets them, so its
    // keys take no allocation.
    static constexpr std::size_t kSpareNodes = 8;

    struct Shard {
        mutable std::mutex mu;
        KeyEpochs epochs;
        std::vector<KeyEpochs::node_type> spare;
        // No entry is older (the largest epoch when none is held), written
        // under `mu`: a prune below it passes the shard by without the lock.
        std::atomic<std::uint64_t> oldest{UINT64_MAX};
    };

    struct Batch {
        std::uint64_t epoch = 0;
        std::vector<std::uint64_t> digests;
        std::vector<ConflictKeyRange> ranges;
    };

    Shard& shard_of(const ConflictKey& key);
    const Shard& shard_of(const ConflictKey& key) const;
    bool batched_since(std::span<const ConflictKey> keys, std::uint64_t snapshot_epoch) const;

    std::array<Shard, kShards> shards_;
    mutable std::mutex batch_mu_;
    std::vector<Batch> batches_;
    mutable std::mutex truncate_mu_;
    TableEpochs truncate_epochs_;
    std::vector<TableEpochs::node_type> spare_truncates_;
    mutable std::mutex write_mu_;
    TableEpochs write_epochs_;
    std::vector<TableEpochs::node_type> spare_writes_;
    std::atomic<std::uint64_t> commit_count_{0};
    std::atomic<std::uint64_t> prune_watermark_{0};
};

}  // namespace rerazuder::core
