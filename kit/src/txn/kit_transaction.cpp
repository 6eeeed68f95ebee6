#include "kit/src/txn/kit_transaction.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/include/transaction/commit_pipeline.h"
#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/upserts.h"
#include "core/include/transaction/write_staging.h"
#include "core/include/values.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/internal_tables.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/write_rules.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// The kit's own tables are written for the user's: a refused commit names
// the first user table written.
KitError commit_refusal(const core::Error& error, const std::vector<std::string>& written) {
    const auto user = std::find_if(written.begin(), written.end(), [](const std::string& table) {
        return !table.starts_with(kInternalTablePrefix);
    });
    if (user == written.end()) return kit_error_from_core_error(error);
    return refusal_for_user_table(error, *user);
}

}  // namespace

KitTransaction::KitTransaction(std::shared_ptr<KitDatabase> db)
    : engine_txn_(core::begin_default_transaction(db->engine())), db_(std::move(db)) {
    // commit flushes every table written.
    engine_txn_->flushes_after_commit = true;
}

void KitTransaction::release_records() {
    staged_writes_.clear();
    unique_claims_.clear();
    touched_guards_.clear();
    overlays_.clear();
    last_overlay_.entry = nullptr;
    stored_rows_none_.clear();
    last_stored_rows_none_.reset();
}

void KitTransaction::discard() {
    release_records();
    last_insert_table_ = {};
    engine_txn_.reset();
    db_.reset();
}

const Table* KitTransaction::find_table(std::string_view name) const { return db_->schema().table(name); }

KitResult<const Table*> KitTransaction::kit_table(std::string_view name) const {
    const Table* table = find_table(name);
    if (table == nullptr) {
        return kit_fail(KitError::with_message(KitErrorKind::Integrity, "table " + std::string(name) + " not found"));
    }
    return table;
}

const TableOverlay* KitTransaction::overlay(std::string_view table) const {
    const auto found = overlays_.find(table);
    return found == overlays_.end() ? nullptr : &found->second;
}

TableOverlay* KitTransaction::overlay(std::string_view table) {
    if (last_overlay_.entry != nullptr && same_name(last_overlay_.entry->first, table)) {
        return &last_overlay_.entry->second;
    }
    const auto found = overlays_.find(table);
    if (found == overlays_.end()) return nullptr;
    last_overlay_.entry = &*found;
    return &found->second;
}

void KitTransaction::fold(StagedWrite& write) {
    const std::string& name = staged_table(write);
    const Table* table = find_table(name);
    auto slot = overlays_.find(name);
    if (slot == overlays_.end()) slot = overlays_.emplace(name, TableOverlay{}).first;
    TableOverlay& overlay = slot->second;
    // Without its kit table a row has no key columns: every key is "".
    static const Table kNoTable;
    const Table& kit = table ? *table : kNoTable;
    std::visit(
        [&](auto& w) {
            using W = std::decay_t<decltype(w)>;
            if constexpr (std::is_same_v<W, staged::Insert>) {
                std::string pk = encode_row_pk(kit, w.row);
                overlay.insert(std::move(pk), KitRow{std::exchange(w.row, {}), 0});
            } else if constexpr (std::is_same_v<W, staged::Update>) {
                std::string pk = encode_row_pk(kit, w.row);
                overlay.update(w.key, std::move(pk), KitRow{std::exchange(w.row, {}), w.row_id});
            } else if constexpr (std::is_same_v<W, staged::Delete>) {
                overlay.remove(w.key);
            } else {
                overlay.truncate();
            }
        },
        write);
}

void KitTransaction::append_staged_write(StagedWrite write) {
    fold(write);
    staged_writes_.add(write);
}

KitResult<void> KitTransaction::stage_insert_row(std::string_view table, json::JsonObject row) {
    auto kit = kit_table(table);
    if (!kit) return kit_fail(std::move(kit.error()));
    auto cells = row_to_cells(**kit, row);
    if (!cells) return kit_fail(std::move(cells.error()));
    if (auto staged = core::stage_insert(*engine_txn_, table, std::move(*cells)); !staged) {
        return kit_fail(kit_error_from_core_error(staged.error()));
    }
    append_staged_write(staged::Insert{std::string(table), std::move(row)});
    return kit_ok();
}

void KitTransaction::record_new_row(const Table& table, InsertFacts& facts, KeyText&& pk,
                                    const json::JsonObject& row, PackedRows::NamesKey names) {
    if (facts.written == nullptr) {
        auto slot = overlays_.find(table.name);
        if (slot == overlays_.end()) slot = overlays_.emplace(table.name, TableOverlay{}).first;
        facts.written = &slot->second;
    }
    if (!facts.log_table) facts.log_table = staged_writes_.table_index(table.name);
    facts.written->insert_new(std::move(pk), row, names);
    staged_writes_.add_insert(*facts.log_table);
}

