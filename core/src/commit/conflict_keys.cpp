#include "core/src/commit/conflict_keys.h"

#include <algorithm>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/src/commit/commit_step_support.h"
#include "core/src/commit/first_failure.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_writes.h"
#include "platform/include/codec.h"
#include "platform/include/memory.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

// From this many blocks of keys, the freed blocks are handed back to the
// system, this many blocks at a time while they are joined: the blocks and
// the joined keys are not all held at once beside the staged rows.
constexpr std::size_t kTrimBlocks = 4;
constexpr std::size_t kTrimEveryBlocks = 16;

// Writes the row's keys from `out` on (at most insert_key_count of them)
// and returns how many; `key_bytes` is scratch.
std::size_t put_insert_keys(const CatalogEntry& entry, const std::vector<Cell>& cells, ConflictKey* out,
                            std::vector<std::uint8_t>& key_bytes) {
    std::size_t put = 0;
    const Schema& schema = entry.schema;
    for (const ColumnDef& column : schema.columns) {
        if (!column.flags.primary_key()) continue;
        for (const Cell& cell : cells) {
            if (cell.column_id != column.id) continue;
            value_key_bytes_into(cell.value, key_bytes);
            out[put++] =
                ConflictKey::key(entry.table_id, kPrimaryKeyConflictId, primary_key_conflict_hash(key_bytes));
            break;
        }
    }
    if (schema.constraints.uniques.empty()) return put;
    const ColumnMap row = row_of_cells(cells);
    for (const UniqueConstraint& unique : schema.constraints.uniques) {
        if (auto key = encode_column_key(unique.columns, row)) {
            out[put++] = ConflictKey::key(entry.table_id, static_cast<std::uint16_t>(kUniqueConflictFlag | unique.id),
                                          conflict_key_hash(*key));
        }
    }
    return put;
}

// The most keys append_insert_keys gives a row of the schema.
std::size_t insert_key_count(const Schema& schema) {
    const auto keys = std::ranges::count_if(schema.columns, [](const ColumnDef& c) { return c.flags.primary_key(); });
    return static_cast<std::size_t>(keys) + schema.constraints.uniques.size();
}

// A write's keys into `out`: a Key per primary-key cell and per complete
// unique-constraint key of an insert (none for a table the catalog lacks),
// a Row per deletion, a Table per truncate; an Update is refused.
Result<void> put_write_keys(const StagedWrite& write, const CatalogEntry* table, std::vector<ConflictKey>& own,
                            std::vector<std::uint8_t>& key_bytes, PackedConflictKeys& out) {
    if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) {
        if (table == nullptr) return {};
        const std::size_t count = put_insert_keys(*table, insert->cells, own.data(), key_bytes);
        for (std::size_t k = 0; k < count; ++k) out.push_back(own[k]);
    } else if (const auto* del = std::get_if<staged_op::Delete>(&write.op)) {
        out.push_back(ConflictKey::row(write.table_id, del->row_id));
    } else if (std::holds_alternative<staged_op::Truncate>(write.op)) {
        out.push_back(ConflictKey::table(write.table_id));
    } else {
        return fail(Error::other("transaction contains an unnormalized update during preparation"));
    }
    return {};
}

}  // namespace

PackedConflictKeys::PackedConflictKeys(std::initializer_list<ConflictKey> keys) {
    for (const ConflictKey& key : keys) push_back(key);
}

PackedConflictKeys::PackedConflictKeys(const std::vector<ConflictKey>& keys) {
    values_.reserve(keys.size());
    for (const ConflictKey& key : keys) push_back(key);
}

void PackedConflictKeys::push_back(const ConflictKey& key) {
    const bool by_hash = key.kind == ConflictKey::Kind::Key;
    const std::uint64_t value = by_hash ? key.key_hash : key.row_id;
    const std::uint64_t fixed = by_hash ? key.row_id : key.key_hash;
    const Group group{key.kind, key.key_id, key.table_id, fixed, values_.size()};
    if (!continues_last(group)) groups_.push_back(group);
    values_.push_back(value);
    groups_.back().end = values_.size();
}

bool PackedConflictKeys::continues_last(const Group& group) const {
    if (groups_.empty()) return false;
    const Group& last = groups_.back();
    return last.kind == group.kind && last.key_id == group.key_id && last.table_id == group.table_id &&
           last.fixed == group.fixed;
}

