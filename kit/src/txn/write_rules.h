#pragma once

// The rules the kit enforces itself on its own row writes, shared by insert,
// update, upsert, delete, the filtered writes and migrations: column
// defaults, kit unique keys kept as rows of __kit_unique_keys (looked up by
// their key), composite primary keys claimed as unique keys, foreign-key
// existence, and row guards kept as rows of __kit_row_guards. Every check
// reads the internal tables at the transaction's read point plus its own
// claims; two transactions that claim one key or rewrite one guard both put
// the same primary key into an internal table, so only one commits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/include/transaction/core_transaction.h"
#include "core/include/transaction/packable_inserts.h"
#include "core/include/values.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/key_encoding.h"
#include "kit-core/include/schema/kit_schema.h"
#include "kit-core/include/schema/table.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

class KitTransaction;
class KitDatabase;

// A core refusal of a write to one of the kit's own tables, made for
// `user_table`: a permission refusal names the user's table (with the
// permission's kind), never the kit's bookkeeping; others map as usual.
KitError refusal_for_user_table(const core::Error& error, std::string_view user_table);

// The conflict rule of an upsert: leave the existing row, or lay `set` over it.
struct OnConflict {
    bool do_update = false;
    platform::json::JsonObject set;
};

// A row of __kit_unique_keys as the kit reads it back (missing texts empty).
struct UniqueKeyRow {
    std::string encoded_key;
    std::string constraint_name;
    std::string owner_table;
    std::string owner_pk;
    uint64_t row_id = 0;
};

UniqueKeyRow decode_unique_key_row(const core::Row& row);

// __kit_unique_keys read once for a batch, by encoded key.
using UniqueKeyIndex = std::unordered_map<std::string, UniqueKeyRow>;

// Sequence values drawn for a batch of rows ahead of them, by sequence
// name: the next value to hand out and how many are left. The rows take
// them in the order a value a row would have been drawn.
using DrawnSequenceValues = std::unordered_map<std::string, std::pair<int64_t, int64_t>>;

// What insert_many reads once instead of per row.
struct InsertBatch {
    // The values the batch's sequence defaults draw; a sequence not here
    // (or run out) is drawn a value at a time.
    DrawnSequenceValues sequences;
    // Primary-key strings of the stored rows of a table with a one-column
    // key; the transaction's overlay answers for the rows it wrote.
    std::optional<std::unordered_set<std::string>> keys;
    std::optional<UniqueKeyIndex> unique_keys;
    // Parent existence by referenced table, a zero byte and its key string.
    std::optional<std::unordered_map<std::string, bool>> parents;
    // Present for a table whose rows' checks write nothing and take nothing
    // (insert_many's defer_engine_inserts): the cells of the new rows the
    // kit recorded whose engine insert waits for one stage_inserts call.
    std::optional<std::vector<std::vector<core::Cell>>> deferred;
    // With `deferred`, once the engine packs the table's rows as they come:
    // the new rows handed to it one at a time while it takes them, before
    // any is deferred.
    std::optional<core::PackedInsertAppender> packed;
};

// Absent or null: none; integer storage: the value as signed 64-bit (0 when
// it is not one); other storage: the string's text or the compact JSON.
std::optional<KeyComponent> key_component_for(const Column& column, const platform::json::JsonValue* value);
// None when a column is unknown or a value is absent or null.
std::optional<std::string> unique_key_for_constraint(const Table& table, const UniqueConstraint& constraint,
                                                     const platform::json::JsonObject& row);
std::string composite_pk_name(std::string_view table);
// Absent or null values give the null component.
std::string composite_pk_unique_key(const Table& table, const platform::json::JsonObject& row);
// Every key column present with a non-null value (and at least one column).
bool key_complete(const Table& table, const platform::json::JsonObject& row);
bool all_present_non_null(const std::vector<std::string>& names, const platform::json::JsonObject& row);

// One reading of the clock for a row's `now` columns, in the form each
// column's storage type keeps: nanoseconds for timestamp_nanos, the day's
// first millisecond for date64 (as the engine's own now default gives), the
// date for date, the UTC second's text otherwise.
class NowReading {
public:
    platform::json::JsonValue value_for(const Column& column);

private:
    std::optional<int64_t> nanos_;
    std::optional<std::string> text_;
};

// Sets the member in place, or appends it.
void set_member(platform::json::JsonObject& row, const std::string& name, platform::json::JsonValue value);
// Exactly the names in order, an absent one as null, a repeated one once.
platform::json::JsonObject project_returning(const platform::json::JsonObject& row,
                                             const std::vector<std::string>& names);
// Generated `now` columns not in `leave` get one fresh timestamp text
// (the date alone for a date column).
void refresh_generated_now_columns(platform::json::JsonObject& row, const std::unordered_set<std::string>& leave,
                                   const std::vector<Column>& columns);
// The members that name columns, converted for their columns, in member order.
[[nodiscard]] KitResult<std::vector<core::Cell>> patch_to_cells(const platform::json::JsonObject& patch,
                                                                const Table& table);
// The schema's tables other than `table` with a foreign key naming it.
bool referenced_by_other_table(const Schema& schema, std::string_view table);
// Any table's foreign key naming it, its own included.
bool referenced_by_any_table(const Schema& schema, std::string_view table);

