/*
 * Carries out a statement's changes to rows that so far exist only in the transaction's staging,
 * by copying that staging into a fresh one with the edits applied and swapping it in. The session
 * lock is held only to read or swap the staging and its savepoints, not during the copy. The old
 * staging is not written to by the copy, so putting its pointer and savepoints back undoes the
 * swap. The statement's own operations are appended after the swap, so they land behind the edited
 * Puts.
 */
#include "query/src/router/staged_put_edits.h"

#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "query/src/router/key_candidates.h"
#include "query/src/router/staged_reads.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query {

namespace {

// The staging again with the edits applied, savepoint marks carried over.
struct RebuiltStaging {
    // Becomes the session's staging only once the whole copy has succeeded.
    std::shared_ptr<StagedOperations> staging;
    // Same savepoints as before, with marks that refer to the new staging instead of the old one.
    std::vector<SqlSavepoint> savepoints;
};

// Works in two passes: the first copies the operations to memory and collects the keys of the
// edited Puts, the second restages them. One pass would not do, because an older Put comes up
// before the edited Put that condemns it. A failure on the way returns without having changed the
// session.
QueryResult<RebuiltStaging> rebuild_staging(SqlSession& session, const StagedOperations& old,
                                            std::vector<SqlSavepoint> savepoints, const std::string& table,
                                            const core::Schema& schema, const StagedPutEdits& edits,
                                            const RegisteredQuery& query) {
    // Null here means Puts are matched by ordinal alone, and none is dropped for sharing a key.
    const core::ColumnDef* key = single_key_column(schema);
    auto fresh = session.new_staged_operations();
    if (!fresh) return fail(std::move(fresh.error()));
    RebuiltStaging out{std::move(*fresh), std::move(savepoints)};
    const auto key_cell = [&](const core::RowCells& cells) -> std::optional<std::string> {
        if (key == nullptr) return std::nullopt;
        for (const auto& [id, value] : cells) {
            if (id == key->id) return index_key(value);
        }
        // A Put that leaves out its key cell counts as having a null key.
        return index_key(core::Value::null());
    };
    // Keys of the edited Puts: their older Puts go as well.
    std::unordered_set<std::string> edited_keys;
    auto reader = old.read();
    if (!reader) return fail(std::move(reader.error()));
    std::vector<std::pair<std::uint64_t, core::PendingSqlOp>> ops;
    for (;;) {
        auto next = (*reader)->next();
        if (!next) return fail(std::move(next.error()));
        if (*next == nullptr) break;
        const std::uint64_t ordinal = (*reader)->position().ordinal;
        if (const auto* put = std::get_if<core::PendingSqlPut>(*next); put && put->table == table) {
            if (edits.by_ordinal.contains(ordinal)) {
                if (auto k = key_cell(put->cells)) edited_keys.insert(*k);
            }
        }
        ops.emplace_back(ordinal, **next);
    }
    std::uint64_t index = 0;
    // Marks are rewritten from the oldest position up, each once.
    std::vector<bool> remapped(out.savepoints.size(), false);
    // Called with the number of old operations already passed, dropped ones included, since the
    // old marks count them too. With a mark at 2 and the Put at ordinal 3 dropped, the mark is
    // retaken when two old operations have been handled.
    const auto remap = [&](std::uint64_t before) {
        for (std::size_t i = 0; i < out.savepoints.size(); ++i) {
            if (!remapped[i] && out.savepoints[i].marks.operations == before) {
                out.savepoints[i].marks = out.staging->marks();
                remapped[i] = true;
            }
        }
    };
    for (auto& [ordinal, op] : ops) {
        remap(index);
        // Checks for cancellation at operations 0, 64, 128 and so on.
        if (index++ % 64 == 0) {
            if (auto checked = query.control->query_checkpoint(); !checked) return fail(std::move(checked.error()));
        }
        if (auto* put = std::get_if<core::PendingSqlPut>(&op); put && put->table == table) {
            const auto edit = edits.by_ordinal.find(ordinal);
            if (edit != edits.by_ordinal.end()) {
                // An edit without cells drops the Put; one with cells keeps its place in the
                // order.
                if (!edit->second) continue;
                put->cells = *edit->second;
            } else if (auto k = key_cell(put->cells); k && edited_keys.contains(*k)) {
                // This Put shares its key with an edited one. With Puts of key 7 at ordinals 1 and
                // 4, and the one at 4 changed to key 9, keeping ordinal 1 would make the old key 7
                // row visible again.
                continue;
            }
        }
        if (auto staged = out.staging->stage(std::move(op)); !staged) return fail(std::move(staged.error()));
    }
    // A savepoint set after the last old operation matches no step of the loop, so it is handled
    // here.
    remap(index);
    return out;
}

}  // namespace

// Without edits this is a plain finish_sql_write. With edits there must be an open transaction
// that has a staging, otherwise the statement fails before anything is touched.
QueryResult<void> finish_dml_write(SqlSession& session, const WriteTarget& target, const std::string& table,
                                   const core::Schema& schema, const StatementOps& ops, const StagedPutEdits& edits,
                                   std::uint64_t affected_rows, const RegisteredQuery& query) {
    if (edits.empty()) return finish_sql_write(session, target, ops, affected_rows, std::nullopt, query);
    std::shared_ptr<StagedOperations> old;
    std::vector<SqlSavepoint> savepoints;
    {
        std::lock_guard lock(session.transaction_mu);
        if (!session.transaction.open || !session.transaction.staged) {
            return fail(QueryError::invalid_query_state("staged rows changed outside an SQL transaction"));
        }
        old = session.transaction.staged;
        savepoints = session.transaction.savepoints;
    }
    // A Put staged before a live savepoint is not edited: a ROLLBACK TO it
    // could not bring the dropped or replaced row back, and the row would be
    // lost. The statement is refused whole instead.
    const std::uint64_t first_edited = edits.by_ordinal.begin()->first;
    for (const SqlSavepoint& savepoint : savepoints) {
        // The map is ordered, so testing the lowest edited ordinal covers the rest. A mark of 3
        // covers ordinals 0 to 2: an edit at 2 is refused, one at 3 goes ahead.
        if (first_edited < savepoint.marks.operations) {
            return fail(QueryError::schema(fmt::format(
                "cannot change a row of {} staged before savepoint {} of this transaction in place; release the "
                "savepoint first",
                table, savepoint.name)));
        }
    }
    // The savepoints are passed as a copy, because the originals are needed again if a later step
    // fails.
    auto rebuilt = rebuild_staging(session, *old, savepoints, table, schema, edits, query);
    if (!rebuilt) return fail(std::move(rebuilt.error()));
    {
        std::lock_guard lock(session.transaction_mu);
        session.transaction.staged = rebuilt->staging;
        session.transaction.savepoints = std::move(rebuilt->savepoints);
    }
    QueryResult<void> finished;
    // A DELETE that touched only staged rows can leave nothing to append; a last cancellation
    // check then decides whether the swap stands.
    if (ops.empty()) {
        finished = query.control->query_checkpoint();
    } else {
        finished = finish_sql_write(session, target, ops, affected_rows, std::nullopt, query);
    }
    if (!finished) {
        std::lock_guard lock(session.transaction_mu);
        session.transaction.staged = std::move(old);
        session.transaction.savepoints = std::move(savepoints);
        return finished;
    }
    // finish_sql_write was not called on this path, so the rows are counted here.
    if (ops.empty()) set_counters(session, ChangeCount{affected_rows, true, std::nullopt});
    return {};
}

}  // namespace rerazuder::query