KitResult<void> KitTransaction::stage_deferred_rows(const Table& table, InsertBatch& batch) {
    if (!batch.deferred || batch.deferred->empty()) return kit_ok();
    const std::size_t count = batch.deferred->size();
    auto staged = core::stage_inserts(*engine_txn_, table.name, std::exchange(*batch.deferred, {}));
    if (staged) return kit_ok();
    // The deferred rows are the last staged writes: nothing else was
    // recorded since the first of them.
    const TableOverlay& written = overlays_.find(table.name)->second;
    for (std::size_t i = 0; i < count; ++i) {
        auto cells = row_to_cells(table, written.recent_row(count - 1 - i));
        if (!cells) return kit_fail(std::move(cells.error()));
        if (auto one = core::stage_insert(*engine_txn_, table.name, std::move(*cells)); !one) {
            overlays_.find(table.name)->second.withdraw_new(count - i, table);
            staged_writes_.drop_last(count - i);
            return kit_fail(kit_error_from_core_error(one.error()));
        }
    }
    return {};
}

void KitTransaction::reserve_staging(const std::string& table, std::size_t count, std::size_t engine_count) {
    const auto slot = overlays_.find(table);
    if (slot == overlays_.end()) return;
    slot->second.reserve(count);
    staged_writes_.reserve(count);
    // Grown geometrically, as the overlay's rows are. Reserved one short,
    // the list would be doubled by its last row, the old one still held.
    std::vector<core::StagedWrite>& writes = engine_txn_->writes;
    const std::size_t wanted = writes.size() + engine_count;
    if (wanted > writes.capacity()) writes.reserve(std::max(wanted, 2 * writes.capacity()));
}

KitResult<bool> KitTransaction::stored_rows_none(const Table& table) {
    if (last_stored_rows_none_ && last_stored_rows_none_->first == table.name) return last_stored_rows_none_->second;
    if (const auto known = stored_rows_none_.find(table.name); known != stored_rows_none_.end()) {
        last_stored_rows_none_.emplace(known->first, known->second);
        return known->second;
    }
    // Row ids are taken from next_row_id and never given back, so a table
    // whose next one is still the first has had no row at any read point.
    auto none = with_engine_table(*db_->engine(), table.name, [](core::TableLockGuard& guard) -> KitResult<bool> {
        return guard.table().memory().next_row_id == 0;
    });
    if (!none) return none;
    stored_rows_none_.emplace(table.name, *none);
    last_stored_rows_none_.emplace(table.name, *none);
    return *none;
}

KitResult<void> KitTransaction::stage_delete_row(std::string_view table, std::string key, uint64_t row_id) {
    if (auto kit = kit_table(table); !kit) return kit_fail(std::move(kit.error()));
    if (auto staged = core::stage_delete_rows(*engine_txn_, table, {row_id}); !staged) {
        return kit_fail(kit_error_from_core_error(staged.error()));
    }
    append_staged_write(staged::Delete{std::string(table), std::move(key)});
    return {};
}

KitResult<void> KitTransaction::commit() && {
    // Every staged write folds into its table's overlay: the overlays name
    // the tables written.
    std::vector<std::string> written;
    written.reserve(overlays_.size());
    for (const auto& [table, staged] : overlays_) written.push_back(table);
    // Seen before the commit, so that the flush after it knows whether the
    // commit was the table's only change since its indexes were whole.
    std::vector<std::optional<core::IndexesReadyBeforeCommit>> ready_before;
    ready_before.reserve(written.size());
    for (const std::string& table : written) ready_before.push_back(db_->indexes_ready_before_commit(table));
    // Nothing reads the kit's records of the writes from here on, whatever
    // the outcome: freed before the engine's commit, which then reuses
    // their memory for its own work on a large transaction.
    release_records();
    auto committed = core::commit_transaction(*engine_txn_);
    const std::shared_ptr<KitDatabase> db = db_;
    discard();
    if (!committed) return kit_fail(commit_refusal(committed.error(), written));
    // The commit is durable in the log; a flush that fails leaves the rows
    // there for the next open, so it does not fail the commit.
    for (std::size_t i = 0; i < written.size(); ++i) (void)db->flush_table(written[i], ready_before[i]);
    return {};
}

void KitTransaction::rollback() && {
    core::release_transaction(*engine_txn_);
    discard();
}

std::vector<KitRow> KitTransaction::apply_staged_writes(std::string_view table, std::vector<KitRow> rows) const {
    const TableOverlay* staged = overlay(table);
    const Table* kit = find_table(table);
    if (staged == nullptr || kit == nullptr) return rows;
    return staged->over(std::move(rows), *kit);
}

}  // namespace rerazuder::kit
