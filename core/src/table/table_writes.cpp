#include "core/src/table/table_writes.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/src/guards/lifecycle_cell.h"
#include "core/src/memtable/memtable.h"
#include "core/src/memtable/resident_room.h"
#include "core/src/saturating.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/incremental_aggregates.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/primary_key_index.h"
#include "core/src/table/table_index_rows.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_reset.h"
#include "core/src/table/table_internals.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

namespace {

// The database alone: a shared commit whose outcome is unknown leaves the
// table's installed state as it was. The first cause is kept.
void poison_database(const TableCommitServices& services, uint64_t epoch, const Error& cause) {
    services.commit->poison()->poison_after_commit(epoch, cause);
    poison_lifecycle(*services.commit->lifecycle());
}

}  // namespace

Result<void> check_table_writable(const TableEngine& table) {
    if (table.staging().commit_sink.is_detached() || table.counters().read_only) return fail(Error::read_only_replica());
    if (table.counters().poisoned) return fail(Error::other(kTablePoisonedText));
    const TableCommitServices* shared = table.staging().commit_sink.shared_services();
    if (shared != nullptr && shared->commit->poison()->is_set()) return fail(shared->commit->poison()->refusal());
    if (shared != nullptr && shared->commit->sync()->poisoned()) return fail(Error::other("database poisoned by fsync error"));
    return {};
}

void poison_table(TableEngine& table, uint64_t epoch, const Error& cause) {
    table.mutable_counters(table_internal).poisoned = true;
    const TableCommitServices* shared = table.mutable_staging(table_internal).commit_sink.shared_services();
    if (shared != nullptr) poison_database(*shared, epoch, cause);
}

namespace {

// Ascending Int64 keys into an empty key index cannot collide with anything.
bool is_fast_insert(const TableEngine& table, const ColumnDef* pk, const std::vector<AppliedRow>& rows, bool check_keys) {
    if (rows.size() < 2 || pk == nullptr || !check_keys || !table.keys().primary_key_index.empty()) {
        return false;
    }
    std::optional<int64_t> previous;
    for (const AppliedRow& applied : rows) {
        auto cell = applied.row.columns.find(pk->id);
        if (cell == applied.row.columns.end() || cell->second.kind() != ValueKind::Int64) return false;
        if (previous && cell->second.as_int64() <= *previous) return false;
        previous = cell->second.as_int64();
    }
    return true;
}

// The postings of a row whose key another row id takes over leave the
// bitmap indexes with it; an unreadable version leaves them to the rebuild.
void unindex_superseded(TableEngine& table, uint64_t owner) {
    auto previous = newest_live_row(table, owner);
    if (!previous) {
        table.mutable_changes(table_internal).indexes_ready = false;
        return;
    }
    if (*previous) unindex_row(table, **previous);
}

}  // namespace

KeyBytes row_id_key(uint64_t row_id) {
    KeyBytes key(8);
    for (int i = 0; i < 8; ++i) key[static_cast<std::size_t>(i)] = static_cast<uint8_t>(row_id >> (56 - 8 * i));
    return key;
}

std::optional<KeyBytes> primary_key_of(const Schema& schema, const Row& row) {
    const ColumnDef* pk = schema.primary_key_column();
    if (pk == nullptr) return std::nullopt;
    auto cell = row.columns.find(pk->id);
    if (cell == row.columns.end()) return std::nullopt;
    return value_key_bytes(cell->second);
}

void put_tombstone(TableEngine& table, uint64_t row_id, uint64_t epoch, std::optional<types::HlcTimestamp> commit_ts,
                   bool look_up_first) {
    if (look_up_first) {
        const RowVersion* current =
            memtable_visible_version(table.mutable_memory(table_internal).memtable, row_id, SnapshotStamp{{}, epoch});
        if (!(current != nullptr && current->row.deleted) && table.mutable_counters(table_internal).row_count > 0) --table.mutable_counters(table_internal).row_count;
    }
    RowVersion marker;
    marker.row.row_id = RowId{row_id};
    marker.row.committed_epoch = epoch;
    marker.row.deleted = true;
    marker.commit_ts = commit_ts;
    memtable_put(table.mutable_memory(table_internal).memtable, std::move(marker));
    drop_incremental_aggregates(table);
    table.mutable_keys(table_internal).keys_by_row.forget(row_id);
    table.mutable_changes(table_internal).tombstones.add(row_id);
    table.mutable_changes(table_internal).has_deletes = true;
}

