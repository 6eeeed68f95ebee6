#pragma once

// The unit in which the kit writes rows: one engine transaction, the writes
// staged in it as the kit's own reads see them, the unique keys claimed and
// the row guards rewritten. Every read sees the rows of the transaction's
// one read point with its staged writes laid over them. Commit commits the
// engine transaction and then flushes the tables written; rollback releases
// it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/include/transaction/core_transaction.h"
#include "core/include/conditions.h"
#include "kit-core/include/values.h"
#include "kit-core/include/errors.h"
#include "kit/src/query/aggregate_execution.h"
#include "kit/src/query/column_select.h"
#include "kit/src/query/search_spec.h"
#include "kit/src/query/select_execution.h"
#include "kit/src/txn/row_overlay.h"
#include "kit/src/txn/staged_write.h"
#include "kit/src/txn/unique_claims.h"
#include "kit/src/txn/write_rules.h"

namespace rerazuder::kit {

class NarrowCells;

class KitDatabase;

// A stored row's members as the kit shows them, handed one at a time in the
// table's column order: what a writer of the row's text takes without a
// value built for each embedding component.
class KitRowMembers {
public:
    virtual ~KitRowMembers() = default;
    virtual void begin_row() = 0;
    // A member and its value (null for a column missing from the row).
    virtual void member(std::string_view name, platform::json::JsonValue&& value) = 0;
    // A member whose value is the components as embedding_to_json shows them.
    virtual void components(std::string_view name, std::span<const float> values) = 0;
    virtual void end_row() = 0;
};

class KitTransaction {
public:
    // Begun on `db` (KitDatabase::begin); several may be open at once.
    explicit KitTransaction(std::shared_ptr<KitDatabase> db);
    KitTransaction(KitTransaction&&) noexcept = default;
    KitTransaction& operator=(KitTransaction&&) = delete;
    KitTransaction(const KitTransaction&) = delete;
    KitTransaction& operator=(const KitTransaction&) = delete;

    // Consumes the transaction whatever the outcome; nothing else may be
    // called on it afterwards. A failed flush after a
    // successful engine commit is not reported.
    [[nodiscard]] KitResult<void> commit() &&;
    void rollback() &&;

    // --- staging, for the write operations ---

    // Stages the row in the engine (a stored key is replaced at commit) and
    // records the insert. `row` holds every column of the table.
    [[nodiscard]] KitResult<void> stage_insert_row(std::string_view table, platform::json::JsonObject row);
    // Deletes the engine row and records the delete of `key`.
    [[nodiscard]] KitResult<void> stage_delete_row(std::string_view table, std::string key, uint64_t row_id);
    // Records a write whose engine writes are already made; its row, if it
    // carries one, moves into the table's overlay.
    void append_staged_write(StagedWrite write);
    // The recorded writes in order, their rows empty (the overlays hold them).
    std::vector<StagedWrite> staged_writes() const { return staged_writes_.writes(); }

    UniqueClaims& unique_claims() { return unique_claims_; }
    bool guard_touched(const std::string& key) const { return touched_guards_.contains(key); }
    void touch_guard(std::string key) { touched_guards_.insert(std::move(key)); }

    core::CoreTransaction& engine_txn() { return *engine_txn_; }
    const KitDatabase& db() const { return *db_; }

    // --- reads ---

    // Every row as the transaction sees it: surviving engine rows in scan
    // order, then the staged inserts and updates in staging order. Engine
    // rows pass the engine's read gates (row policies, masks).
    [[nodiscard]] KitResult<std::vector<KitRow>> table_rows(std::string_view table) const;
    // The rows that satisfy every condition; on a table the transaction
    // wrote, checked row by row over the overlay.
    [[nodiscard]] KitResult<std::vector<KitRow>> rows_where(std::string_view table,
                                                            const std::vector<core::QueryCondition>& conditions) const;
    // rows_where for conditions the engine's indexes answer exactly (a Pk,
    // a BitmapEq on a column with a bitmap index): on a table the
    // transaction wrote, the engine's rows they pick with the staged writes
    // laid over them, each row then checked, instead of the whole table.
    [[nodiscard]] KitResult<std::vector<KitRow>> rows_where_indexed(
        std::string_view table, const std::vector<core::QueryCondition>& conditions) const;
    // The caller's lookup: the argument read by pk_from_json, the row gated.
    [[nodiscard]] KitResult<std::optional<KitRow>> get_by_pk(std::string_view table,
                                                             const platform::json::JsonValue& key) const;
    // The lookups behind writes: stored values, not gated.
    [[nodiscard]] KitResult<std::optional<KitRow>> row_by_pk(std::string_view table, const PrimaryKeyMap& key) const;
    [[nodiscard]] KitResult<bool> pk_exists(std::string_view table, const PrimaryKeyMap& key) const;

