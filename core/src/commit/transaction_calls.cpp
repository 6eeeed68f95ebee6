#include "core/src/commit/transaction_calls.h"

#include <span>
#include <utility>
#include <variant>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/commit/external_state_commit.h"
#include "core/src/commit/upserts.h"
#include "core/src/commit/write_staging.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

CoreTransaction begin_checked_transaction(std::shared_ptr<const Database> database,
                                          std::optional<Principal> principal) {
    CoreTransaction txn = begin_transaction(std::move(database), kSnapshotIsolation);
    txn.explicit_principal = principal && principal->user_id != 0;
    txn.principal = std::move(principal);
    return txn;
}

Result<std::optional<std::int64_t>> txn_put(CoreTransaction& txn, std::string_view table, std::vector<Cell> cells) {
    return stage_insert(txn, table, std::move(cells));
}

Result<PutReturning> txn_put_returning(CoreTransaction& txn, std::string_view table, std::vector<Cell> cells) {
    const std::size_t before = txn.writes.size();
    auto assigned = stage_insert(txn, table, std::move(cells));
    if (!assigned) return fail(std::move(assigned.error()));
    if (txn.writes.size() != before + 1) platform::invariant_failed("a staged put appends exactly one write");
    const auto& insert = std::get<staged_op::Insert>(txn.writes.back().op);
    return PutReturning{*assigned, insert.cells};
}

Result<void> txn_delete_row(CoreTransaction& txn, std::string_view table, std::uint64_t row_id) {
    return stage_delete_rows(txn, table, {row_id});
}

Result<std::uint64_t> txn_commit(CoreTransaction txn) {
    auto committed = commit_transaction(txn);
    if (!committed) return fail(std::move(committed.error()));
    return committed->epoch;
}

void txn_rollback(CoreTransaction txn) {
    if (txn.state) (void)transition_txn_state(*txn.state, txn_state::Aborted{});
    release_transaction(txn);
}

Result<void> txn_stage_external_state(CoreTransaction& txn, std::string_view table, std::string state) {
    ExternalStateWrite change{std::string(table), std::move(state)};
    auto noted = note_external_tables(txn.database->core().catalog(), std::span(&change, 1));
    if (!noted) return fail(std::move(noted.error()));
    txn.external_states.push_back(std::move(change));
    return {};
}

Result<void> ensure_database_usable(const Database& database) {
    const DatabaseCore& core = database.core();
    if (auto owned = core.check_owner_process(); !owned) return owned;
    if (core.poison()->is_set()) {
        return fail(Error::other("database poisoned by post-commit failure; reopen required"));
    }
    return {};
}

}  // namespace rerazuder::core