Result<void> apply_deletion(TableEngine& table, uint64_t row_id, uint64_t epoch,
                            std::optional<types::HlcTimestamp> commit_ts) {
    // The one id's newest version, without the batch read's maps and lists;
    // any version not a deletion marker is live: an expired row is still
    // deleted.
    auto current = newest_visible_version(table, row_id, SnapshotStamp{{}, epoch});
    if (!current) return fail(std::move(current.error()));
    const bool live = current->has_value() && !(*current)->row.deleted;
    if (live) {
        Row& row = (*current)->row;
        unindex_row(table, row);
        if (auto key = primary_key_of(table.schema(), row)) {
            table.mutable_keys(table_internal).deleted_by_key.insert_or_assign(std::move(*key), std::move(row));
        }
    }
    put_tombstone(table, row_id, epoch, commit_ts, live);
    return {};
}

void apply_write_set(TableEngine& table, std::vector<AppliedRow> rows, bool check_keys, AppliedBy by) {
    const ColumnDef* pk = table.schema().primary_key_column();
    const bool fast_insert = is_fast_insert(table, pk, rows, check_keys);
    std::optional<index::RowIndexing> indexing;
    if (index::has_row_maintained_indexes(table.schema())) indexing.emplace(row_indexing(table));
    // Rows mostly carry the same columns: each set of them is noted once.
    std::vector<uint16_t> noted;
    auto same_columns = [&noted](const ColumnMap& columns) {
        return std::ranges::equal(noted, columns, {}, {}, &ColumnMap::value_type::first);
    };
    // One buffer keys every row: a commit of many rows allocates no key per row.
    KeyBytes key;
    for (AppliedRow& applied : rows) {
        Row& row = applied.row;
        const uint64_t row_id = row.row_id.value;
        if (by == AppliedBy::Table && !same_columns(row.columns)) {
            noted.clear();
            noted.reserve(row.columns.size());
            for (const auto& [column_id, value] : row.columns) {
                table.mutable_changes(table_internal).written_columns.insert(column_id);
                noted.push_back(column_id);
            }
        }
        // Before the put, so that a version this one replaces under the same
        // id can still be read and its postings moved.
        if (indexing) {
            const bool may_replace = by == AppliedBy::Table && row_id < table.mutable_memory(table_internal).next_row_id;
            index_committed_row(table, *indexing, row, may_replace);
        }
        if (pk == nullptr) {
            table.mutable_keys(table_internal).primary_key_index.insert(row_id_key(row_id), row_id);
        } else if (auto cell = row.columns.find(pk->id); cell != row.columns.end()) {
            value_key_bytes_into(cell->second, key);
            if (check_keys && !fast_insert) {
                auto& keys = table.mutable_keys(table_internal);
                if (!keys.deleted_by_key.empty()) keys.deleted_by_key.erase(key);
                if (auto owner = keys.primary_key_index.lookup(key); owner && *owner != row_id) {
                    if (indexing) unindex_superseded(table, *owner);
                    put_tombstone(table, *owner, row.committed_epoch, applied.commit_ts, true);
                }
            }
            auto& keys = table.mutable_keys(table_internal);
            keys.keys_by_row.note(row_id, key);
            keys.primary_key_index.insert(key, row_id);
        }
        table.mutable_changes(table_internal).sample.offer(row_id);
        // A kept aggregate folded the row this id named before.
        if (row_id < table.mutable_memory(table_internal).next_row_id) drop_incremental_aggregates(table);
        if (row_id >= table.mutable_memory(table_internal).next_row_id) table.mutable_memory(table_internal).next_row_id = saturating_add_u64(row_id, 1);
        RowVersion version{std::move(row), applied.commit_ts};
        memtable_put(table.mutable_memory(table_internal).memtable, std::move(version));
        table.mutable_counters(table_internal).row_count = saturating_add_u64(table.mutable_counters(table_internal).row_count, 1);
    }
    table.mutable_counters(table_internal).write_count = saturating_add_u64(table.mutable_counters(table_internal).write_count, 1);
}

namespace {

// The first id that is never a row id.
constexpr std::uint64_t kRowIdLimit = 0xFFFF'FFFF'FFFF'FFFEull;

}  // namespace