    // The rows table_rows gives, as objects of just `columns` read column by
    // column from the engine; false, having visited nothing, where the
    // transaction wrote the table or a read gate (row policy, mask) or an
    // encrypted column stands in the way (RowSource::visit_narrow_rows).
    [[nodiscard]] KitResult<bool> visit_narrow_rows(std::string_view table, const std::vector<std::string>& columns,
                                                    const RowSource::NarrowRowVisitor& visit) const;
    // The table's columns (`columns`, every one when empty) read alone,
    // under visit_narrow_rows' gates (RowSource::visit_column_rows); a row of
    // a subset is looked up by its key as get_by_pk does.
    [[nodiscard]] KitResult<bool> visit_column_rows(std::string_view table, const std::vector<std::string>& columns,
                                                    const std::vector<core::QueryCondition>& conditions,
                                                    const std::vector<core::TextCellEquals>& leave_out,
                                                    const RowSource::ColumnRowsVisitor& visit) const;

    // The gates of a column read and the read itself: per wanted column its
    // cells with the row count, handed to `use`; false, having read nothing,
    // where a read gate stands in the way or the engine knows none of the
    // columns (`ids`). With conditions, only the rows they pick, and false
    // where the engine does not read those as columns. Without conditions,
    // rows a test of `leave_out` passes over may be left out.
    using ColumnCellsUse = std::function<KitResult<void>(const std::vector<NarrowCells>&, std::size_t)>;
    [[nodiscard]] KitResult<bool> with_column_cells(const Table& table, const std::vector<const Column*>& wanted,
                                                    const std::vector<uint16_t>& ids,
                                                    const std::vector<core::QueryCondition>& conditions,
                                                    const std::vector<core::TextCellEquals>& leave_out,
                                                    const ColumnCellsUse& use) const;

    // The staged writes of `table` laid over rows read from the engine.
    std::vector<KitRow> apply_staged_writes(std::string_view table, std::vector<KitRow> rows) const;

    // --- row writes: insert, delete, update, upsert, filtered writes, truncate ---
    // Each checks the kit's own rules (defaults, duplicate keys, unique keys,
    // foreign keys, row guards) and makes its engine writes before it
    // records its staged write. A write that fails part-way is not undone.

    // The stored row: defaults applied, every column present.
    [[nodiscard]] KitResult<platform::json::JsonObject> insert(std::string_view table, platform::json::JsonObject row);
    [[nodiscard]] KitResult<platform::json::JsonObject> insert_returning(std::string_view table,
                                                                         platform::json::JsonObject row,
                                                                         const std::vector<std::string>& names);
    // The stored rows in input order; the first failing row ends the call
    // with the rows before it staged.
    [[nodiscard]] KitResult<std::vector<platform::json::JsonObject>> insert_many(
        std::string_view table, std::vector<platform::json::JsonObject> rows);
    // Each stored row, as the transaction recorded it, in input order.
    using StoredRowVisitor = std::function<KitResult<void>(const platform::json::JsonObject&)>;
    // insert_many handing each stored row to `visit` as soon as it is staged
    // instead of returning copies; a failing visit ends the call like a
    // failing row, with its row and those before it staged.
    [[nodiscard]] KitResult<void> insert_many(std::string_view table, std::vector<platform::json::JsonObject> rows,
                                              const StoredRowVisitor& visit);
    // Makes row `i` into `row`, replacing what it holds (empty, or the row
    // before as it was stored); a failure ends the call like a failing row.
    using RowMaker = std::function<KitResult<void>(std::size_t i, platform::json::JsonObject& row)>;
    // The same for `count` rows each made when the batch comes to it (once,
    // in order) rather than all held at once: a row is made, staged and
    // visited before the next is made. A table drawing sequence values has
    // every row made first, as the batch counts the values its rows take.
    [[nodiscard]] KitResult<void> insert_many(std::string_view table, std::size_t count, const RowMaker& make,
                                              const StoredRowVisitor& visit);
    // The row of that key with the foreign-key actions of the rows that
    // refer to it.
    [[nodiscard]] KitResult<void> delete_row(std::string_view table, const platform::json::JsonValue& key);
    // The row after the patch (members naming no column ignored).
    [[nodiscard]] KitResult<platform::json::JsonObject> update(std::string_view table,
                                                               const platform::json::JsonValue& key,
                                                               const platform::json::JsonObject& patch);
    // Insert, or resolve a primary-key clash by the rule; the written (or
    // existing) row cut to `returning`.
    [[nodiscard]] KitResult<platform::json::JsonObject> upsert(std::string_view table, platform::json::JsonObject row,
                                                               const OnConflict& on_conflict,
                                                               const std::vector<std::string>& returning);
    // Every row the filter selects (all without one), patched; the new rows
    // cut to `returning`, in selection order.
    [[nodiscard]] KitResult<std::vector<platform::json::JsonObject>> update_where(
        std::string_view table, const std::optional<Expr>& filter, const platform::json::JsonObject& patch,
        const std::vector<std::string>& returning);
    // Every row the filter selects, deleted with its foreign-key actions; the
    // rows as they were, cut to `returning`.
    [[nodiscard]] KitResult<std::vector<platform::json::JsonObject>> delete_where(
        std::string_view table, const std::optional<Expr>& filter, const std::vector<std::string>& returning);
    [[nodiscard]] KitResult<void> truncate(std::string_view table);

