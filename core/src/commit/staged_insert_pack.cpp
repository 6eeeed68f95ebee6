#include "core/src/commit/staged_insert_pack.h"

#include <algorithm>
#include <iterator>
#include <ranges>
#include <utility>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/commit/commit_step_support.h"
#include "core/src/commit/conflict_keys.h"
#include "core/src/commit/packable_inserts.h"
#include "core/src/commit/spill_staging.h"
#include "core/src/database/table_lookup.h"
#include "core/src/saturating.h"
#include "core/src/schema/row_cells_check.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/table_engine.h"
#include "platform/include/memory.h"

namespace rerazuder::core {

namespace {

// Whether the row's values are of kinds no commit step judges cell by
// cell: an embedding's index identity is checked per row.
bool plain_values(std::span<const Cell> cells) {
    return std::ranges::none_of(cells, [](const Cell& cell) {
        return cell.value.kind() == ValueKind::Embedding || cell.value.kind() == ValueKind::GeneratedEmbedding;
    });
}

bool of_columns(std::span<const Cell> cells, const std::vector<std::uint16_t>& columns) {
    return std::ranges::equal(cells, columns, {}, &Cell::column_id);
}

// Whether the schema has a column an embedding value fits: without one,
// a row the schema's check passes holds no embedding value.
bool takes_embeddings(const Schema& schema) {
    return std::ranges::any_of(schema.columns, [](const ColumnDef& column) { return column.ty.kind() == TypeKind::Embedding; });
}

// Whether a row may join a pack of `columns` checked by `check`, of a
// schema that `embeddings` tells takes embedding values.
bool packable(std::span<const Cell> cells, const std::vector<std::uint16_t>& columns,
              const row_cells_check::RowsCheck& check, bool embeddings) {
    return of_columns(cells, columns) && (!embeddings || plain_values(cells)) && check.check(cells).has_value();
}

std::vector<std::uint16_t> column_ids_of(const std::vector<Cell>& cells) {
    std::vector<std::uint16_t> out;
    out.reserve(cells.size());
    for (const Cell& cell : cells) out.push_back(cell.column_id);
    return out;
}

// Whether no commit of the database reads a staged insert cell by cell
// before the spill for a reason outside its table: a trigger, row security
// or a constraint anywhere (a foreign key of another table may name it).
bool database_takes_packed_inserts(const Catalog& catalog) {
    return catalog.security.rls_tables.empty() &&
           std::ranges::none_of(catalog.triggers, [](const TriggerEntry& entry) { return entry.trigger.enabled; }) &&
           std::ranges::all_of(catalog.tables, [](const CatalogEntry& entry) { return entry.schema.constraints.empty(); });
}

// The stretch's listed rows from `begin` on and then `rows`, counted as the
// commit counts them. The stretch holds inserts alone.
std::uint64_t exact_stretch_bytes(const std::vector<StagedWrite>& writes, std::size_t begin,
                                  std::span<const std::vector<Cell>> rows) {
    std::uint64_t bytes = 0;
    for (std::size_t at = begin; at < writes.size(); ++at) {
        if (const auto* insert = std::get_if<staged_op::Insert>(&writes[at].op)) {
            bytes = saturating_add_u64(bytes, staged_insert_bytes(insert->cells));
        }
    }
    for (const std::vector<Cell>& cells : rows) bytes = saturating_add_u64(bytes, staged_insert_bytes(cells));
    return bytes;
}

}  // namespace

bool table_stages_packed(const TableEngine& table, bool fills_no_cells) {
    const Schema& schema = table.schema();
    return fills_no_cells && schema.constraints.empty() && std::ranges::none_of(schema.columns, [](const ColumnDef& column) {
               return column.flags.auto_increment() || column.embedding_source.has_value() ||
                      column.default_value.has_value();
           });
}

void StagedInsertPack::expect_batch(std::uint64_t table_id, std::size_t writes, std::size_t rows) {
    batch_table_id_ = table_id;
    batch_from_ = writes;
    batch_rows_ = rows;
}

void expect_insert_batch(CoreTransaction& txn, std::string_view table, std::size_t rows) {
    auto table_id = table_id_by_name(txn.database->core(), table);
    if (!table_id) return;
    // A pack made here counts no stretch yet: the first rows staged start one.
    if (!txn.packed_inserts) txn.packed_inserts = std::make_unique<StagedInsertPack>(*table_id, SIZE_MAX);
    txn.packed_inserts->expect_batch(*table_id, txn.writes.size(), rows);
}

void StagedInsertPack::pack_row(std::span<const Cell> cells) {
    if (!passed_) {
        counted_ = saturating_add_u64(counted_, staged_insert_bytes(cells));
        passed_ = counted_ > threshold_;
    }
    if (key_cell_) {
        value_key_bytes_into(cells[*key_cell_].value, key_bytes_);
        keys_.add(rows_.size(), std::span<const std::uint8_t>(key_bytes_));
    } else {
        keys_.add(rows_.size(), std::nullopt);
    }
    if (key_cell_ && keys_ascend_) {
        const Value& key = cells[*key_cell_].value;
        if (key.kind() != ValueKind::Int64 || (last_key_ && *last_key_ >= key.as_int64())) {
            keys_ascend_ = false;
        } else {
            last_key_ = key.as_int64();
        }
    }
    rows_.append_cells(0, cells);
}

bool StagedInsertPack::append_if_packable(std::uint64_t table_id, std::size_t writes, std::span<const Cell> cells) {
    // One stretch is packed a transaction, and only while it ends the list.
    if (!packing_ || table_id_ != table_id || at_ + 1 != writes) return false;
    // A row whose kinds alone pass the check holds the schema's columns in
    // order, which are the pack's: it is not compared with them again.
    if (!(whole_rows_ && check_->passes_on_kinds(cells)) && !packable(cells, columns_, *check_, embeddings_)) return false;
    pack_row(cells);
    return true;
}

void stage_listed_or_packed_inserts(CoreTransaction& txn, std::uint64_t table_id, const TableEngine& table,
                                    std::uint64_t threshold, std::span<std::vector<Cell>> rows,
                                    PackedCells packed_cells) {
    std::vector<StagedWrite>& writes = txn.writes;
    const auto list = [&](std::size_t from) {
        const std::size_t needed = writes.size() + (rows.size() - from);
        // Grown geometrically: a load staged a batch at a time stays linear.
        if (writes.capacity() < needed) writes.reserve(std::max(needed, 2 * writes.capacity()));
        for (std::size_t i = from; i < rows.size(); ++i) writes.emplace_back(table_id, staged_op::Insert{std::move(rows[i])});
    };
    std::unique_ptr<StagedInsertPack>& pack = txn.packed_inserts;
    if (pack && pack->packing_) {
        // One stretch is packed a transaction: rows after another write are
        // listed.
        if (pack->table_id_ != table_id || pack->at_ + 1 != writes.size()) return list(0);
    } else {
        if (!pack || pack->table_id_ != table_id || pack->stretch_end_ != writes.size()) {
            // A pack counting nothing holds nothing else: one counting a
            // stretch an insert of another table ended starts again in
            // place (rows staged one at a time would make one a row).
            if (!pack) pack = std::make_unique<StagedInsertPack>(table_id, writes.size());
            pack->table_id_ = table_id;
            pack->stretch_begin_ = writes.size();
            pack->stretch_end_ = writes.size();
            pack->estimated_ = 0;
            pack->exact_ = false;
            pack->refused_ = false;
        }
        // Counted by what a staged row holds whatever its values, then,
        // past a quarter of the threshold, by its staged_insert_bytes as the
        // commit counts it, the rows counted so far counted again so: never
        // above what the commit counts, so that a stretch past the threshold
        // is past it for the commit too, and past it at the row it is for
        // the commit (no row held listed that the commit would not list). A
        // small commit's rows cost no walk of their values here.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (pack->estimated_ > threshold) break;
            if (!pack->exact_ && pack->estimated_ > threshold / 4) {
                pack->estimated_ = exact_stretch_bytes(writes, pack->stretch_begin_, rows.first(i));
                pack->exact_ = true;
                if (pack->estimated_ > threshold) break;
            }
            const std::vector<Cell>& cells = rows[i];
            const std::uint64_t row =
                pack->exact_ ? staged_insert_bytes(cells) : sizeof(StagedWrite) + cells.size() * sizeof(Cell);
            pack->estimated_ = saturating_add_u64(pack->estimated_, row);
        }
        // A batch announced to pass the threshold well, judged once on the
        // rows in hand (counted as the commit counts them), is packed from
        // here; the commit lists it again if it ends short of it.
        bool early = false;
        if (pack->estimated_ <= threshold && pack->batch_rows_ > 0 && pack->batch_table_id_ == table_id &&
            pack->batch_from_ >= pack->stretch_begin_ && pack->batch_from_ <= writes.size() && !rows.empty()) {
            const std::size_t in_hand = writes.size() - pack->stretch_begin_ + rows.size();
            const std::size_t announced_end = pack->batch_from_ + pack->batch_rows_;
            const std::size_t in_hand_end = writes.size() + rows.size();
            const std::size_t to_come = announced_end > in_hand_end ? announced_end - in_hand_end : 0;
            const std::uint64_t bytes = exact_stretch_bytes(writes, pack->stretch_begin_, rows);
            const std::uint64_t per_row = bytes / in_hand;
            const std::uint64_t coming = static_cast<std::uint64_t>(to_come);
            const std::uint64_t projected =
                per_row != 0 && coming > UINT64_MAX / per_row ? UINT64_MAX : saturating_add_u64(bytes, per_row * coming);
            early = projected / 2 > threshold;
            pack->batch_rows_ = 0;
        }
        if ((pack->estimated_ > threshold || early) && !pack->refused_) {
            // Judged once a stretch: a database whose commits would list the
            // rows again has them listed from the start.
            txn.database->core().catalog().read(
                [&](const Catalog& catalog) { pack->refused_ = !database_takes_packed_inserts(catalog); });
        }
        if ((pack->estimated_ <= threshold && !early) || pack->refused_ || rows.empty()) {
            list(0);
            pack->stretch_end_ = writes.size();
            return;
        }
        // Past the threshold: the stretch staged so far is packed with the
        // rows. A row of it that cannot be, or another write to the table,
        // would have the commit list the rows again: the stretch is then
        // listed on.
        const row_cells_check::RowsCheck check(table.schema());
        const bool embeddings = takes_embeddings(table.schema());
        const auto listed_cells = [&](std::size_t at) -> const std::vector<Cell>* {
            const auto* insert = std::get_if<staged_op::Insert>(&writes[at].op);
            return insert != nullptr && writes[at].table_id == table_id ? &insert->cells : nullptr;
        };
        const std::size_t begin = pack->stretch_begin_;
        const std::vector<Cell>* first = begin < writes.size() ? listed_cells(begin) : &rows.front();
        bool fits = first != nullptr && cells_in_row_order(*first) && plain_values(*first) && check.check(*first).has_value();
        const std::vector<std::uint16_t> columns = fits ? column_ids_of(*first) : std::vector<std::uint16_t>();
        // As append_if_packable judges each row once the stretch is packed.
        const bool whole_rows = std::ranges::equal(columns, table.schema().columns, {}, {}, &ColumnDef::id);
        for (std::size_t at = begin + 1; fits && at < writes.size(); ++at) {
            const std::vector<Cell>* cells = listed_cells(at);
            fits = cells != nullptr &&
                   ((whole_rows && check.passes_on_kinds(*cells)) || packable(*cells, columns, check, embeddings));
        }
        fits = fits && std::none_of(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(begin),
                                    [&](const StagedWrite& write) { return write.table_id == table_id; });
        if (!fits) {
            pack->refused_ = true;
            list(0);
            pack->stretch_end_ = writes.size();
            return;
        }
        pack->packing_ = true;
        // Counted from its first row on by pack_row when begun early.
        pack->passed_ = !early;
        pack->threshold_ = threshold;
        pack->counted_ = 0;
        pack->schema_ = std::make_unique<const Schema>(table.schema());
        pack->check_.emplace(*pack->schema_);
        pack->embeddings_ = embeddings;
        pack->columns_ = columns;
        pack->whole_rows_ = whole_rows;
        if (const ColumnDef* pk = pack->schema_->primary_key_column()) {
            if (const auto found = std::ranges::find(columns, pk->id); found != columns.end()) {
                pack->key_cell_ = static_cast<std::size_t>(found - columns.begin());
            }
        }
        if (begin == writes.size()) {
            // The first row here heads the pack: it is listed as the write
            // standing for the stretch.
            pack->pack_row(rows.front());
            writes.emplace_back(table_id, staged_op::Insert{rows.front()});
            pack->at_ = begin;
            if (packed_cells == PackedCells::Freed) std::vector<Cell>().swap(rows.front());
            rows = rows.subspan(1);
        } else {
            pack->at_ = begin;
            for (std::size_t at = begin; at < writes.size(); ++at) {
                pack->pack_row(std::get<staged_op::Insert>(writes[at].op).cells);
            }
            writes.erase(writes.begin() + static_cast<std::ptrdiff_t>(begin) + 1, writes.end());
            // A list reserved for the whole load keeps resident the entries
            // its listed rows took: it is cut to what it holds, the packed
            // rows taking no entry of it.
            if (writes.capacity() > 2 * writes.size()) writes.shrink_to_fit();
            // The listed rows' cells are handed back to the system, or
            // they would stay resident beside their packed bytes.
            platform::hand_back_freed_memory();
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!pack->append_if_packable(table_id, writes.size(), rows[i])) return list(i);
        if (packed_cells == PackedCells::Freed) std::vector<Cell>().swap(rows[i]);
    }
}