RunRowKeys RunRowKeys::of(const Schema& schema, std::span<const Row> rows) {
    RunRowKeys out;
    const ColumnDef* pk = schema.primary_key_column();
    std::vector<std::uint16_t> columns;
    for (const Row& row : rows) {
        for (const auto& cell : row.columns) columns.push_back(cell.first);
        if (pk == nullptr) {
            out.add(row.row_id.value, std::nullopt);
        } else if (auto key = primary_key_of(schema, row)) {
            out.add(row.row_id.value, std::span<const std::uint8_t>(*key));
        } else {
            out.add(row.row_id.value, std::nullopt);
        }
    }
    std::ranges::sort(columns);
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    out.set_columns(std::move(columns));
    return out;
}

RunRowKeys& RunRowKeys::operator=(RunRowKeys&& other) noexcept {
    if (this == &other) return *this;
    id_stretches_ = std::move(other.id_stretches_);
    other.id_stretches_.clear();
    last_row_id_ = std::exchange(other.last_row_id_, 0);
    max_row_id_ = std::exchange(other.max_row_id_, 0);
    rows_ = std::exchange(other.rows_, 0);
    key_bytes_ = std::move(other.key_bytes_);
    key_size_ = std::exchange(other.key_size_, 0);
    key_room_ = std::exchange(other.key_room_, 0);
    all_keyed_ = std::exchange(other.all_keyed_, true);
    has_key_ = std::move(other.has_key_);
    other.has_key_.clear();
    reserved_rows_ = std::exchange(other.reserved_rows_, 0);
    key_width_ = std::exchange(other.key_width_, 0);
    one_width_ = std::exchange(other.one_width_, true);
    key_ends_ = std::move(other.key_ends_);
    other.key_ends_.clear();
    columns_ = std::move(other.columns_);
    other.columns_.clear();
    return *this;
}

void RunRowKeys::reserve(std::size_t rows, std::size_t key_bytes) {
    reserved_rows_ = std::max(reserved_rows_, rows);
    if (!all_keyed_) has_key_.reserve(rows);
    if (key_bytes > key_room_ - key_size_) grow_key_room(key_bytes);
}

void RunRowKeys::grow_key_room(std::size_t bytes) {
    const std::size_t room = std::max(key_size_ + bytes, 2 * key_room_);
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(room);
    if (key_size_ != 0) std::memcpy(grown.get(), key_bytes_.get(), key_size_);
    key_bytes_ = std::move(grown);
    key_room_ = room;
}

void RunRowKeys::add_any(std::uint64_t row_id, std::optional<std::span<const std::uint8_t>> key) {
    const std::size_t row = size();
    if (row == 0 || last_row_id_ == UINT64_MAX || row_id != last_row_id_ + 1) {
        id_stretches_.push_back(IdStretch{row, row_id});
    }
    last_row_id_ = row_id;
    max_row_id_ = std::max(max_row_id_, row_id);
    const std::size_t width = key ? key->size() : 0;
    if (row == 0) key_width_ = width;
    if (one_width_ && width != key_width_) {
        // The first row of another length: the ends of the rows before it
        // are written out.
        one_width_ = false;
        key_ends_.reserve(std::max(reserved_rows_, row + 1));
        for (std::size_t i = 1; i <= row; ++i) key_ends_.push_back(static_cast<std::uint32_t>(i * key_width_));
    }
    if (!key && all_keyed_) {
        // The first row without a key: the rows before it each had one.
        all_keyed_ = false;
        has_key_.reserve(std::max(reserved_rows_, row + 1));
        has_key_.assign(row, true);
    }
    if (key && !key->empty()) {
        if (key->size() > key_room_ - key_size_) grow_key_room(key->size());
        std::memcpy(key_bytes_.get() + key_size_, key->data(), key->size());
        key_size_ += key->size();
    }
    if (!one_width_) key_ends_.push_back(static_cast<std::uint32_t>(key_size_));
    if (!all_keyed_) has_key_.push_back(key.has_value());
    ++rows_;
}

void RunRowKeys::raise_row_ids(std::uint64_t by) {
    for (IdStretch& stretch : id_stretches_) stretch.first_id += by;
    last_row_id_ += by;
    if (size() != 0) max_row_id_ += by;
}

