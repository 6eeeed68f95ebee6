#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/catalog/principal_refresh.h"
#include "core/src/database/database_core.h"
#include "core/src/database/table_auth_checker.h"
#include "core/src/security/auth_state.h"
#include "core/src/security/principal.h"

namespace rerazuder::core {

// What a caller holds (behind a shared pointer): the shared core of the root
// and the identity this handle acts for.
class Database {
public:
    // `session_principal` is absent for a credentialless open. `shared_core`
    // marks a handle that shares its core with other handles.
    Database(std::shared_ptr<DatabaseCore> core, std::optional<Principal> session_principal,
             bool shared_core = false);
    // A handle whose table check is `table_auth_checker` (built before the
    // core's tables were mounted, so they hold it too); its auth state is
    // the checker's.
    Database(std::shared_ptr<DatabaseCore> core, std::shared_ptr<const DefaultTableAuthChecker> table_auth_checker,
             std::optional<Principal> session_principal);
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    DatabaseCore& core() const { return *core_; }
    // Read by every permission check; replaced by refresh_session_principal.
    PrincipalCache& session_principal() const { return *session_principal_; }
    const std::shared_ptr<AuthStateInner>& auth_state() const { return auth_state_; }
    // The table-level access check over this handle's auth state.
    const std::shared_ptr<const DefaultTableAuthChecker>& table_auth_checker() const { return table_auth_checker_; }
    bool shared_core() const { return shared_core_; }
    // A table's inserts in one commit estimated above `bytes` are written as
    // a run file instead of through the memtable.
    void set_spill_threshold(std::uint64_t bytes) const { core_->set_spill_threshold(bytes); }
    // Holders of the core, this handle included (a close needs it to be 1).
    long core_shared_count() const { return core_.use_count(); }

    // Publishes a notification on `channel` (the engine side of NOTIFY) to
    // the change-event listeners, stamped with the visible epoch. Never
    // fails: without a listener it is lost.
    void notify(std::string_view channel, std::optional<std::string> payload) const;

private:
    // Declared in reverse of their release: the core goes first, then the
    // session principal, then the checker, then the auth state.
    std::shared_ptr<AuthStateInner> auth_state_;
    std::shared_ptr<const DefaultTableAuthChecker> table_auth_checker_;
    std::unique_ptr<PrincipalCache> session_principal_;
    std::shared_ptr<DatabaseCore> core_;
    bool shared_core_;
};

}  // namespace rerazuder::core
