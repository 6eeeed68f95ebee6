// Inserts of a kit transaction: one row, one row with a projection, and a
// batch that reads the table's keys, the unique keys and parent answers
// once instead of per row.

#include <algorithm>
#include <type_traits>

#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/packable_inserts.h"
#include "kit/src/db/engine_table_access.h"
#include "kit/src/db/kit_database.h"
#include "kit/src/txn/kit_transaction.h"

namespace rerazuder::kit {

namespace json = platform::json;

namespace {

// Whether the checks of a new row of the table write nothing and take
// nothing (no unique key to claim, no composite key, no parent to check or
// guard, no default from a provider, none drawn from a sequence but the
// batch's drawn values), so a row the engine then refuses leaves nothing of
// the rows checked after it once their records are taken back: their
// engine inserts can wait for one call.
bool defer_engine_inserts(const Table& table, const DrawnSequenceValues& drawn) {
    if (table.primary_key.size() != 1 || !table.unique_constraints.empty() || !table.foreign_keys.empty()) {
        return false;
    }
    return std::none_of(table.columns.begin(), table.columns.end(), [&](const Column& column) {
        if (!column.default_value) return false;
        if (column.default_value->kind == ColumnDefaultKind::Sequence) return !drawn.contains(column.default_value->name);
        return column.default_value->kind == ColumnDefaultKind::CustomName;
    });
}

// Whether a batch of `rows` into the table checks its keys one lookup at a
// time rather than against all stored keys read up front: the key index
// proves keys at the read point and the table holds more rows than the batch.
KitResult<bool> keys_looked_up(const KitDatabase& db, const core::CoreTransaction& txn, const Table& table,
                               std::size_t rows) {
    auto at = core::staging_read_point(txn);
    if (!at) return kit_fail(kit_error_from_core_error(at.error()));
    auto stored = db.key_proven_rows(table.name, *at);
    if (!stored) return kit_fail(std::move(stored.error()));
    return *stored && **stored > rows;
}

// Rows a batch defers before it hands them to the engine: few enough that
// their cells stay small beside the batch, enough that the engine's call
// per stretch costs nothing beside its rows.
constexpr std::size_t kDeferredRows = 4096;
// The rows of a large batch handed over first: enough for the engine to
// judge by them what the batch's rows take.
constexpr std::size_t kFirstDeferredRows = 256;

// Whether a column's default draws from a sequence: the batch counts the
// values its rows take before the first is staged.
bool draws_sequence_values(const Table& table) {
    return std::ranges::any_of(table.columns, [](const Column& column) {
        return column.default_value && column.default_value->kind == ColumnDefaultKind::Sequence;
    });
}

// The rows of a batch held all at once, each staged where it is held.
auto held_rows(std::vector<json::JsonObject>& rows) {
    return [&rows](std::size_t i) -> KitResult<json::JsonObject*> { return &rows[i]; };
}

}  // namespace

KitTransaction::InsertFacts::InsertFacts(const Table& table, uint64_t schema_replacements)
    : key_column(table.primary_key.size() == 1 ? table.column(table.primary_key.front()) : nullptr),
      defaults(std::ranges::any_of(table.columns, [](const Column& c) { return c.default_value.has_value(); })),
      column_names(schema_replacements) {}

KitResult<json::JsonObject*> KitTransaction::insert_row(const Table& table, InsertFacts& facts, json::JsonObject& row,
                                                        InsertBatch* batch) {
    // The key's staged-row probe, asked below, is a cache miss in a large
    // overlay: started now, it overlaps the defaults and checks. The row's
    // own key is the usual final one; any other only wastes the load.
    // A key member that is given and not null is one the defaults leave
    // alone: its string, made for the probe, is the row's key string.
    // The table's overlay, looked up until the table has one, then kept
    // with the facts: the checks before the row is recorded record nothing,
    // and an overlay, once made, stays put until the records are released.
    if (facts.written == nullptr) facts.written = overlay(table.name);
    TableOverlay* written = facts.written;
    // The key column's member looked for at the column's place first, as
    // the key encoding looks for it.
    const Column* key_column = facts.key_column;
    const json::JsonValue* key = nullptr;
    if (table.primary_key.size() == 1) {
        const std::string& key_name = table.primary_key.front();
        key = key_column ? column_member(row, static_cast<std::size_t>(key_column - table.columns.data()), key_name)
                         : row.find(key_name);
    }
    const bool key_given = key != nullptr && !key->is_null();
    // An integer key stays its number: its string is written only where a
    // check or a record needs it. Made where it stays, and moved once, into
    // the overlay.
    KeyText pk = key_given ? one_column_key(key_column, key) : KeyText();
    if (key_given && written) {
        written->prefetch(pk);
    } else if (key != nullptr && written) {
        KeyText null_key = one_column_key(key_column, key);
        written->prefetch(null_key);
    }
    // A table without column defaults (most bulk loads) skips the call: its
    // success result alone costs more than finding no default.
    if (facts.defaults) {
        if (auto defaulted = apply_kit_defaults(*db_, table, row, batch ? &batch->sequences : nullptr); !defaulted) {
            return kit_fail(std::move(defaulted.error()));
        }
    }
    // Nothing below changes the row: its members stay where the walk found
    // them. A row of the table's columns in order, each plainly valid (most
    // rows of a bulk load), is checked in the walk that makes its cells.
    const bool cells_made = plain_row_cells_into(table, row, insert_cells_);
    bool in_column_order = cells_made;
    if (!cells_made) {
        if (auto invalid = table.fill_and_validate_row(row, in_column_order)) {
            return kit_fail(kit_error_from_schema_error(*invalid));
        }
    }
    // A table without unique constraints or foreign keys (most bulk loads)
    // has none of their bookkeeping to do: the calls are skipped, not made
    // to find nothing.
    const bool unique_keys = !table.unique_constraints.empty();
    const bool foreign_keys = !table.foreign_keys.empty();
    // The row's unique keys, worked out once for the check and the claim.
    const std::optional<RowUniqueKeys> row_keys =
        unique_keys ? std::optional<RowUniqueKeys>(row_unique_keys(table, row)) : std::nullopt;
    if (unique_keys) {
        const UniqueKeyIndex* preloaded = batch && batch->unique_keys ? &*batch->unique_keys : nullptr;
        if (auto unique = check_unique_conflicts(*this, table, row, nullptr, preloaded, &*row_keys); !unique) {
            return kit_fail(std::move(unique.error()));
        }
    }

    // Judged after the defaults: a key a default completed is put like any
    // other, and the engine's put would replace a stored row of that key.
    const bool complete = key_given || key_complete(table, row);
    // The key string is proven held by no visible stored row and no live
    // staged row: the overlay then only appends the row.
    bool fresh = false;
    if (complete) {
        if (!key_given) pk = encode_row_key(table, row);
        bool duplicate = false;
        if (table.primary_key.size() == 1) {
            const bool staged = written && written->has_staged_row(pk);
            if (batch && batch->keys) {
                // A table that stored no row has no key to look for.
                const bool stored = !batch->keys->empty() && batch->keys->contains(pk.text()) &&
                                    !(written && written->hides_engine_row(pk.text()));
                duplicate = stored || staged;
                fresh = !duplicate;
            } else {
                if (!facts.stored_rows_none) {
                    auto none = stored_rows_none(table);
                    if (!none) return kit_fail(std::move(none.error()));
                    facts.stored_rows_none = *none;
                }
                if (*facts.stored_rows_none) {
                    // The key lookup's answer without a stored row to find.
                    duplicate = staged && same_pk(table, written->staged_row(pk.text())->values, row);
                    fresh = !staged;
                } else {
                    PrimaryKeyMap key{{table.primary_key.front(), *row.find(table.primary_key.front())}};
                    auto exists = pk_exists(table.name, key);
                    if (!exists) return kit_fail(std::move(exists.error()));
                    duplicate = *exists;
                    fresh = !duplicate && !staged;
                }
            }
        } else {
            auto taken = composite_pk_taken(*this, table, row);
            if (!taken) return kit_fail(std::move(taken.error()));
            duplicate = *taken;
        }
        if (duplicate) {
            return kit_fail(
                KitError::with_message(KitErrorKind::Duplicate, "primary key " + describe_row_pk(table, row) + " on " + table.name));
        }
    }

    if (foreign_keys) {
        std::unordered_map<std::string, bool>* parents = batch && batch->parents ? &*batch->parents : nullptr;
        if (auto parent = check_foreign_keys(*this, table, row, parents); !parent) {
            return kit_fail(std::move(parent.error()));
        }
    }
    if (unique_keys) {
        if (auto claimed = claim_unique_keys(*this, table, row, nullptr, &*row_keys); !claimed) {
            return kit_fail(std::move(claimed.error()));
        }
    }
    if (table.primary_key.size() > 1) {
        if (auto claimed = claim_composite_pk(*this, table, row, complete); !claimed) {
            return kit_fail(std::move(claimed.error()));
        }
    }
    if (foreign_keys) {
        if (auto guarded = touch_parent_guards(*this, table, row); !guarded) return kit_fail(std::move(guarded.error()));
    }
    // A row holding the table's columns alone, in their order, names what
    // the rows before it of this schema named.
    const PackedRows::NamesKey names =
        in_column_order && row.size() == table.columns.size() ? facts.column_names : PackedRows::kUnknownNames;
    if (fresh && batch && batch->deferred && batch->packed && batch->deferred->empty()) {
        // Handed to the engine's pack as it comes, from the cells of the
        // row before; a row it does not take is deferred as any other, and
        // so are those after it.
        if (!cells_made) {
            if (auto cells = row_cells_into(table, row, in_column_order, insert_cells_); !cells) {
                return kit_fail(std::move(cells.error()));
            }
        }
        const bool packed = batch->packed->append(insert_cells_);
        record_new_row(table, facts, std::move(pk), row, names);
        if (!packed) batch->deferred->push_back(std::move(insert_cells_));
        return &row;
    }
    if (fresh && batch && batch->deferred) {
        auto cells = row_to_cells(table, row, in_column_order);
        if (!cells) return kit_fail(std::move(cells.error()));
        record_new_row(table, facts, std::move(pk), row, names);
        batch->deferred->push_back(std::move(*cells));
        return &row;
    }
    // The engine's writes keep the rows' order.
    if (batch) {
        if (auto deferred = stage_deferred_rows(table, *batch); !deferred) return kit_fail(std::move(deferred.error()));
    }
    // Either records the row last in the table's overlay.
    if (!fresh) {
        if (auto staged = stage_insert_row(table.name, row); !staged) return kit_fail(std::move(staged.error()));
        return &row;
    }
    // Made in the cells of the row before: a row the engine packs leaves
    // them here for the next. Staged here, not in a call of its own, whose
    // success of no value would cost a row the clearing of its error's room.
    if (!cells_made) {
        if (auto cells = row_cells_into(table, row, in_column_order, insert_cells_); !cells) {
            return kit_fail(std::move(cells.error()));
        }
    }
    if (auto staged = core::stage_packable_insert(*engine_txn_, table.name, insert_cells_); !staged) {
        return kit_fail(kit_error_from_core_error(staged.error()));
    }
    record_new_row(table, facts, std::move(pk), row, names);
    return &row;
}

KitResult<json::JsonObject> KitTransaction::insert(std::string_view name, json::JsonObject row) {
    LastInsertTable& last = last_insert_table_;
    if (last.table == nullptr || last.schema_replacements != db_->schema_replacements() ||
        !same_name(last.name, name)) {
        auto table = kit_table(name);
        if (!table) return kit_fail(std::move(table.error()));
        if (auto held = engine_holds_table(*db_->engine(), **table); !held) return kit_fail(std::move(held.error()));
        const uint64_t replacements = db_->schema_replacements();
        last = LastInsertTable{std::string(name), *table, replacements, InsertFacts(**table, replacements)};
    }
    if (auto staged = insert_row(*last.table, *last.facts, row, nullptr); !staged) {
        return kit_fail(std::move(staged.error()));
    }
    return row;
}

KitResult<json::JsonObject> KitTransaction::insert_returning(std::string_view table, json::JsonObject row,
                                                             const std::vector<std::string>& names) {
    auto stored = insert(table, std::move(row));
    if (!stored) return stored;
    return project_returning(*stored, names);
}

template <class Make, class Take>
KitResult<void> KitTransaction::insert_rows(const Table& table, std::size_t count, Make&& make,
                                            const std::vector<json::JsonObject>* all, Take&& take) {
    if (auto held = engine_holds_table(*db_->engine(), table); !held) return kit_fail(std::move(held.error()));
    InsertFacts facts(table, db_->schema_replacements());
    InsertBatch batch;
    // The stored keys, read once for the batch's checks.
    const auto read_stored_keys = [&]() -> KitResult<void> {
        batch.keys.emplace();
        auto existing = engine_rows(table, {}, Gate::Stored);
        if (!existing) return kit_fail(std::move(existing.error()));
        batch.keys->reserve(existing->size());
        for (const KitRow& row : *existing) batch.keys->insert(encode_row_pk(table, row.values));
        return kit_ok();
    };
    bool looking_up = false;
    if (table.primary_key.size() == 1) {
        // The stored rows once, not the whole overlay: a batch into a table
        // this transaction already filled stays linear. A table that never
        // stored a row has none to read.
        // A table large against the batch has each key looked up instead,
        // where its key index proves a missing key absent.
        auto none = stored_rows_none(table);
        if (!none) return kit_fail(std::move(none.error()));
        auto looked_up = *none ? KitResult<bool>(false) : keys_looked_up(*db_, *engine_txn_, table, count);
        if (!looked_up) return kit_fail(std::move(looked_up.error()));
        looking_up = *looked_up;
        if (*none) {
            batch.keys.emplace();
        } else if (!looking_up) {
            if (auto read = read_stored_keys(); !read) return kit_fail(std::move(read.error()));
        }
    }
    if (!table.unique_constraints.empty()) {
        auto keys = all_unique_keys(*this);
        if (!keys) return kit_fail(std::move(keys.error()));
        batch.unique_keys = std::move(*keys);
    }
    if (!table.unique_constraints.empty() || !table.foreign_keys.empty()) batch.parents.emplace();
    // The batch's sequence values in one allocation a sequence instead of a
    // committed transaction a row. A refused allocation leaves that
    // sequence to the rows, which then fail as a call per row would.
    if (all != nullptr) {
        for (const auto& [sequence, needed] : sequence_values_needed(table, *all)) {
            if (auto first = db_->allocate_sequence(sequence, needed)) {
                batch.sequences.emplace(sequence, std::pair{*first, needed});
            }
        }
    }
    // The engine's columns of the rows row_to_cells makes.
    std::vector<std::uint16_t> columns;
    // The rows deferred before the first hand-over.
    std::size_t first_stretch = kDeferredRows;
    if (defer_engine_inserts(table, batch.sequences)) {
        batch.deferred.emplace();
        columns.reserve(table.columns.size());
        for (const Column& column : table.columns) columns.push_back(static_cast<std::uint16_t>(column.id));
        batch.packed = core::PackedInsertAppender::open(*engine_txn_, table.name, columns);
        // A large batch has the engine pack its rows from its first ones,
        // which are handed over early for it to judge.
        if (!batch.packed && count > kFirstDeferredRows) {
            core::expect_insert_batch(*engine_txn_, table.name, count);
            first_stretch = kFirstDeferredRows;
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        auto inserted = [&]() -> KitResult<json::JsonObject*> {
            if (looking_up) {
                // Once a commit lands after the read point, a missing key is
                // no longer proven absent and each would be looked for by a
                // scan: the stored keys are read once instead, for the rest
                // of the batch.
                auto still = keys_looked_up(*db_, *engine_txn_, table, 0);
                if (!still) return kit_fail(std::move(still.error()));
                if (!*still) {
                    looking_up = false;
                    if (auto read = read_stored_keys(); !read) return kit_fail(std::move(read.error()));
                }
            }
            auto row = make(i);
            if (!row) return kit_fail(std::move(row.error()));
            return insert_row(table, facts, **row, &batch);
        }();
        // The rows before the failing one (and a visited one) stay staged.
        const auto fail_row = [&](KitError error) -> KitResult<void> {
            if (auto deferred = stage_deferred_rows(table, batch); !deferred) {
                return kit_fail(std::move(deferred.error()));
            }
            return kit_fail(std::move(error));
        };
        if (!inserted) return fail_row(std::move(inserted.error()));
        // A hand-over that cannot fail answers nothing: a success of no
        // value would cost each row the clearing of its error's room.
        if constexpr (std::is_void_v<std::invoke_result_t<Take&, json::JsonObject&>>) {
            take(**inserted);
        } else if (auto visited = take(**inserted); !visited) {
            return fail_row(std::move(visited.error()));
        }
        if (i == 0) {
            // Once the table has its overlay, room for the rest of the batch.
            // A row held back for the engine is not in its list yet; rows
            // its pack takes need no entry of it.
            // So does a batch the engine is expected to pack.
            const std::size_t held = batch.deferred ? batch.deferred->size() : 0;
            const bool packs = batch.packed || first_stretch < kDeferredRows;
            reserve_staging(table.name, count - 1, packs ? held : count - 1 + held);
            if (batch.deferred) batch.deferred->reserve(std::min(count - 1, kDeferredRows));
        }
        if (batch.deferred && batch.deferred->size() >= first_stretch) {
            first_stretch = kDeferredRows;
            // Handed to the engine a stretch at a time, not held as cells of
            // their own to the batch's end: once the engine packs the
            // table's rows, the rest are appended from the reused cells.
            if (auto deferred = stage_deferred_rows(table, batch); !deferred) {
                return kit_fail(std::move(deferred.error()));
            }
            if (!batch.packed) batch.packed = core::PackedInsertAppender::open(*engine_txn_, table.name, columns);
        }
    }
    if (auto deferred = stage_deferred_rows(table, batch); !deferred) return kit_fail(std::move(deferred.error()));
    return kit_ok();
}

KitResult<std::vector<json::JsonObject>> KitTransaction::insert_many(std::string_view name,
                                                                     std::vector<json::JsonObject> rows) {
    auto table = kit_table(name);
    if (!table) return kit_fail(std::move(table.error()));
    std::vector<json::JsonObject> stored;
    stored.reserve(rows.size());
    auto staged = insert_rows(**table, rows.size(), held_rows(rows), &rows,
                              [&](json::JsonObject& row) { stored.push_back(std::move(row)); });
    if (!staged) return kit_fail(std::move(staged.error()));
    return stored;
}

KitResult<void> KitTransaction::insert_many(std::string_view name, std::vector<json::JsonObject> rows,
                                            const StoredRowVisitor& visit) {
    auto table = kit_table(name);
    if (!table) return kit_fail(std::move(table.error()));
    // Each row let go once visited, as the caller would not see it again:
    // the batch holds no more rows at its end than a row's making would.
    return insert_rows(**table, rows.size(), held_rows(rows), &rows, [&](json::JsonObject& row) {
        auto visited = visit(row);
        row = json::JsonObject();
        return visited;
    });
}

KitResult<void> KitTransaction::insert_many(std::string_view name, std::size_t count, const RowMaker& make,
                                            const StoredRowVisitor& visit) {
    auto found = kit_table(name);
    if (!found) return kit_fail(std::move(found.error()));
    if (draws_sequence_values(**found)) {
        std::vector<json::JsonObject> rows(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (auto made = make(i, rows[i]); !made) return made;
        }
        return insert_many(name, std::move(rows), visit);
    }
    // Each row made in the one object, in place of the row before once
    // visited: its room for members is made once, and a maker may keep the
    // members that name the same keys.
    json::JsonObject made;
    const auto make_row = [&](std::size_t i) -> KitResult<json::JsonObject*> {
        if (auto row = make(i, made); !row) return kit_fail(std::move(row.error()));
        return &made;
    };
    return insert_rows(**found, count, make_row, nullptr, [&](json::JsonObject& row) { return visit(row); });
}

bool KitTransaction::has_staged_row(std::string_view table, const std::string& pk) const {
    const TableOverlay* staged = overlay(table);
    return staged != nullptr && staged->has_staged_row(pk);
}

}  // namespace rerazuder::kit