std::uint64_t RunRowKeys::row_id(std::size_t row) const {
    // A load's rows are one stretch.
    if (id_stretches_.size() == 1) return id_stretches_.front().first_id + row;
    const auto after = std::ranges::upper_bound(id_stretches_, row, {}, &IdStretch::first_row);
    return (after - 1)->first_id + (row - (after - 1)->first_row);
}

std::optional<std::span<const std::uint8_t>> RunRowKeys::key(std::size_t row) const {
    if (!all_keyed_ && !has_key_[row]) return std::nullopt;
    const std::span<const std::uint8_t> bytes(key_bytes_.get(), key_size_);
    if (one_width_) return bytes.subspan(row * key_width_, key_width_);
    const std::uint32_t start = row == 0 ? 0 : key_ends_[row - 1];
    return bytes.subspan(start, key_ends_[row] - start);
}

namespace {

// Whether `key` sorts after every key, owned or removed, of the index's
// frozen layers.
bool sorts_after_frozen_keys(const PrimaryKeyIndex& index, std::span<const std::uint8_t> key) {
    if (!index.frozen_layers()) return true;
    return std::ranges::all_of(*index.frozen_layers(), [&](const auto& layer) { return layer->sorts_last(key); });
}

// Into an index holding nothing yet (a table's first load), the first
// stretch of rows whose keys ascend, each past the one before, is laid out
// as one layer and taken as the index's only frozen layer: what inserting
// its keys one by one leaves once frozen, each key compared once and
// nothing appended to a growing layer. Returns how many rows it took;
// `tail` is left at the last key taken. `keyed`: the table has a key column
// (else a row's key is its id's).
std::size_t lay_out_first_load_keys(PrimaryKeyIndex& index, const RunRowKeys& rows, bool keyed,
                                    std::optional<std::span<const std::uint8_t>>& tail) {
    std::size_t taken = 0;
    if (!index.empty() || rows.size() < 2) return taken;
    // While every key is eight bytes long, the layer's numbers (a key's
    // bytes read big-endian); a row id's key is its big-endian bytes, so
    // without a key column the numbers are the ids.
    std::vector<std::uint64_t> numbers;
    std::vector<std::uint64_t> owners;
    numbers.reserve(rows.size());
    owners.reserve(rows.size());
    bool eight_bytes = true;
    for (; taken < rows.size(); ++taken) {
        const std::uint64_t row_id = rows.row_id(taken);
        std::uint64_t number = row_id;
        if (keyed) {
            const auto key_span = rows.key(taken);
            // A row without a key, or one the rows below take on.
            if (!key_span) break;
            if (eight_bytes && key_span->size() == 8) {
                number = platform::load_be<std::uint64_t>(*key_span, 0);
                if (!numbers.empty() && number <= numbers.back()) break;
            } else {
                if (tail && !std::ranges::lexicographical_compare(*tail, *key_span)) break;
                eight_bytes = false;
            }
            tail = key_span;
        } else if (taken != 0 && row_id <= owners.back()) {
            break;
        }
        if (eight_bytes) {
            numbers.push_back(number);
            owners.push_back(row_id);
        }
    }
    if (taken == 0) return taken;
    PrimaryKeyLayer layer;
    if (eight_bytes) {
        // The layer keeps the arrays: no room past its keys.
        if (taken < rows.size()) {
            numbers.shrink_to_fit();
            owners.shrink_to_fit();
        }
        layer = PrimaryKeyLayer::from_eight_byte_keys(std::move(numbers), std::move(owners));
    } else {
        numbers = {};
        owners = {};
        layer.reserve(taken);
        for (std::size_t i = 0; i < taken; ++i) layer.append(*rows.key(i), rows.row_id(i));
    }
    index = PrimaryKeyIndex::from_sorted(std::move(layer));
    return taken;
}

}  // namespace