// Missing or null members with a default get it: static, now, uuid,
// sequence (a value taken from `drawn`, else in its own transaction),
// custom provider.
[[nodiscard]] KitResult<void> apply_kit_defaults(const KitDatabase& db, const Table& table,
                                                 platform::json::JsonObject& row,
                                                 DrawnSequenceValues* drawn = nullptr);
// How many values each sequence default of the table would draw for the
// rows (a member absent or null draws one), by sequence name.
std::unordered_map<std::string, int64_t> sequence_values_needed(const Table& table,
                                                                const std::vector<platform::json::JsonObject>& rows);

// The stored __kit_unique_keys rows with that key at the read point, less
// those this transaction deleted.
[[nodiscard]] KitResult<std::vector<UniqueKeyRow>> stored_unique_keys(KitTransaction& txn,
                                                                      const std::string& encoded_key);
// Every stored __kit_unique_keys row at the read point this transaction
// did not delete.
[[nodiscard]] KitResult<UniqueKeyIndex> all_unique_keys(KitTransaction& txn);

// A row's key string and its key of each unique constraint of the table,
// in the constraints' order (none where a column of it is null or absent):
// worked out once for both the check and the claim of one write. Empty
// for a table without unique constraints.
struct RowUniqueKeys {
    std::string pk;
    std::vector<std::optional<std::string>> keys;
};
RowUniqueKeys row_unique_keys(const Table& table, const platform::json::JsonObject& row);

// Duplicate "unique constraint {} on {}" when another owner holds a key of
// the row; a key equal to the old row's is skipped. `known` is the row's
// row_unique_keys where the caller has them.
[[nodiscard]] KitResult<void> check_unique_conflicts(KitTransaction& txn, const Table& table,
                                                     const platform::json::JsonObject& row,
                                                     const platform::json::JsonObject* old_row,
                                                     const UniqueKeyIndex* preloaded,
                                                     const RowUniqueKeys* known = nullptr);
// Claims the row's new keys and releases the old row's keys it lost.
[[nodiscard]] KitResult<void> claim_unique_keys(KitTransaction& txn, const Table& table,
                                                const platform::json::JsonObject& row,
                                                const platform::json::JsonObject* old_row,
                                                const RowUniqueKeys* known = nullptr);
[[nodiscard]] KitResult<void> claim_composite_pk(KitTransaction& txn, const Table& table,
                                                 const platform::json::JsonObject& row, bool complete);
// Whether the composite key is stored at the read point or claimed here.
[[nodiscard]] KitResult<bool> composite_pk_taken(KitTransaction& txn, const Table& table,
                                                 const platform::json::JsonObject& row);
[[nodiscard]] KitResult<void> put_unique_key(KitTransaction& txn, const std::string& constraint,
                                             const std::string& encoded_key, const std::string& owner_table,
                                             const std::string& owner_pk);
// The stored rows of the key deleted, the transaction's own key row taken
// back out of its write set, its claims dropped.
[[nodiscard]] KitResult<void> release_unique_key(KitTransaction& txn, const std::string& encoded_key);
// Every key row the row owns for the table's constraints and composite key.
[[nodiscard]] KitResult<void> release_unique_keys(KitTransaction& txn, const Table& table,
                                                  const platform::json::JsonObject& row);

// ForeignKey "{} references {}({})" for a missing parent. With `old_row`
// (which needs to hold only the foreign-key columns), a key whose columns
// hold the old row's values is skipped, here and in touch_parent_guards:
// the stored row already refers to that parent, so a concurrent delete of
// the parent sees it and restricts, or writes the same row and conflicts.
[[nodiscard]] KitResult<void> check_foreign_keys(KitTransaction& txn, const Table& table,
                                                 const platform::json::JsonObject& row,
                                                 std::unordered_map<std::string, bool>* cache,
                                                 const platform::json::JsonObject* old_row = nullptr);
[[nodiscard]] KitResult<void> touch_parent_guards(KitTransaction& txn, const Table& table,
                                                  const platform::json::JsonObject& row,
                                                  const platform::json::JsonObject* old_row = nullptr);
// At most once a transaction a guard key.
[[nodiscard]] KitResult<void> touch_row_guard(KitTransaction& txn, std::string_view table,
                                              const std::vector<KeyComponent>& components);
std::vector<KeyComponent> pk_components(const Table& table, const platform::json::JsonObject& row);

// Takes every staged engine insert or update of `table` whose key cells
// equal the row's back out of the write set: the row it put is replaced or
// deleted before anyone could see it. Returns the stored row ids the
// withdrawn updates replaced.
std::vector<uint64_t> withdraw_staged_puts(KitTransaction& txn, const Table& table,
                                           const platform::json::JsonObject& row);

// The engine side of removing a row as the transaction sees it: a row this
// transaction put is taken back out of its write set (the stored row it
// replaced already has its delete). Returns the stored row ids still to
// delete.
[[nodiscard]] KitResult<std::vector<uint64_t>> engine_removal(KitTransaction& txn, const Table& table,
                                                              const platform::json::JsonObject& row,
                                                              uint64_t row_id);
// engine_removal with its deletes staged at once.
[[nodiscard]] KitResult<void> remove_engine_row(KitTransaction& txn, const Table& table,
                                                const platform::json::JsonObject& row, uint64_t row_id);

}  // namespace rerazuder::kit