    // Plans and carries out the actions for the row and everything but its
    // own engine delete; returns the stored row ids for it (none for a row
    // this transaction put, whose put is already taken back).
    [[nodiscard]] KitResult<std::vector<uint64_t>> delete_with_actions(const Table& table, const KitRow& row);
    // Whether the row of that key string was put by this transaction.
    bool has_staged_row(std::string_view table, const std::string& pk) const;

    // --- queries: select, aggregate and join (bodies in transaction_queries.cpp) ---

    // Every form narrows to the select's Column list when it has one.
    [[nodiscard]] KitResult<std::vector<KitRow>> select(const Select& select) const;
    // The rows select gives handed to `visit` as the rows read and the
    // positions of those selected, for a caller that makes rows of its own;
    // false, having visited nothing, where they are not read so (select
    // then gives them).
    [[nodiscard]] KitResult<bool> visit_selected(const Select& select, const SelectedRowsVisitor& visit) const;
    // Narrowed, then rows repeating an earlier one dropped.
    // The rows select gives with their row ids, for a write that changes
    // them.
    [[nodiscard]] KitResult<std::vector<KitRow>> select_keeping_row_ids(const Select& select) const;
    [[nodiscard]] KitResult<std::vector<KitRow>> select_projected(const Select& select) const;
    // Each named select sees the ones before it; a name hides a table of the
    // same name from the later selects. `distinct` projects the main rows as
    // select_projected does.
    [[nodiscard]] KitResult<std::vector<KitRow>> select_with_ctes(const std::vector<NamedSelect>& ctes,
                                                                  const Select& main, bool distinct) const;
    // A request without grouping on a table the transaction has not written
    // is answered by the engine at the transaction's snapshot when it can
    // answer every term.
    [[nodiscard]] KitResult<std::vector<platform::json::JsonObject>> aggregate(const AggregateQuery& query) const;
    [[nodiscard]] KitResult<std::vector<platform::json::JsonObject>> join(const JoinQuery& query) const;

    // --- scored searches (bodies in transaction_searches.cpp) ---

    [[nodiscard]] KitResult<std::vector<KitRow>> ann_search(std::string_view table, std::string_view column,
                                                            std::vector<float> query, uint64_t k) const;
    [[nodiscard]] KitResult<std::vector<KitRow>> sparse_match(std::string_view table, std::string_view column,
                                                              std::vector<core::SparseEntry> query, uint64_t k) const;
    // The same rows, each through `out` straight from the engine's row.
    [[nodiscard]] KitResult<void> ann_search(std::string_view table, std::string_view column, std::vector<float> query,
                                             uint64_t k, KitRowMembers& out) const;
    [[nodiscard]] KitResult<void> sparse_match(std::string_view table, std::string_view column,
                                               std::vector<core::SparseEntry> query, uint64_t k,
                                               KitRowMembers& out) const;
    // Without `reads`, the engine's scored reads for the session principal.
    [[nodiscard]] KitResult<RetrieveTextResult> retrieve_text(std::string_view table, std::string_view column,
                                                              std::string_view text, uint64_t k) const;
    [[nodiscard]] KitResult<RetrieveTextResult> retrieve_text(std::string_view table, std::string_view column,
                                                              std::string_view text, uint64_t k,
                                                              const ScoredReads& reads) const;
    [[nodiscard]] KitResult<std::vector<SearchHit>> search(std::string_view table, const SearchSpec& spec) const;
    [[nodiscard]] KitResult<std::vector<SearchHit>> search(std::string_view table, const SearchSpec& spec,
                                                           const ScoredReads& reads) const;
    bool has_staged_writes_for(std::string_view table) const;

private:
    enum class Gate : uint8_t { Caller, Stored };

