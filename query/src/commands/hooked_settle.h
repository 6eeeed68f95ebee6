#pragma once

// Engine operations that publish by themselves (a procedure's write
// transaction, the doctor's quarantine, a backup) are handed a publication
// callback instead of a commit fence. The callback moves the query into the
// commit-critical state (events 7 and 8) or keeps the refusal; afterwards
// one settle turns what the engine returned into the statement's outcome:
// the refusal, a failure before or after publication, a commit recorded
// with event 10, or a publication that came back without an epoch.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/include/errors.h"
#include "core/include/maintenance/doctor.h"
#include "core/include/maintenance/table_passes.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

// One per engine call; the callback refers to it, so it outlives the call.
// The table passes ask it as their gate, the other operations through the
// callback: the same answer either way.
class PublicationHookContext final : public core::PublicationGate {
public:
    PublicationHookContext(SqlSession& session, const RegisteredQuery& query) : session_(session), query_(query) {}
    PublicationHookContext(const PublicationHookContext&) = delete;
    PublicationHookContext& operator=(const PublicationHookContext&) = delete;

    // Asked once by the engine, just before it publishes.
    bool allow_publication() override;
    core::BackupPublicationCallback callback();

    bool published() const { return published_; }
    const std::optional<QueryError>& hook_error() const { return hook_error_; }
    SqlSession& session() const { return session_; }
    const RegisteredQuery& query() const { return query_; }

private:
    SqlSession& session_;
    const RegisteredQuery& query_;
    bool published_ = false;
    std::optional<QueryError> hook_error_;
};

// What the engine returned: its error, or the epoch it committed at (none
// when it published nothing, or published without handing one back).
using HookedOutcome = core::Result<std::optional<std::uint64_t>>;

// With `missing_epoch`, a publication that returned no epoch fails through
// settle_durable_write with that text (Other); without it the query only
// leaves the commit-critical state. Success says whether a commit was
// recorded.
QueryResult<bool> settle_hooked_operation(const PublicationHookContext& context, const HookedOutcome& outcome,
                                          std::optional<std::string_view> missing_epoch = std::nullopt);

}  // namespace rerazuder::query::commands