Result<void> apply_run_rows(TableEngine& table, const RunRowKeys& rows, std::uint64_t epoch,
                            types::HlcTimestamp commit_ts) {
    if (rows.size() != 0 && rows.max_row_id() >= kRowIdLimit) {
        return fail(Error::full("row-id namespace exhausted"));
    }
    const ColumnDef* pk = table.schema().primary_key_column();
    // Taken once: the first takes the table's parts for this state alone,
    // and nothing below shares them again, so the references stay valid.
    auto& changes = table.mutable_changes(table_internal);
    auto& counters = table.mutable_counters(table_internal);
    auto& keys = table.mutable_keys(table_internal);
    auto& memory = table.mutable_memory(table_internal);
    for (const std::uint16_t column_id : rows.columns()) changes.written_columns.insert(column_id);
    // A kept aggregate folded a row whose id the run reuses.
    bool reuses_row_id = false;
    // While the rows' keys ascend past every key the index held before the
    // run (a load's), none has an owner to look up and each goes on the end.
    // Known only while nothing was written since the last freeze but these
    // keys; `tail` is the last of them.
    bool past_every_key = !keys.primary_key_index.has_unfrozen_writes();
    std::optional<std::span<const std::uint8_t>> tail;
    // A table's first load lays its ascending keys out as one layer; `bulk`
    // rows are taken.
    const std::size_t bulk = lay_out_first_load_keys(keys.primary_key_index, rows, pk != nullptr, tail);
    // Neither map takes an entry below unless it held one before: the
    // deleted rows' keys only shrink, and tracking never starts here.
    const bool key_maps = !keys.deleted_by_key.empty() || keys.keys_by_row.tracked();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint64_t row_id = rows.row_id(i);
        // Counted before a later row of the run can supersede it, so that
        // its deletion version takes it off again.
        counters.row_count = saturating_add_u64(counters.row_count, 1);
        if (pk == nullptr) {
            if (i >= bulk) keys.primary_key_index.insert(row_id_key(row_id), row_id);
        } else if (i < bulk && !key_maps) {
            // The key is on the index and no map keeps it.
        } else if (const auto key_span = rows.key(i)) {
            // The key is copied out only where a map keeps or looks up a copy.
            if (!keys.deleted_by_key.empty()) keys.deleted_by_key.erase(KeyBytes(key_span->begin(), key_span->end()));
            if (keys.keys_by_row.tracked()) keys.keys_by_row.note(row_id, KeyBytes(key_span->begin(), key_span->end()));
            if (i >= bulk) {
                if (past_every_key) {
                    past_every_key = tail ? std::ranges::lexicographical_compare(*tail, *key_span)
                                          : sorts_after_frozen_keys(keys.primary_key_index, *key_span);
                }
                if (!past_every_key) {
                    if (auto owner = keys.primary_key_index.lookup(*key_span); owner && *owner != row_id) {
                        put_tombstone(table, *owner, epoch, commit_ts, true);
                    }
                }
                keys.primary_key_index.insert(*key_span, row_id);
                tail = key_span;
            }
        }
        changes.sample.offer(row_id);
        if (row_id < memory.next_row_id) reuses_row_id = true;
        if (row_id >= memory.next_row_id) memory.next_row_id = saturating_add_u64(row_id, 1);
    }
    if (reuses_row_id) drop_incremental_aggregates(table);
    // The primary-key index is whole now; only indexes built from the rows
    // (row-maintained ones, a learned range over the runs) must be rebuilt.
    // Marking the table stale otherwise made its next commit read every row
    // back and write the global index, however large the table.
    if (rows.size() != 0 && index::has_indexes_built_from_rows(table.schema())) changes.indexes_ready = false;
    counters.write_count = saturating_add_u64(counters.write_count, 1);
    return {};
}

namespace {

// Row ids 2^64 - 2 and 2^64 - 1 can never be followed by a next row id.
constexpr uint64_t kLastReplayableRowId = std::numeric_limits<uint64_t>::max() - 2;

Result<void> raise_high_water_marks(TableEngine& table, const Row& row) {
    const uint64_t row_id = row.row_id.value;
    if (row_id > kLastReplayableRowId) return fail(Error::full("row-id namespace exhausted"));
    if (row_id >= table.mutable_memory(table_internal).next_row_id) table.mutable_memory(table_internal).next_row_id = row_id + 1;
    AutoIncrement& counter = table.mutable_keys(table_internal).auto_increment;
    if (counter.state == AutoIncState::Absent) return {};
    auto cell = row.columns.find(counter.column_id);
    if (cell == row.columns.end() || cell->second.kind() != ValueKind::Int64) return {};
    const int64_t value = cell->second.as_int64();
    if (value == std::numeric_limits<int64_t>::max()) return fail(Error::full("AUTO_INCREMENT namespace exhausted"));
    if (value + 1 > counter.next) counter.next = value + 1;
    return {};
}

// One commit epoch's rows: the batches logged at it, taken in order as
// they came, with no copy of the rows into one array.
class EpochGroup {
public:
    explicit EpochGroup(std::span<ReplayedBatch> batches) : batches_(batches) {
        for (const ReplayedBatch& batch : batches_) size_ += batch.rows.size();
    }