    const Table* find_table(std::string_view name) const;
    [[nodiscard]] KitResult<const Table*> kit_table(std::string_view name) const;
    const TableOverlay* overlay(std::string_view table) const;
    TableOverlay* overlay(std::string_view table);
    // Folds the write into its table's overlay, moving its row there.
    void fold(StagedWrite& write);
    // Frees the records of the writes (staged writes, claims, guards,
    // overlays), their room too; the engine transaction stays.
    void release_records();
    void discard();

    // The engine's rows that meet the conditions, as the gate shows them.
    [[nodiscard]] KitResult<std::vector<core::Row>> engine_core_rows(
        const Table& table, const std::vector<core::QueryCondition>& conditions, Gate gate) const;
    [[nodiscard]] KitResult<std::vector<KitRow>> engine_rows(const Table& table,
                                                             const std::vector<core::QueryCondition>& conditions,
                                                             Gate gate) const;
    // rows_where's rows, each through `out`.
    [[nodiscard]] KitResult<void> rows_where(std::string_view table,
                                             const std::vector<core::QueryCondition>& conditions,
                                             KitRowMembers& out) const;
    // The one condition of a scored search of the column.
    [[nodiscard]] KitResult<core::QueryCondition> ann_condition(std::string_view table, std::string_view column,
                                                                std::vector<float> query, uint64_t k) const;
    [[nodiscard]] KitResult<core::QueryCondition> sparse_condition(std::string_view table, std::string_view column,
                                                                   std::vector<core::SparseEntry> query,
                                                                   uint64_t k) const;
    [[nodiscard]] KitResult<std::vector<KitRow>> visible_rows(const Table& table, Gate gate) const;
    [[nodiscard]] KitResult<std::optional<KitRow>> find_by_pk(const Table& table, const PrimaryKeyMap& key,
                                                              Gate gate) const;
    // Why a write finds no row of `key` to change: a write-write conflict
    // when the key's row changed after the snapshot (seen there and gone
    // since, or live at the newest commit), "row not found" for a key
    // absent from both or deleted by this transaction.
    KitError missing_row(const Table& table, const PrimaryKeyMap& key) const;

    // --- row writes ---
    // What insert_row reads of the table's definition for every row: read
    // once for the rows of a call, and for the calls per row into one table
    // while the schema stands.
    struct InsertFacts {
        // `schema_replacements`: the database's count when the table was found.
        InsertFacts(const Table& table, uint64_t schema_replacements);
        // The column of a one-column key (nullptr: none of that name).
        const Column* key_column = nullptr;
        // Whether any column has a default.
        bool defaults = false;
        // stored_rows_none's answer for the table, once a row asked.
        std::optional<bool> stored_rows_none;
        // The names key of a row holding exactly the table's columns in
        // their order: the schema's replacement count when the table was
        // found, under which its columns stay as they are.
        PackedRows::NamesKey column_names = PackedRows::kUnknownNames;
        // The table's overlay and its place in the log of writes, once the
        // transaction has them: neither moves nor goes while it lives.
        TableOverlay* written = nullptr;
        std::optional<std::uint32_t> log_table;
    };
    // Stages `row`, completed where it is (defaults, nulls) into the stored
    // row as the table's overlay recorded it, and answers it: the caller's
    // object is neither moved in nor moved back out.
    [[nodiscard]] KitResult<platform::json::JsonObject*> insert_row(const Table& table, InsertFacts& facts,
                                                                    platform::json::JsonObject& row,
                                                                    InsertBatch* batch);
    // insert_many of `count` rows, row i given by `make`
    // (KitResult<JsonObject*> make(i), the row insert_row completes in
    // place) when the batch comes to it, handing each stored
    // row to `take` (KitResult<void> take(JsonObject&), or void when it
    // cannot fail), which may keep it.
    // `all`: every row, when they are held already (a table drawing
    // sequence values needs them). Its callers are in one unit: each row's
    // making and hand-over are inlined calls.
    template <class Make, class Take>
    [[nodiscard]] KitResult<void> insert_rows(const Table& table, std::size_t count, Make&& make,
                                              const std::vector<platform::json::JsonObject>* all, Take&& take);
    // True when the table certainly held no row at the read point (it never
    // stored one); false leaves the answer to the key lookups. Asked once a
    // table and transaction: the read point never moves.
    [[nodiscard]] KitResult<bool> stored_rows_none(const Table& table);
    // The kit's records (overlay and staged write) of a row of a one-column
    // key that insert_row found neither stored (visible) nor staged live:
    // its key is given, and the overlay only appends it, keeping its own
    // copy of the row. `facts`: the insert's, its overlay and log place
    // taken in once made; `names`: as PackedRows::push_back takes it.
    void record_new_row(const Table& table, InsertFacts& facts, KeyText&& pk, const platform::json::JsonObject& row,
                        PackedRows::NamesKey names);
    // The deferred rows of the batch staged in the engine by one call. When
    // the engine refuses the call (it then stages none of them), they are
    // staged one by one as a call per row would have staged them, and the
    // records of the row it refuses and of those after it are taken back:
    // the failure leaves what a call per row leaves.
    [[nodiscard]] KitResult<void> stage_deferred_rows(const Table& table, InsertBatch& batch);
    // Room for `count` more staged rows of `table`, once it has an overlay,
    // and for `engine_count` more entries of the engine's write list (rows
    // held back for it count there too, and packed ones take none).
    void reserve_staging(const std::string& table, std::size_t count, std::size_t engine_count);