ConflictKey PackedConflictKeys::key_at(const Group& group, std::size_t at) const {
    const bool by_hash = group.kind == ConflictKey::Kind::Key;
    ConflictKey key{.kind = group.kind, .table_id = group.table_id, .key_id = group.key_id};
    (by_hash ? key.key_hash : key.row_id) = values_[at];
    (by_hash ? key.row_id : key.key_hash) = group.fixed;
    return key;
}

void PackedConflictKeys::append(const PackedConflictKeys& more) {
    // Group by group, as push_back would leave them key by key: a group
    // like the last one here lengthens it.
    const std::size_t shift = values_.size();
    for (Group group : more.groups_) {
        group.end += shift;
        if (continues_last(group)) {
            groups_.back().end = group.end;
        } else {
            groups_.push_back(group);
        }
    }
    values_.insert(values_.end(), more.values_.begin(), more.values_.end());
}

bool PackedConflictKeys::any_chunk(const std::function<bool(std::span<const ConflictKey>)>& visit) const {
    constexpr std::size_t kChunk = 4096;
    std::vector<ConflictKey> chunk(std::min(kChunk, values_.size()));
    std::size_t filled = 0;
    // A group's key made once, only its own value set per key.
    const auto put = [&](const ConflictKey& key) {
        chunk[filled++] = key;
        if (filled < kChunk) return false;
        filled = 0;
        return visit(std::span<const ConflictKey>(chunk.data(), kChunk));
    };
    std::size_t at = 0;
    for (const Group& group : groups_) {
        ConflictKey key = key_at(group, at);
        if (group.kind == ConflictKey::Kind::Key) {
            for (; at < group.end; ++at) {
                key.key_hash = values_[at];
                if (put(key)) return true;
            }
        } else {
            for (; at < group.end; ++at) {
                key.row_id = values_[at];
                if (put(key)) return true;
            }
        }
    }
    return filled != 0 && visit(std::span<const ConflictKey>(chunk.data(), filled));
}

std::vector<ConflictKey> PackedConflictKeys::unpacked() const {
    std::vector<ConflictKey> out;
    out.reserve(values_.size());
    std::size_t at = 0;
    for (const Group& group : groups_) {
        for (; at < group.end; ++at) out.push_back(key_at(group, at));
    }
    return out;
}

std::uint64_t conflict_key_hash(std::span<const std::uint8_t> key_bytes) {
    platform::SipHasher13 hasher;
    hasher.write_u64(key_bytes.size());
    hasher.write(key_bytes);
    return hasher.finish();
}

std::uint64_t primary_key_conflict_hash(std::span<const std::uint8_t> key_bytes) {
    if (key_bytes.size() == sizeof(std::uint64_t)) return platform::load_be<std::uint64_t>(key_bytes);
    return conflict_key_hash(key_bytes);
}

namespace {

// Keys are made side by side (a large load hashes a key per row), a block
// of this many items each, and joined in item order.
constexpr std::size_t kBlock = 16'384;

// The keys of `count` items in item order, `extra` more keys' room after
// them: `make_put()` gives each block its own writer of an item's keys (at
// most `widest` of them), called as put(item, out). The first failure in
// item order is the one returned; `cancel` is checked before the first and
// every 256th item.
template <class MakePut>
Result<PackedConflictKeys> keys_in_blocks(std::size_t count, std::size_t widest, std::size_t extra,
                                          const CancellationScope* cancel, const MakePut& make_put) {
    std::vector<PackedConflictKeys> blocks((count + kBlock - 1) / kBlock);
    FirstFailure first_failure(count);
    auto make_block = [&](std::size_t b) {
        auto put = make_put();
        const std::size_t end = std::min(count, (b + 1) * kBlock);
        // Room for the most keys the block's items give: it never regrows,
        // leaving no freed buffers behind in this thread's heap.
        blocks[b].reserve((end - b * kBlock) * widest);
        for (std::size_t i = b * kBlock; i < end; ++i) {
            Result<void> step = check_cancellation_every_256(cancel, i);
            if (step) step = put(i, blocks[b]);
            if (!step) {
                first_failure.note(i, std::move(step.error()));
                return;
            }
        }
    };
    // A single row's commit makes its one block here: handing it to the
    // scheduler costs more than the block.
    if (blocks.size() == 1) {
        make_block(0);
    } else {
        tbb::parallel_for(std::size_t{0}, blocks.size(), make_block);
    }
    if (auto failure = first_failure.take()) return fail(std::move(*failure));
    // One block with nothing to add after it is the list itself.
    if (blocks.size() == 1 && extra == 0) return std::move(blocks[0]);
    std::size_t total = 0;
    for (const PackedConflictKeys& block : blocks) total += block.size();
    PackedConflictKeys out;
    out.reserve(total + extra);
    // The blocks, made on other threads, stay resident in the allocator
    // beside the staged rows until a trim.
    const bool trimmed = blocks.size() >= kTrimBlocks;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        out.append(blocks[b]);
        blocks[b] = PackedConflictKeys();
        if (trimmed && (b + 1) % kTrimEveryBlocks == 0) platform::hand_back_freed_memory();
    }
    if (trimmed) platform::hand_back_freed_memory();
    return out;
}

}  // namespace