void unpack_staged_inserts(std::vector<StagedWrite>& writes, StagedInsertPack& pack) {
    if (!pack.packing()) return;
    std::vector<StagedWrite> whole;
    whole.reserve(writes.size() - 1 + pack.size());
    const auto at = writes.begin() + static_cast<std::ptrdiff_t>(pack.at());
    std::move(writes.begin(), at, std::back_inserter(whole));
    const std::uint64_t table_id = pack.table_id();
    pack.rows().drain([&](Row&& row) { whole.emplace_back(table_id, staged_op::Insert{cells_of(row.columns)}); });
    std::move(at + 1, writes.end(), std::back_inserter(whole));
    writes = std::move(whole);
    pack = StagedInsertPack(table_id, 0);
}

void unpack_staged_inserts(CoreTransaction& txn) {
    if (!txn.packed_inserts) return;
    unpack_staged_inserts(txn.writes, *txn.packed_inserts);
    txn.packed_inserts.reset();
}

bool packed_inserts_commit_as_run(const Catalog& catalog, const std::vector<StagedWrite>& writes,
                                  const StagedInsertPack& pack, bool triggers) {
    if (!pack.packing() || !pack.passed_threshold() || triggers || !database_takes_packed_inserts(catalog)) {
        return false;
    }
    if (pack.at() >= writes.size() || writes[pack.at()].table_id != pack.table_id() ||
        !std::holds_alternative<staged_op::Insert>(writes[pack.at()].op)) {
        return false;
    }
    const CatalogEntry* entry = first_catalog_entry(catalog, pack.table_id());
    if (entry == nullptr || !entry->is_live() || !(entry->schema == pack.schema())) return false;
    // An update would be split in two before the spill, moving the write
    // that stands for the rows.
    for (std::size_t at = 0; at < writes.size(); ++at) {
        if (at != pack.at() && writes[at].table_id == pack.table_id()) return false;
        if (std::holds_alternative<staged_op::Update>(writes[at].op)) return false;
    }
    return write_keys_from_runs(catalog, writes);
}

}  // namespace rerazuder::core
