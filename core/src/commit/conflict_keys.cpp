#include "core/src/commit/conflict_keys.h"

#include <algorithm>

#include "core/src/commit/commit_step_support.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "platform/src/hash/siphash.h"

namespace rerazuder::core {

namespace {

void append_insert_keys(const CatalogEntry& entry, const std::vector<Cell>& cells, std::vector<ConflictKey>& out) {
    const Schema& schema = entry.schema;
    for (const ColumnDef& column : schema.columns) {
        if (!column.flags.primary_key()) continue;
        for (const Cell& cell : cells) {
            if (cell.column_id != column.id) continue;
            out.push_back(ConflictKey::key(entry.table_id, kPrimaryKeyConflictId,
                                           conflict_key_hash(value_key_bytes(cell.value))));
            break;
        }
    }
    if (schema.constraints.uniques.empty()) return;
    const ColumnMap row = row_of_cells(cells);
    for (const UniqueConstraint& unique : schema.constraints.uniques) {
        if (auto key = encode_column_key(unique.columns, row)) {
            out.push_back(ConflictKey::key(entry.table_id, static_cast<std::uint16_t>(kUniqueConflictFlag | unique.id),
                                           conflict_key_hash(*key)));
        }
    }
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
    const CatalogEntry* entry = nullptr;
    const auto entry_of = [&](std::uint64_t table_id) {
        if (entry == nullptr || entry->table_id != table_id) entry = first_catalog_entry(catalog, table_id);
        return entry;
    };
    // Sized once: a large load would otherwise copy its keys at every
    // doubling and hold two lists at the last.
    std::size_t count = external_states.size();
    for (const StagedWrite& write : writes) {
        if (!std::holds_alternative<staged_op::Insert>(write.op)) {
            ++count;
        } else if (const CatalogEntry* table = entry_of(write.table_id)) {
            count += insert_key_count(table->schema);
        }
    }
    std::vector<ConflictKey> out;
    out.reserve(count);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (auto checked = check_cancellation_every_256(cancel, i); !checked) return fail(checked.error());
        const StagedWrite& write = writes[i];
        if (const auto* insert = std::get_if<staged_op::Insert>(&write.op)) {
            if (const CatalogEntry* table = entry_of(write.table_id)) append_insert_keys(*table, insert->cells, out);
        } else if (const auto* del = std::get_if<staged_op::Delete>(&write.op)) {
            out.push_back(ConflictKey::row(write.table_id, del->row_id));
        } else if (std::holds_alternative<staged_op::Truncate>(write.op)) {
            out.push_back(ConflictKey::table(write.table_id));
        } else {
            return fail(Error::other("transaction contains an unnormalized update during preparation"));
        }
    }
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
