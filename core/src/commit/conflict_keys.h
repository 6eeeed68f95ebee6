#pragma once

// What a commit is checked against for first-committer-wins: one key per
// written row, per inserted primary-key or unique-constraint value, per
// truncated table and per external-table state change, and for a
// serializable transaction one per row and table it read. Keys are compared
// exactly; two values whose hashes are equal count as one key, which can only
// cause a false conflict, never a missed one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <utility>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/commit/core_transaction.h"
#include "core/src/epochs/committed_write_index.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"

namespace rerazuder::core {

class RunRowKeys;

// key_id of a primary-key value; a unique-constraint key is this flag OR the
// constraint's id.
inline constexpr std::uint16_t kPrimaryKeyConflictId = 0;
inline constexpr std::uint16_t kUniqueConflictFlag = 0x8000;
// The table id of external-table state keys: 2^64 - 2, never a real table.
inline constexpr std::uint64_t kExternalStateConflictTable = 0xFFFF'FFFF'FFFF'FFFEull;

// A list of conflict keys in order, held 8 bytes a key: consecutive keys of
// one kind, table and key id share a group, and each key keeps only what
// tells it from its neighbours (a row id or a key hash). A million-row
// load's keys take 8 MB here instead of 40 as ConflictKey values.
class PackedConflictKeys {
public:
    PackedConflictKeys() = default;
    PackedConflictKeys(std::initializer_list<ConflictKey> keys);
    PackedConflictKeys(const std::vector<ConflictKey>& keys);

    void push_back(const ConflictKey& key);
    void reserve(std::size_t keys) { values_.reserve(keys); }
    // `more`'s keys after these.
    void append(const PackedConflictKeys& more);
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    // Hands the keys to `visit` in order, a few thousand at a time, until it
    // returns true; says whether it did.
    bool any_chunk(const std::function<bool(std::span<const ConflictKey>)>& visit) const;
    std::vector<ConflictKey> unpacked() const;

private:
    // A stretch of keys equal but for their own value; `fixed` is the
    // field a key of the kind does not vary (a Row's key hash, a Key's row
    // id), kept so that every key reads back exactly as it was given.
    struct Group {
        ConflictKey::Kind kind = ConflictKey::Kind::Row;
        std::uint16_t key_id = 0;
        std::uint64_t table_id = 0;
        std::uint64_t fixed = 0;
        // One past the group's last key.
        std::size_t end = 0;
    };

    // Key `at`, of `group`.
    ConflictKey key_at(const Group& group, std::size_t at) const;
    // Whether keys of `group` extend the last group rather than begin one.
    bool continues_last(const Group& group) const;

    std::vector<Group> groups_;
    // Per key: a Row's row id, a Key's hash; a Table's row id (0 when made
    // by ConflictKey::table).
    std::vector<std::uint64_t> values_;
};

// SipHash-1-3 with zero keys over the bytes' length (u64 little-endian) and
// the bytes.
std::uint64_t conflict_key_hash(std::span<const std::uint8_t> key_bytes);
// The hash of a primary-key value's key bytes: the bytes themselves read
// big-endian when they are eight (an integer's, a float's, a time's), so that
// a load's ascending integer keys give hashes ascending by one, which the
// committed-write index keeps as one range; else conflict_key_hash. Two
// eight-byte values share it only when their bytes are equal.
std::uint64_t primary_key_conflict_hash(std::span<const std::uint8_t> key_bytes);

// The keys of normalized writes, in write order, duplicates kept, the
// external-table keys last: a Key per primary-key cell and per complete
// unique-constraint key of an insert (an insert into a table the catalog
// lacks yields none), a Row per deletion, a Table per truncate. An Update is
// refused (Other "transaction contains an unnormalized update during
// preparation"). Called under the catalog read lock; `cancel` is checked
// before the first and every 256th write, and likewise for the state
// changes.
Result<PackedConflictKeys> write_conflict_keys(const Catalog& catalog, std::span<const StagedWrite> writes,
                                                     std::span<const ExternalStateWrite> external_states,
                                                     const CancellationScope* cancel);

// Whether the keys of the inserts a commit writes as runs can be made from
// the runs once they are written (run_conflict_keys), so that they are not
// held beside the staged rows: each table the writes touch has at most one
// primary-key column and no unique constraint, whose keys need the cells
// the runs no longer keep.
bool write_keys_from_runs(const Catalog& catalog, std::span<const StagedWrite> writes);

// The keys write_conflict_keys gives the inserts a run of `table_id` holds,
// in row order, from the primary-key bytes the run keeps of each row: a Key
// per row that has one. `cancel` is checked before the first and every
// 256th row.
Result<PackedConflictKeys> run_conflict_keys(std::uint64_t table_id, const RunRowKeys& rows,
                                             const CancellationScope* cancel);

// A serializable transaction's read keys: a Row per read-set entry, then a
// Table per table read. Empty under snapshot isolation.
std::vector<ConflictKey> read_conflict_keys(const CoreTransaction& txn);
// The same from a transaction's isolation and read sets, once the commit has
// taken them out of the transaction.
std::vector<ConflictKey> read_conflict_keys(std::uint8_t isolation,
                                            const std::set<std::pair<std::uint64_t, std::uint64_t>>& read_set,
                                            const std::set<std::uint64_t>& table_reads);

}  // namespace rerazuder::core
