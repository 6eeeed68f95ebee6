#pragma once

// Writes to a table's in-memory state: whether the table may be written at all
// (and the poisoning that stops it), the application of a committed write set
// or of a run's rows, the replay of logged row writes, and the in-memory
// version counts its statistics report.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/table/table_engine.h"
#include "types/include/hlc.h"

// Whether a table may be written, and the poisoning that stops it. The first
// test of every write to a table's own state refuses a table that may not be
// written, or that a late commit failure left in doubt, before anything
// changes. A step past a table's commit point that failed marks the table,
// and when it commits through the database's log the database too, unusable
// for writes: what is durable no longer matches what is installed, and only a
// reopen brings them together again.

namespace rerazuder::core {

inline constexpr const char* kTablePoisonedText = "table poisoned by post-commit failure; reopen required";

// ReadOnlyReplica for a read-only table or a detached copy (it has nowhere to
// commit); Other (kTablePoisonedText) for a poisoned table; the database's
// own refusal once a log sync or a step past a commit point failed.
Result<void> check_table_writable(const TableEngine& table);

// `epoch` and `cause` are what the database's later refusals report.
void poison_table(TableEngine& table, uint64_t epoch, const Error& cause);

// Applies the live rows of one committed write set to a table's in-memory
// state: key ownership, the reservoir sample, the memtable and the live-row
// count. Runs after the write set is durable, on the writer's copy.

struct AppliedRow {
    Row row;  // live, with its row id and committed epoch set
    std::optional<types::HlcTimestamp> commit_ts;
};

// Who applies the rows. A database commit drops the whole result cache and
// forgets the written columns straight after, so it notes none (sparing a
// tree of them built per commit); and it allocated every row id itself, so
// no earlier version under one has postings to move.
enum class AppliedBy { Table, DatabaseCommit };

// With `check_keys` the rows may reuse keys owned by other rows: the owner
// gets a tombstone at the new row's epoch. Without it the caller guarantees
// every row is a fresh insert whose key nobody owns.
void apply_write_set(TableEngine& table, std::vector<AppliedRow> rows, bool check_keys,
                     AppliedBy by = AppliedBy::Table);

// Writes a deletion marker for `row_id`; with `look_up_first` the live count
// falls by one unless the memtable's version at `epoch` is itself deleted.
void put_tombstone(TableEngine& table, uint64_t row_id, uint64_t epoch, std::optional<types::HlcTimestamp> commit_ts,
                   bool look_up_first);

// Deletes a row by id at `epoch`: its version visible there (TTL aside) is
// kept in `deleted_by_key` under its primary key, and a tombstone is written;
// the live count falls only when such a version exists. Fails only when a
// run cannot be read.
Result<void> apply_deletion(TableEngine& table, uint64_t row_id, uint64_t epoch,
                            std::optional<types::HlcTimestamp> commit_ts);

// The index key of a row's primary-key cell (its big-endian key bytes), or
// none when the schema has no primary-key column or the row lacks the cell.
std::optional<KeyBytes> primary_key_of(const Schema& schema, const Row& row);

// The key a row of a table without a primary-key column is indexed under:
// its row id, 8 bytes big-endian.
KeyBytes row_id_key(uint64_t row_id);

// The in-memory bookkeeping for rows a commit brought in as a whole sorted
// run (a large insert written before the commit point): the rows themselves
// are read from the run, already in the table's run list; only the keys, the
// row sample, the counters and the deletion versions of the rows they
// replace change here.

// What a run's rows change in their table once the run is installed, kept
// apart from the rows themselves: per row, in run order, its id and its
// primary key's bytes (none for a row without its key cell), and the column
// ids the rows carry. A load's rows take consecutive ids and keys of one
// width (integer keys): their ids are held as stretches and their keys'
// ends found from that width, so a row costs its key's bytes alone.
class RunRowKeys {
public:
    RunRowKeys() = default;
    // A moved-from one holds no row, as its vectors alone once made it.
    RunRowKeys(RunRowKeys&& other) noexcept { *this = std::move(other); }
    RunRowKeys& operator=(RunRowKeys&& other) noexcept;
    // The keys of `rows` under `schema` (row-id keys without a primary key).
    static RunRowKeys of(const Schema& schema, std::span<const Row> rows);

    void reserve(std::size_t rows, std::size_t key_bytes);
    // A row without a primary key passes no key: its row-id key is taken
    // when the table has none, else it owns no key.
    // Inline for a load's usual row (the next row id, a key as wide as every
    // one before), its bytes copied in place: a staged row comes through
    // here once, and the call alone cost it more than these checks.
    void add(std::uint64_t row_id, std::optional<std::span<const std::uint8_t>> key) {
        if (key && one_width_ && all_keyed_ && key->size() == key_width_ && rows_ != 0 && last_row_id_ != UINT64_MAX &&
            row_id == last_row_id_ + 1) {
            last_row_id_ = row_id;
            max_row_id_ = std::max(max_row_id_, row_id);
            if (key_size_ + key_width_ > key_room_) grow_key_room(key_width_);
            // An integer key's eight bytes are one store.
            if (key_width_ == 8) {
                std::memcpy(key_bytes_.get() + key_size_, key->data(), 8);
            } else if (key_width_ != 0) {
                std::memcpy(key_bytes_.get() + key_size_, key->data(), key_width_);
            }
            key_size_ += key_width_;
            ++rows_;
            return;
        }
        add_any(row_id, key);
    }
    void set_columns(std::vector<std::uint16_t> column_ids) { columns_ = std::move(column_ids); }
    // Every row's id raised by `by`: keys noted as rows are staged, before
    // the commit gives the rows their ids.
    void raise_row_ids(std::uint64_t by);

