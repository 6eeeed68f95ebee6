#include "core/src/commit/conflict_keys.h"

#include <algorithm>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/src/commit/commit_step_support.h"
#include "core/src/commit/first_failure.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "platform/src/hash/siphash.h"

namespace rerazuder::core {

namespace {

// Writes the row's keys from `out` on (at most insert_key_count of them)
// and returns how many.
std::size_t put_insert_keys(const CatalogEntry& entry, const std::vector<Cell>& cells, ConflictKey* out) {
    std::size_t put = 0;
    const Schema& schema = entry.schema;
    for (const ColumnDef& column : schema.columns) {
        if (!column.flags.primary_key()) continue;
        for (const Cell& cell : cells) {
            if (cell.column_id != column.id) continue;
            out[put++] = ConflictKey::key(entry.table_id, kPrimaryKeyConflictId,
                                          conflict_key_hash(value_key_bytes(cell.value)));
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

}  // namespace

std::uint64_t conflict_key_hash(std::span<const std::uint8_t> key_bytes) {
    platform::SipHasher13 hasher;
    hasher.write_u64(key_bytes.size());
    hasher.write(key_bytes);
    return hasher.finish();
}

Result<std::vector<ConflictKey>> write_conflict_keys(const Catalog& catalog, std::span<const StagedWrite> writes,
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
    // Each write's keys have their slots, at most as many as it can give:
    // the keys are then made side by side (a large load hashes a key per
    // row) and written in write order.
    std::vector<std::size_t> first_slot(writes.size() + 1);
    {
        auto entry_of = entry_cache();
        std::size_t slots = 0;
        for (std::size_t i = 0; i < writes.size(); ++i) {
            first_slot[i] = slots;
            const StagedWrite& write = writes[i];
            if (!std::holds_alternative<staged_op::Insert>(write.op)) {
                ++slots;
            } else if (const CatalogEntry* table = entry_of(write.table_id)) {
                slots += insert_key_count(table->schema);
            }
        }
        first_slot[writes.size()] = slots;
    }
    std::vector<ConflictKey> out(first_slot[writes.size()]);
    std::vector<std::size_t> made(writes.size());
    // The first write, in order, whose keys could not be made, with why.
    FirstFailure first_failure(writes.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, writes.size(), 4096),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                          auto entry_of = entry_cache();
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                              Result<void> step = check_cancellation_every_256(cancel, i);
                              const StagedWrite& write = writes[i];
                              ConflictKey* slot = out.data() + first_slot[i];
                              if (!step) {
                              } else if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) {
                                  if (const CatalogEntry* table = entry_of(write.table_id)) {
                                      made[i] = put_insert_keys(*table, insert->cells, slot);
                                  }
                              } else if (const auto* del = std::get_if<staged_op::Delete>(&write.op)) {
                                  *slot = ConflictKey::row(write.table_id, del->row_id);
                                  made[i] = 1;
                              } else if (std::holds_alternative<staged_op::Truncate>(write.op)) {
                                  *slot = ConflictKey::table(write.table_id);
                                  made[i] = 1;
                              } else {
                                  step = fail(Error::other("transaction contains an unnormalized update during preparation"));
                              }
                              if (!step) {
                                  first_failure.note(i, std::move(step.error()));
                                  return;
                              }
                          }
                      });
    if (auto failure = first_failure.take()) return fail(std::move(*failure));
    // A row without its key column gives fewer keys than its slots.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        for (std::size_t k = 0; k < made[i]; ++k) {
            if (kept != first_slot[i] + k) out[kept] = out[first_slot[i] + k];
            ++kept;
        }
    }
    out.resize(kept);
    out.reserve(kept + external_states.size());
    for (std::size_t i = 0; i < external_states.size(); ++i) {
        if (auto checked = check_cancellation_every_256(cancel, i); !checked) return fail(checked.error());
        platform::SipHasher13 hasher;
        const std::string& name = external_states[i].table_name;
        hasher.write(std::string_view(name));
        hasher.write_u8(0xFF);
        out.push_back(ConflictKey::key(kExternalStateConflictTable, 0, hasher.finish()));
    }
    return out;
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