    std::size_t size() const { return size_; }
    uint64_t epoch() const { return batches_.front().epoch; }
    const std::optional<types::HlcTimestamp>& first_commit_ts() const { return batches_.front().commit_ts; }
    // visit(i, row, commit_ts) for each row, `i` its place in the epoch.
    template <class Visit>
    void each(Visit&& visit) const {
        std::size_t i = 0;
        for (ReplayedBatch& batch : batches_) {
            for (Row& row : batch.rows) visit(i++, row, batch.commit_ts);
        }
    }

private:
    std::span<ReplayedBatch> batches_;
    std::size_t size_ = 0;
};

// Where replayed rows go: laid flat, in arrival order, as one frozen layer
// once the replay's rows are in, so that they never pass through the
// active tree nor are copied out of it by the first read's freeze. A
// tombstone must come after the rows before it, so from the first one on
// the rows join the tree in order, as commits write them.
class ReplayLanding {
public:
    ReplayLanding(TableEngine& table, std::size_t rows) : table_(table) {
        versions_.reserve(rows);
        make_resident_on_workers(versions_.data(), rows * sizeof(RowVersion));
    }

    void put(RowVersion&& version) {
        if (in_tree_) {
            memtable_put(table_.mutable_memory(table_internal).memtable, std::move(version));
            return;
        }
        versions_.push_back(std::move(version));
    }
    // Before anything else is written to the memtable or read from it.
    void settle() {
        if (in_tree_) return;
        in_tree_ = true;
        memtable_put_frozen(table_.mutable_memory(table_internal).memtable, std::move(versions_));
    }

private:
    TableEngine& table_;
    std::vector<RowVersion> versions_;
    bool in_tree_ = false;
};

// The primary keys of one epoch's rows, packed in one buffer: a million
// replayed rows keyed one vector each spent a tenth of the replay allocating
// and freeing them.
class EpochKeys {
public:
    EpochKeys(const ColumnDef& pk, const EpochGroup& group) {
        spans_.reserve(group.size());
        bytes_.reserve(group.size() * sizeof(uint64_t));
        std::vector<uint8_t> one;
        group.each([&](std::size_t, const Row& row, const auto&) {
            auto cell = row.columns.find(pk.id);
            if (cell == row.columns.end()) {
                spans_.emplace_back(kNoKey, 0);
                return;
            }
            value_key_bytes_into(cell->second, one);
            spans_.emplace_back(bytes_.size(), one.size());
            bytes_.insert(bytes_.end(), one.begin(), one.end());
        });
    }

    bool has(std::size_t i) const { return spans_[i].first != kNoKey; }
    // Only for a row that has a key.
    std::span<const uint8_t> key(std::size_t i) const {
        return std::span(bytes_).subspan(spans_[i].first, spans_[i].second);
    }
    std::size_t size() const { return spans_.size(); }

private:
    static constexpr std::size_t kNoKey = std::numeric_limits<std::size_t>::max();