    std::size_t size() const { return rows_; }
    std::uint64_t row_id(std::size_t row) const;
    // The greatest row id of the rows, 0 when there are none.
    std::uint64_t max_row_id() const { return max_row_id_; }
    // None when the row carries no key cell.
    std::optional<std::span<const std::uint8_t>> key(std::size_t row) const;
    // Ascending, each once.
    const std::vector<std::uint16_t>& columns() const { return columns_; }

private:
    // Rows from `first_row` on take consecutive ids from `first_id`, up to
    // the next stretch's first row.
    struct IdStretch {
        std::size_t first_row = 0;
        std::uint64_t first_id = 0;
    };
    // add past its inline case.
    void add_any(std::uint64_t row_id, std::optional<std::span<const std::uint8_t>> key);

    std::vector<IdStretch> id_stretches_;
    std::uint64_t last_row_id_ = 0;
    std::uint64_t max_row_id_ = 0;
    // Room for `bytes` more key bytes, grown geometrically.
    void grow_key_room(std::size_t bytes);

    std::size_t rows_ = 0;
    // Every key's bytes, one after the other, in room made without filling
    // it (each byte is written once, as its key is added): `key_size_` of
    // `key_room_` bytes written.
    std::unique_ptr<std::uint8_t[]> key_bytes_;
    std::size_t key_size_ = 0;
    std::size_t key_room_ = 0;
    // While every row has a key, `has_key_` stays empty: a load's rows cost
    // no flag each. From the first row without one, `has_key_[i]` tells
    // whether row i has one.
    bool all_keyed_ = true;
    std::vector<bool> has_key_;
    // The rows reserve was given room for.
    std::size_t reserved_rows_ = 0;
    // While every row's key is `key_width_` bytes long (0 for a row
    // without one), row i's key starts at i * key_width_ and `key_ends_` is
    // empty; from the first row of another length on, `key_ends_[i]` is
    // where row i's key ends.
    std::size_t key_width_ = 0;
    bool one_width_ = true;
    std::vector<std::uint32_t> key_ends_;
    std::vector<std::uint16_t> columns_;
};

// The rows in run order. A row whose primary key another row owns (an
// earlier row of the table or of the same run) takes the key over: the
// former owner gets a deletion version at `epoch` in the memtable. The next
// row id rises past the rows; secondary indexes are rebuilt over the run on
// next use. Full "row-id namespace exhausted", with nothing changed, when a
// row id lies at or above 2^64 - 2.
Result<void> apply_run_rows(TableEngine& table, const RunRowKeys& rows, std::uint64_t epoch,
                            types::HlcTimestamp commit_ts);

// Applies the committed row writes that the shared log holds but a table's
// runs do not to the table's in-memory state at open: the memtable, the
// primary-key index and the row-id and AUTO_INCREMENT high-water marks. The
// caller holds the table exclusively (copy-on-write under its lock).

struct ReplayedDeletion {
    uint64_t row_id = 0;
    uint64_t epoch = 0;
    std::optional<types::HlcTimestamp> commit_ts;

    bool operator==(const ReplayedDeletion&) const = default;
};

// One logged batch of replayed rows: every row carries `epoch` as its
// `committed_epoch` and was committed at `commit_ts`.
struct ReplayedBatch {
    std::vector<Row> rows;
    uint64_t epoch = 0;
    std::optional<types::HlcTimestamp> commit_ts;
};

// The batches in log order; their rows are applied epoch by epoch,
// ascending, the input order kept within an epoch. Of rows of one epoch sharing a primary key only the last is kept;
// an older owner of the key gets a deletion at the new row's epoch. The
// deletions follow, in order. Full "row-id namespace exhausted" or
// "AUTO_INCREMENT namespace exhausted" refuse the replay before any row is
// applied (the marks of the rows before the offending one are raised).
// The table's live-row count after the replay when it follows from the
// writes alone, without a scan: the table held no row before it and no
// deletion is replayed, so each row kept is live but for those a later
// epoch's row displaced. None otherwise.
Result<std::optional<uint64_t>> replay_row_writes(TableEngine& table, std::vector<ReplayedBatch> batches,
                                                  std::span<const ReplayedDeletion> deletions);
// The same for rows each with its own epoch and commit time: consecutive
// rows that share both are one batch.
Result<std::optional<uint64_t>> replay_row_writes(TableEngine& table, std::vector<AppliedRow> rows,
                                                  std::span<const ReplayedDeletion> deletions);

// Drops the primary-key entry of a row deleted at `epoch` when that entry
// still names the row. The key is the row's as of the epoch before; when no
// version shows it, the complete row-to-key map is built from the index.
void unmap_row_primary_key(TableEngine& table, uint64_t row_id, uint64_t epoch);

// How many row versions a table holds in memory, as its statistics report
// them: entries of the active layer plus every frozen layer, deletion
// markers included.

uint64_t table_memtable_len(const TableEngine& table);

uint64_t table_mutable_run_len(const TableEngine& table);

}  // namespace rerazuder::core