    // Emptied, with db_, by commit and rollback: a consumed transaction
    // keeps neither database open.
    std::optional<core::CoreTransaction> engine_txn_;
    StagedWriteLog staged_writes_;
    UniqueClaims unique_claims_;
    std::shared_ptr<KitDatabase> db_;
    std::unordered_set<std::string> touched_guards_;
    std::map<std::string, TableOverlay, std::less<>> overlays_;
    // The overlay overlay() found last: a call per row asks for one table's
    // again and again. A node of the map stays put until release_records
    // clears it; a move hands the node over with the map, so the moved-from
    // transaction keeps none.
    struct LastOverlay {
        LastOverlay() = default;
        LastOverlay(LastOverlay&& other) noexcept : entry(std::exchange(other.entry, nullptr)) {}
        LastOverlay& operator=(LastOverlay&&) = delete;
        std::pair<const std::string, TableOverlay>* entry = nullptr;
    };
    LastOverlay last_overlay_;
    // The table a call per row of insert found last, and the schema
    // replacement it was found in: asked for by name row after row.
    struct LastInsertTable {
        std::string name;
        const Table* table = nullptr;
        uint64_t schema_replacements = 0;
        std::optional<InsertFacts> facts;
    };
    LastInsertTable last_insert_table_;
    // The cells of the new row being staged, filled again for each: a row
    // the engine packs leaves them here (core::stage_packable_insert).
    std::vector<core::Cell> insert_cells_;
    // stored_rows_none's answers by table name, and the last one given:
    // a call per row asks about one table again and again.
    std::map<std::string, bool, std::less<>> stored_rows_none_;
    std::optional<std::pair<std::string, bool>> last_stored_rows_none_;
};

// The rows' cells by the table's columns in declared order; a missing
// member converts as null.
[[nodiscard]] KitResult<std::vector<core::Cell>> row_to_cells(const Table& table,
                                                             const platform::json::JsonObject& row);
// The same of a row whose members stand in column order where
// `in_column_order` (Table::fill_and_validate_row said so): each member is
// taken by its place.
[[nodiscard]] KitResult<std::vector<core::Cell>> row_to_cells(const Table& table, const platform::json::JsonObject& row,
                                                             bool in_column_order);
// The same cells written over `cells`, one a column: the values already
// there keep their buffers, so a caller that stages a row from them and
// fills them again for its next row allocates for neither. Answers the
// cells filled (all of `cells`): a success of no value would have its
// whole error's room cleared, a row's largest fixed cost here.
[[nodiscard]] KitResult<std::span<const core::Cell>> row_cells_into(const Table& table, const platform::json::JsonObject& row,
                                             bool in_column_order, std::vector<core::Cell>& cells);
// Whether the row's first members are the table's columns in their order,
// each plainly valid (the row check then fills and refuses nothing, and
// finds the row in column order): their cells are then written over
// `cells`, as row_cells_into writes them. When not, `cells` holds any
// values and the row is checked and its cells made as any other.
[[nodiscard]] bool plain_row_cells_into(const Table& table, const platform::json::JsonObject& row,
                                        std::vector<core::Cell>& cells);
// The stored row through `out`, as kit_row_from_engine shows it.
[[nodiscard]] KitResult<void> kit_row_members(const Table& table, const core::Row& row, KitRowMembers& out);
// A stored row as the kit shows it; a missing cell is null.
[[nodiscard]] KitResult<KitRow> kit_row_from_engine(const Table& table, const core::Row& row);

// Whether the row meets the condition as the engine's index would answer it.
bool row_matches_conditions(const Table& table, const platform::json::JsonObject& row,
                            const std::vector<core::QueryCondition>& conditions);

}  // namespace rerazuder::kit