    std::vector<uint8_t> bytes_;
    // Each row's key as (offset, length) in `bytes_`; kNoKey for a row
    // without one.
    std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

bool bytes_less(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// The highest key a replay has mapped, while every key it mapped before
// lies below it: an epoch whose keys rise from above it displaces no owner,
// and a bulk load replayed into a table with no key yet looks none up.
class MappedKeysBelow {
public:
    explicit MappedKeysBelow(bool index_empty) : known_(index_empty) {}

    // Whether every key mapped so far sorts before `key`.
    bool all_before(std::span<const uint8_t> key) const { return known_ && (!highest_ || bytes_less(*highest_, key)); }
    // An epoch mapped its keys: `above` when they rose from past every key
    // mapped before, `last` the highest of them.
    void mapped(bool above, std::optional<std::span<const uint8_t>> last) {
        if (!above) {
            known_ = false;
        } else if (last) {
            highest_.emplace(last->begin(), last->end());
        }
    }

private:
    bool known_;
    std::optional<KeyBytes> highest_;
};

// One commit epoch's rows, in input order; the rows kept, less the older
// owners of their keys they displaced.
int64_t replay_epoch(TableEngine& table, const EpochGroup& group, ReplayLanding& landing, MappedKeysBelow& below) {
    int64_t live_change = 0;
    const uint64_t epoch = group.epoch();
    const std::optional<types::HlcTimestamp> commit_ts = group.first_commit_ts();
    std::vector<bool> replaced(group.size(), false);
    if (const ColumnDef* pk = table.schema().primary_key_column()) {
        const EpochKeys keys(*pk, group);
        // Only a later row of the epoch under the same key replaces one; rows
        // logged in rising key order, the common bulk load, need no map to
        // tell.
        std::optional<std::span<const uint8_t>> first;
        std::optional<std::span<const uint8_t>> previous;
        bool rising = true;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!keys.has(i)) continue;
            if (previous && !bytes_less(*previous, keys.key(i))) {
                rising = false;
                break;
            }
            if (!first) first = keys.key(i);
            previous = keys.key(i);
        }
        const bool above = rising && (!first || below.all_before(*first));
        if (!rising) {
            const auto by_bytes = [](std::span<const uint8_t> a, std::span<const uint8_t> b) { return bytes_less(a, b); };
            // The last row of the epoch under each key, by position.
            std::map<std::span<const uint8_t>, std::size_t, decltype(by_bytes)> last_by_key(by_bytes);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (!keys.has(i)) continue;
                auto [it, inserted] = last_by_key.try_emplace(keys.key(i), i);
                if (!inserted) {
                    replaced[it->second] = true;
                    it->second = i;
                }
            }
        }
        PrimaryKeyIndex& index = table.mutable_keys(table_internal).primary_key_index;
        // Every displaced owner gets its tombstone before any key is mapped
        // anew: a tombstone forgets its row's key. An index with no key yet,
        // or none at or above this epoch's keys, has no owner to displace.
        if (!index.empty() && !above) {
            group.each([&](std::size_t i, const Row& row, const auto&) {
                if (!keys.has(i) || replaced[i]) return;
                auto owner = index.lookup(keys.key(i));
                if (owner && *owner != row.row_id.value) {
                    landing.settle();
                    put_tombstone(table, *owner, epoch, commit_ts, false);
                    --live_change;
                }
            });
        }
        KeysByRow& keys_by_row = table.mutable_keys(table_internal).keys_by_row;
        group.each([&](std::size_t i, const Row& row, const auto&) {
            if (!keys.has(i) || replaced[i]) return;
            const uint64_t row_id = row.row_id.value;
            if (keys_by_row.tracked()) keys_by_row.note(row_id, KeyBytes(keys.key(i).begin(), keys.key(i).end()));
            index.insert(keys.key(i), row_id);
        });
        below.mapped(above, previous);
    } else {
        group.each([&](std::size_t, const Row& row, const auto&) {
            table.mutable_keys(table_internal).primary_key_index.insert(row_id_key(row.row_id.value), row.row_id.value);
        });
    }
    group.each([&](std::size_t i, Row& row, const std::optional<types::HlcTimestamp>& row_commit_ts) {
        if (replaced[i]) return;
        landing.put(RowVersion{std::move(row), row_commit_ts});
        ++live_change;
    });
    return live_change;
}

void build_complete_key_map(TableEngine& table) {
    table.mutable_keys(table_internal).keys_by_row.track(table.mutable_keys(table_internal).primary_key_index);
}

void unmap_through_complete_map(TableEngine& table, uint64_t row_id) {
    const KeyBytes* known = table.mutable_keys(table_internal).keys_by_row.find(row_id);
    if (known == nullptr) return;
    if (table.mutable_keys(table_internal).primary_key_index.lookup(*known) == row_id) {
        table.mutable_keys(table_internal).primary_key_index.remove(*known);
    }
}

}  // namespace