Result<PackedConflictKeys> write_conflict_keys(const Catalog& catalog, std::span<const StagedWrite> writes,
                                               std::span<const ExternalStateWrite> external_states,
                                               const CancellationScope* cancel) {
    // Writes come in runs of one table (a load is one long run): the entry
    // is looked up again only when the table changes.
    const auto entry_cache = [&catalog] {
        return [&catalog, entry = static_cast<const CatalogEntry*>(nullptr)](std::uint64_t table_id) mutable {
            if (entry == nullptr || entry->table_id != table_id) entry = first_catalog_entry(catalog, table_id);
            return entry;
        };
    };
    std::size_t widest = 1;
    {
        // A table's schema is counted once per run of its writes.
        auto entry_of = entry_cache();
        const CatalogEntry* counted = nullptr;
        for (const StagedWrite& write : writes) {
            const CatalogEntry* table = entry_of(write.table_id);
            if (table == nullptr || table == counted) continue;
            counted = table;
            widest = std::max(widest, insert_key_count(table->schema));
        }
    }
    auto keys = keys_in_blocks(writes.size(), widest, external_states.size(), cancel, [&] {
        return [&, entry_of = entry_cache(), own = std::vector<ConflictKey>(widest),
                key_bytes = std::vector<std::uint8_t>()](std::size_t i, PackedConflictKeys& out) mutable {
            return put_write_keys(writes[i], entry_of(writes[i].table_id), own, key_bytes, out);
        };
    });
    if (!keys) return keys;
    PackedConflictKeys& out = *keys;
    for (std::size_t i = 0; i < external_states.size(); ++i) {
        if (auto checked = check_cancellation_every_256(cancel, i); !checked) return fail(checked.error());
        platform::SipHasher13 hasher;
        const std::string& name = external_states[i].table_name;
        hasher.write(std::string_view(name));
        hasher.write_u8(0xFF);
        out.push_back(ConflictKey::key(kExternalStateConflictTable, 0, hasher.finish()));
    }
    return keys;
}

bool write_keys_from_runs(const Catalog& catalog, std::span<const StagedWrite> writes) {
    // Inserts come in runs of one table: each table is judged once a run.
    const CatalogEntry* judged = nullptr;
    for (const StagedWrite& write : writes) {
        if (!std::holds_alternative<staged_op::Insert>(write.op)) continue;
        if (judged != nullptr && judged->table_id == write.table_id) continue;
        const CatalogEntry* entry = first_catalog_entry(catalog, write.table_id);
        if (entry == nullptr) continue;
        if (!entry->schema.constraints.uniques.empty() || insert_key_count(entry->schema) > 1) return false;
        judged = entry;
    }
    return true;
}

Result<PackedConflictKeys> run_conflict_keys(std::uint64_t table_id, const RunRowKeys& rows,
                                             const CancellationScope* cancel) {
    return keys_in_blocks(rows.size(), 1, 0, cancel, [&] {
        return [&](std::size_t row, PackedConflictKeys& out) -> Result<void> {
            if (const auto key = rows.key(row)) {
                out.push_back(ConflictKey::key(table_id, kPrimaryKeyConflictId, primary_key_conflict_hash(*key)));
            }
            return {};
        };
    });
}

std::vector<ConflictKey> read_conflict_keys(const CoreTransaction& txn) {
    return read_conflict_keys(txn.isolation, txn.read_set, txn.table_reads);
}

std::vector<ConflictKey> read_conflict_keys(std::uint8_t isolation,
                                            const std::set<std::pair<std::uint64_t, std::uint64_t>>& read_set,
                                            const std::set<std::uint64_t>& table_reads) {
    std::vector<ConflictKey> out;
    if (isolation != kSerializable) return out;
    out.reserve(read_set.size() + table_reads.size());
    for (const auto& [table_id, row_id] : read_set) out.push_back(ConflictKey::row(table_id, row_id));
    for (std::uint64_t table_id : table_reads) out.push_back(ConflictKey::table(table_id));
    return out;
}

}  // namespace rerazuder::core
