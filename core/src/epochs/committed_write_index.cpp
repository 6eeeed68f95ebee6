#include "core/src/epochs/committed_write_index.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

namespace rerazuder::core {

namespace {

// The finalizer of splitmix64: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58'476D'1CE4'E5B9ull;
    x ^= x >> 27;
    x *= 0x94D0'49BB'1331'11EBull;
    return x ^ (x >> 31);
}

// A key's fields folded into 64 bits. A Key key's hash is already a keyed
// hash of its value; folding it in again costs a few multiplies, not a
// second pass over the value.
std::uint64_t digest_of(const ConflictKey& key) {
    std::uint64_t h = mix(key.table_id ^ (static_cast<std::uint64_t>(key.kind) << 56) ^
                          (static_cast<std::uint64_t>(key.key_id) << 40));
    h = mix(h ^ key.row_id);
    return mix(h ^ key.key_hash);
}

// `digests` ascending by their low `bytes` bytes (the higher ones equal), a
// byte at a time from the lowest (a stable counting pass per byte) through
// `scratch`; a byte every digest shares costs no pass.
void sort_low_bytes(std::span<std::uint64_t> digests, unsigned bytes, std::vector<std::uint64_t>& scratch) {
    const std::size_t n = digests.size();
    std::vector<std::array<std::size_t, 256>> starts(bytes);
    for (const std::uint64_t digest : digests) {
        for (unsigned pass = 0; pass < bytes; ++pass) ++starts[pass][(digest >> (8 * pass)) & 0xFF];
    }
    if (scratch.size() < n) scratch.resize(n);
    std::uint64_t* from = digests.data();
    std::uint64_t* to = scratch.data();
    for (unsigned pass = 0; pass < bytes; ++pass) {
        std::array<std::size_t, 256>& start = starts[pass];
        const unsigned shift = 8 * pass;
        if (start[(from[0] >> shift) & 0xFF] == n) continue;
        std::size_t sum = 0;
        for (std::size_t& count : start) sum += std::exchange(count, sum);
        for (std::size_t i = 0; i < n; ++i) to[start[(from[i] >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != digests.data()) std::copy(from, from + n, digests.data());
}

// Ascending: for the digests of a large commit several times faster than a
// comparison sort. The top byte is sorted in place first, and each of its
// 256 stretches then by counting passes through room of that stretch's
// size, not of every digest's (a million-key load held 8 MB of it beside
// its records).
void sort_digests(std::vector<std::uint64_t>& digests) {
    constexpr std::size_t kRadixFrom = 2048;
    const std::size_t n = digests.size();
    if (n < kRadixFrom) {
        std::ranges::sort(digests);
        return;
    }
    const auto top = [](std::uint64_t digest) { return static_cast<std::size_t>(digest >> 56); };
    std::array<std::size_t, 257> ends{};
    for (const std::uint64_t digest : digests) ++ends[top(digest) + 1];
    for (std::size_t b = 1; b < ends.size(); ++b) ends[b] += ends[b - 1];
    // Each digest swapped into the next free place of its top byte's
    // stretch, until every place holds one of its own.
    std::array<std::size_t, 256> next{};
    std::copy(ends.begin(), ends.end() - 1, next.begin());
    for (std::size_t b = 0; b < next.size(); ++b) {
        while (next[b] < ends[b + 1]) {
            const std::size_t home = top(digests[next[b]]);
            if (home == b) {
                ++next[b];
            } else {
                std::swap(digests[next[b]], digests[next[home]++]);
            }
        }
    }
    std::vector<std::uint64_t> scratch;
    for (std::size_t b = 0; b < next.size(); ++b) {
        const std::span<std::uint64_t> stretch(digests.data() + ends[b], ends[b + 1] - ends[b]);
        if (stretch.size() < kRadixFrom) {
            std::ranges::sort(stretch);
        } else {
            sort_low_bytes(stretch, 7, scratch);
        }
    }
}

}  // namespace

std::size_t ConflictKeyHash::operator()(const ConflictKey& key) const {
    return static_cast<std::size_t>(digest_of(key));
}

RecordedConflictKeys::RecordedConflictKeys(std::span<const ConflictKey> keys, std::span<const ConflictKey> more)
    : RecordedConflictKeys(keys.size(), [keys](const auto& take) { take(keys); }, more) {}

RecordedConflictKeys::RecordedConflictKeys(std::size_t count, const Pieces& pieces, std::span<const ConflictKey> more) {
    const std::size_t total = count + more.size();
    if (total >= CommittedWriteIndex::kBatchKeys) {
        batch(total, pieces, more);
        return;
    }
    keys_.reserve(total);
    pieces([&](std::span<const ConflictKey> piece) { keys_.insert(keys_.end(), piece.begin(), piece.end()); });
    keys_.insert(keys_.end(), more.begin(), more.end());
}

namespace {

// Whether `key` can be part of a range: a Key key as ConflictKey::key makes it.
bool rangeable(const ConflictKey& key) { return key.kind == ConflictKey::Kind::Key && key.row_id == 0; }

// Cuts a list of keys, taken in order, into the stretches of consecutive
// key hashes of one table and key id at least kRangeKeys long, handed to
// `range`, and every other key, handed to `single`, in order.
template <class Range, class Single>
class KeyRuns {
public:
    KeyRuns(Range range, Single single) : range_(std::move(range)), single_(std::move(single)) {}

    void take(const ConflictKey& key) {
        if (length_ != 0 && rangeable(key) && key.table_id == run_.table_id && key.key_id == run_.key_id &&
            run_.last != UINT64_MAX && key.key_hash == run_.last + 1) {
            run_.last = key.key_hash;
            ++length_;
            return;
        }
        finish();
        if (rangeable(key)) {
            run_ = ConflictKeyRange{key.table_id, key.key_id, key.key_hash, key.key_hash};
            length_ = 1;
        } else {
            single_(key);
        }
    }
    // Hands on the stretch being taken.
    void finish() {
        if (length_ >= CommittedWriteIndex::kRangeKeys) {
            range_(run_);
        } else {
            for (std::size_t i = 0; i < length_; ++i) {
                single_(ConflictKey::key(run_.table_id, run_.key_id, run_.first + i));
            }
        }
        length_ = 0;
    }

private:
    Range range_;
    Single single_;
    ConflictKeyRange run_;
    std::size_t length_ = 0;
};

// Every key of `pieces` then `more` through `runs`.
template <class Runs>
void run_through(Runs& runs, const RecordedConflictKeys::Pieces& pieces, std::span<const ConflictKey> more) {
    const auto take = [&](std::span<const ConflictKey> keys) {
        for (const ConflictKey& key : keys) runs.take(key);
    };
    pieces(take);
    take(more);
    runs.finish();
}

bool before(const ConflictKeyRange& a, const ConflictKeyRange& b) {
    return std::tie(a.table_id, a.key_id, a.first) < std::tie(b.table_id, b.key_id, b.first);
}

// Sorted, and each overlapping or adjacent pair of one table and key id
// joined: a key then lies in at most one, the last one starting at or below it.
void join_ranges(std::vector<ConflictKeyRange>& ranges) {
    std::ranges::sort(ranges, before);
    std::size_t kept = 0;
    for (const ConflictKeyRange& range : ranges) {
        if (kept != 0) {
            ConflictKeyRange& last = ranges[kept - 1];
            if (last.table_id == range.table_id && last.key_id == range.key_id &&
                (last.last == UINT64_MAX || range.first <= last.last + 1)) {
                last.last = std::max(last.last, range.last);
                continue;
            }
        }
        ranges[kept++] = range;
    }
    ranges.resize(kept);
}

bool in_ranges(std::span<const ConflictKeyRange> ranges, const ConflictKey& key) {
    if (ranges.empty() || !rangeable(key)) return false;
    const ConflictKeyRange probe{key.table_id, key.key_id, key.key_hash, key.key_hash};
    const auto after = std::ranges::upper_bound(ranges, probe, before);
    if (after == ranges.begin()) return false;
    const ConflictKeyRange& range = *std::prev(after);
    return range.table_id == key.table_id && range.key_id == key.key_id && range.last >= key.key_hash;
}

}  // namespace

void RecordedConflictKeys::batch(std::size_t total, const Pieces& pieces, std::span<const ConflictKey> more) {
    // Counted first, so that the digests are reserved once, at their own
    // number: a load's keys that are ranges take no room of their own.
    std::size_t singles = 0;
    {
        KeyRuns counted([](const ConflictKeyRange&) {}, [&](const ConflictKey&) { ++singles; });
        run_through(counted, pieces, more);
    }
    digests_.reserve(std::min(singles, total));
    const auto note_table = [this](std::uint64_t table_id) {
        if (written_tables_.empty() || written_tables_.back() != table_id) written_tables_.push_back(table_id);
    };
    KeyRuns runs(
        [&](const ConflictKeyRange& range) {
            ranges_.push_back(range);
            note_table(range.table_id);
        },
        [&](const ConflictKey& key) {
            if (key.kind == ConflictKey::Kind::Table) {
                keys_.push_back(key);
                return;
            }
            digests_.push_back(digest_of(key));
            note_table(key.table_id);
        });
    run_through(runs, pieces, more);
    sort_digests(digests_);
    digests_.erase(std::ranges::unique(digests_).begin(), digests_.end());
    digests_.shrink_to_fit();
    join_ranges(ranges_);
    ranges_.shrink_to_fit();
    std::ranges::sort(written_tables_);
    written_tables_.erase(std::ranges::unique(written_tables_).begin(), written_tables_.end());
}

namespace {

bool newer_than(const std::map<std::uint64_t, std::uint64_t>& epochs, std::uint64_t table_id,
                std::uint64_t snapshot_epoch) {
    const auto it = epochs.find(table_id);
    return it != epochs.end() && it->second > snapshot_epoch;
}

// Puts `key` at `epoch` in a node of `spare` when one is kept; returns the
// entry.
template <class Map>
typename Map::iterator put_new(Map& epochs, std::vector<typename Map::node_type>& spare,
                               const typename Map::key_type& key, std::uint64_t epoch) {
    if (spare.empty()) return epochs.try_emplace(key, epoch).first;
    typename Map::node_type node = std::move(spare.back());
    spare.pop_back();
    node.key() = key;
    node.mapped() = epoch;
    return epochs.insert(std::move(node)).position;
}

void raise_to(std::map<std::uint64_t, std::uint64_t>& epochs,
              std::vector<std::map<std::uint64_t, std::uint64_t>::node_type>& spare, std::uint64_t table_id,
              std::uint64_t epoch) {
    if (auto it = epochs.find(table_id); it != epochs.end()) {
        it->second = std::max(it->second, epoch);
    } else {
        put_new(epochs, spare, table_id, epoch);
    }
}

// Forgets the entries older than `watermark`, keeping up to kSpareNodes of
// their nodes in `spare`; returns the oldest epoch left (the largest epoch
// when none is).
template <class Map>
std::uint64_t erase_older(Map& epochs, std::vector<typename Map::node_type>& spare, std::size_t spare_limit,
                          std::uint64_t watermark) {
    std::uint64_t oldest = UINT64_MAX;
    for (auto it = epochs.begin(); it != epochs.end();) {
        if (it->second >= watermark) {
            oldest = std::min(oldest, it->second);
            ++it;
            continue;
        }
        const auto next = std::next(it);
        if (spare.size() < spare_limit) {
            spare.push_back(epochs.extract(it));
        } else {
            epochs.erase(it);
        }
        it = next;
    }
    return oldest;
}

}  // namespace

CommittedWriteIndex::Shard& CommittedWriteIndex::shard_of(const ConflictKey& key) {
    return shards_[ConflictKeyHash{}(key) % kShards];
}

const CommittedWriteIndex::Shard& CommittedWriteIndex::shard_of(const ConflictKey& key) const {
    return shards_[ConflictKeyHash{}(key) % kShards];
}

bool CommittedWriteIndex::batched_since(std::span<const ConflictKey> keys, std::uint64_t snapshot_epoch) const {
    std::lock_guard lock(batch_mu_);
    for (const Batch& batch : batches_) {
        if (batch.epoch <= snapshot_epoch) continue;
        for (const ConflictKey& key : keys) {
            if (key.kind == ConflictKey::Kind::Table) continue;
            if (std::ranges::binary_search(batch.digests, digest_of(key)) || in_ranges(batch.ranges, key)) return true;
        }
    }
    return false;
}

bool CommittedWriteIndex::has_conflict_since(std::span<const ConflictKey> keys, std::uint64_t snapshot_epoch) const {
    if (batched_since(keys, snapshot_epoch)) return true;
    // A shard found empty holds none of its keys at that moment, as a probe
    // of each would find: a long list (a load) then takes no lock per key.
    // With every shard empty (a load into a quiet database) no key is hashed.
    std::array<bool, kShards> empty{};
    if (keys.size() > kShards) {
        for (std::size_t i = 0; i < kShards; ++i) {
            std::lock_guard lock(shards_[i].mu);
            empty[i] = shards_[i].epochs.empty();
        }
    }
    const bool all_empty = std::ranges::all_of(empty, [](bool shard_empty) { return shard_empty; });
    for (const ConflictKey& key : all_empty ? std::span<const ConflictKey>() : keys) {
        const Shard& shard = shard_of(key);
        if (empty[static_cast<std::size_t>(&shard - shards_.data())]) continue;
        std::lock_guard lock(shard.mu);
        const auto it = shard.epochs.find(key);
        if (it != shard.epochs.end() && it->second > snapshot_epoch) return true;
    }
    std::lock_guard truncates(truncate_mu_);
    std::lock_guard writes(write_mu_);
    if (truncate_epochs_.empty() && write_epochs_.empty()) return false;
    for (const ConflictKey& key : keys) {
        const bool table_key = key.kind == ConflictKey::Kind::Table;
        if (newer_than(table_key ? write_epochs_ : truncate_epochs_, key.table_id, snapshot_epoch)) return true;
    }
    return false;
}

void CommittedWriteIndex::record(std::span<const ConflictKey> keys, std::uint64_t commit_epoch) {
    record(RecordedConflictKeys(keys), commit_epoch);
}

void CommittedWriteIndex::record(RecordedConflictKeys keys, std::uint64_t commit_epoch) {
    for (const ConflictKey& key : keys.keys_) {
        Shard& shard = shard_of(key);
        std::lock_guard lock(shard.mu);
        if (auto it = shard.epochs.find(key); it != shard.epochs.end()) {
            it->second = commit_epoch;
        } else {
            put_new(shard.epochs, shard.spare, key, commit_epoch);
        }
        if (commit_epoch < shard.oldest.load(std::memory_order_relaxed)) {
            shard.oldest.store(commit_epoch, std::memory_order_relaxed);
        }
    }
    if (!keys.digests_.empty() || !keys.ranges_.empty()) {
        std::lock_guard lock(batch_mu_);
        batches_.push_back(Batch{commit_epoch, std::move(keys.digests_), std::move(keys.ranges_)});
    }
    {
        std::lock_guard truncates(truncate_mu_);
        std::lock_guard writes(write_mu_);
        for (const ConflictKey& key : keys.keys_) {
            const bool table_key = key.kind == ConflictKey::Kind::Table;
            if (table_key) {
                raise_to(truncate_epochs_, spare_truncates_, key.table_id, commit_epoch);
            } else {
                raise_to(write_epochs_, spare_writes_, key.table_id, commit_epoch);
            }
        }
        for (const std::uint64_t table_id : keys.written_tables_) {
            raise_to(write_epochs_, spare_writes_, table_id, commit_epoch);
        }
    }
    commit_count_.fetch_add(1);
}

void CommittedWriteIndex::prune(std::uint64_t watermark) {
    std::uint64_t current = prune_watermark_.load();
    do {
        if (current >= watermark) return;
    } while (!prune_watermark_.compare_exchange_weak(current, watermark));
    for (Shard& shard : shards_) {
        // Read without the lock: a recording racing this prune can only
        // leave an entry older than the watermark for the next prune, which
        // no check at or above the watermark counts as a conflict.
        if (shard.oldest.load(std::memory_order_relaxed) >= watermark) continue;
        std::lock_guard lock(shard.mu);
        shard.oldest.store(erase_older(shard.epochs, shard.spare, kSpareNodes, watermark), std::memory_order_relaxed);
    }
    {
        std::lock_guard lock(batch_mu_);
        std::erase_if(batches_, [watermark](const Batch& batch) { return batch.epoch < watermark; });
    }
    {
        std::lock_guard lock(truncate_mu_);
        (void)erase_older(truncate_epochs_, spare_truncates_, kSpareNodes, watermark);
    }
    std::lock_guard lock(write_mu_);
    (void)erase_older(write_epochs_, spare_writes_, kSpareNodes, watermark);
}

std::size_t CommittedWriteIndex::entry_count() const {
    std::size_t count = 0;
    for (const Shard& shard : shards_) {
        std::lock_guard lock(shard.mu);
        count += shard.epochs.size();
    }
    {
        std::lock_guard lock(batch_mu_);
        for (const Batch& batch : batches_) count += batch.digests.size() + batch.ranges.size();
    }
    std::lock_guard truncates(truncate_mu_);
    std::lock_guard writes(write_mu_);
    return count + truncate_epochs_.size() + write_epochs_.size();
}

}  // namespace rerazuder::core