Result<std::optional<uint64_t>> replay_row_writes(TableEngine& table, std::vector<ReplayedBatch> batches,
                                                  std::span<const ReplayedDeletion> deletions) {
    // Every owner a row displaces is then a row the replay wrote, live
    // until displaced, and displaced once: its key names another row after.
    const bool counted = deletions.empty() && table.files().run_refs.empty() && in_memory_version_count(table) == 0 &&
                         table.keys().primary_key_index.empty();
    int64_t live = 0;
    std::size_t rows = 0;
    for (const ReplayedBatch& batch : batches) {
        for (const Row& row : batch.rows) {
            if (auto raised = raise_high_water_marks(table, row); !raised) return fail(std::move(raised.error()));
        }
        rows += batch.rows.size();
    }
    const bool any_row = rows != 0;
    std::erase_if(batches, [](const ReplayedBatch& batch) { return batch.rows.empty(); });
    const auto by_epoch = [](const ReplayedBatch& a, const ReplayedBatch& b) { return a.epoch < b.epoch; };
    // The log hands them over in commit order nearly always; a batch's rows
    // share its epoch, so ordering the batches orders the rows.
    if (!std::is_sorted(batches.begin(), batches.end(), by_epoch)) {
        std::stable_sort(batches.begin(), batches.end(), by_epoch);
    }
    ReplayLanding landing(table, rows);
    MappedKeysBelow below(table.keys().primary_key_index.empty());
    for (auto begin = batches.begin(); begin != batches.end();) {
        auto end = std::find_if(begin, batches.end(), [&](const ReplayedBatch& batch) { return batch.epoch != begin->epoch; });
        live += replay_epoch(table, EpochGroup(std::span<ReplayedBatch>(begin, end)), landing, below);
        begin = end;
    }
    landing.settle();
    for (const ReplayedDeletion& deletion : deletions) {
        // Before the marker: writing it forgets the row's key in the map.
        unmap_row_primary_key(table, deletion.row_id, deletion.epoch);
        put_tombstone(table, deletion.row_id, deletion.epoch, deletion.commit_ts, false);
    }
    if (any_row || !deletions.empty()) {
        // The sample never saw the replayed rows: the next reader refills it.
        table.mutable_changes(table_internal).sample.mark_partial();
        drop_incremental_aggregates(table);
        invalidate_result_cache(table);
        // Replayed rows bypass per-row index maintenance: the secondary
        // indexes are rebuilt from the rows on their next use.
        if (index::has_row_maintained_indexes(table.schema())) table.mutable_changes(table_internal).indexes_ready = false;
    }
    if (!counted || live < 0) return std::optional<uint64_t>();
    return std::optional<uint64_t>(static_cast<uint64_t>(live));
}

Result<std::optional<uint64_t>> replay_row_writes(TableEngine& table, std::vector<AppliedRow> rows,
                                                  std::span<const ReplayedDeletion> deletions) {
    std::vector<ReplayedBatch> batches;
    for (AppliedRow& applied : rows) {
        const uint64_t epoch = applied.row.committed_epoch;
        if (batches.empty() || batches.back().epoch != epoch || batches.back().commit_ts != applied.commit_ts) {
            batches.push_back(ReplayedBatch{{}, epoch, applied.commit_ts});
        }
        batches.back().rows.push_back(std::move(applied.row));
    }
    return replay_row_writes(table, std::move(batches), deletions);
}

void unmap_row_primary_key(TableEngine& table, uint64_t row_id, uint64_t epoch) {
    if (table.schema().primary_key_column() == nullptr) return;
    if (table.mutable_keys(table_internal).keys_by_row.tracked()) {
        unmap_through_complete_map(table, row_id);
        return;
    }
    if (table.mutable_changes(table_internal).indexes_ready) {
        // Judged by epoch alone, as the commit that deleted the row saw it.
        const SnapshotStamp before{{}, epoch == 0 ? 0 : epoch - 1};
        auto version = locate_row_versions(table, row_id, before, std::numeric_limits<int64_t>::min());
        if (version) {
            if (auto key = primary_key_of(table.schema(), version->row)) {
                if (table.mutable_keys(table_internal).primary_key_index.lookup(*key) == row_id) {
                    table.mutable_keys(table_internal).primary_key_index.remove(*key);
                }
                return;
            }
        }
    }
    build_complete_key_map(table);
    unmap_through_complete_map(table, row_id);
}

uint64_t table_memtable_len(const TableEngine& table) { return memtable_len(table.memory().memtable); }

uint64_t table_mutable_run_len(const TableEngine& table) { return mutable_run_len(table.memory().mutable_run); }

}  // namespace rerazuder::core
