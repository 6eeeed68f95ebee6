#include "core/src/database/database.h"

#include "platform/include/expected.h"

namespace rerazuder::core {

Database::Database(std::shared_ptr<DatabaseCore> core, std::optional<Principal> session_principal,
                   bool shared_core)
    : auth_state_(std::make_shared<AuthStateInner>(current_process_id(),
                                                   core ? core->catalog().require_auth() : false,
                                                   session_principal)),
      table_auth_checker_(std::make_shared<const DefaultTableAuthChecker>(auth_state_)),
      session_principal_(std::make_unique<PrincipalCache>(std::move(session_principal))),
      core_(std::move(core)),
      shared_core_(shared_core) {
    if (!core_) platform::invariant_failed("a database handle needs its core");
}

Database::Database(std::shared_ptr<DatabaseCore> core,
                   std::shared_ptr<const DefaultTableAuthChecker> table_auth_checker,
                   std::optional<Principal> session_principal)
    : auth_state_(table_auth_checker ? table_auth_checker->state : nullptr),
      table_auth_checker_(std::move(table_auth_checker)),
      session_principal_(std::make_unique<PrincipalCache>(std::move(session_principal))),
      core_(std::move(core)),
      shared_core_(false) {
    if (!core_) platform::invariant_failed("a database handle needs its core");
    if (!table_auth_checker_) platform::invariant_failed("a database handle needs its table authorization checker");
}

}  // namespace rerazuder::core
