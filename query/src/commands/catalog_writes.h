#pragma once

// The catalog changes of the user, role, grant and procedure statements,
// each one controlled durable write (session/durable_write.h): the
// checkpoint before anything is written, the engine's fence moving the
// query into the commit-critical state, the commit recorded and event 10,
// and every failure mapped to whether the statement committed. The
// commands that can change nothing (admin flag, grants, role grants) write
// nothing and send no event when they do.

#include <string>

#include "core/include/database/database.h"
#include "core/include/routines/stored_procedure.h"
#include "core/include/security/security_catalog_replacement.h"
#include "query/src/records/query_error.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query {
struct SqlSession;
}

namespace rerazuder::query::commands {

struct CatalogWriteTarget {
    SqlSession& session;
    const RegisteredQuery& query;
    const core::Database& database;
};

// `password_hash` is the PHC string; the password itself never gets here.
QueryResult<void> durable_write_create_user(const CatalogWriteTarget& target, std::string name,
                                            std::string password_hash);
QueryResult<void> durable_write_alter_user_password(const CatalogWriteTarget& target, std::string name,
                                                    std::string password_hash);
QueryResult<void> durable_write_set_user_admin(const CatalogWriteTarget& target, std::string name, bool admin);
QueryResult<void> durable_write_drop_user(const CatalogWriteTarget& target, std::string name);
QueryResult<void> durable_write_create_role(const CatalogWriteTarget& target, std::string name);
QueryResult<void> durable_write_drop_role(const CatalogWriteTarget& target, std::string name);
QueryResult<void> durable_write_grant_role(const CatalogWriteTarget& target, std::string user, std::string role);
QueryResult<void> durable_write_revoke_role(const CatalogWriteTarget& target, std::string user, std::string role);
QueryResult<void> durable_write_grant_permission(const CatalogWriteTarget& target, std::string role,
                                                 core::Permission permission);
QueryResult<void> durable_write_revoke_permission(const CatalogWriteTarget& target, std::string role,
                                                  core::Permission permission);

QueryResult<void> durable_write_create_procedure(const CatalogWriteTarget& target, core::StoredProcedure procedure);
QueryResult<void> durable_write_replace_procedure(const CatalogWriteTarget& target,
                                                  core::StoredProcedure procedure);
QueryResult<void> durable_write_drop_procedure(const CatalogWriteTarget& target, std::string name);

// The trigger created (or, with `replace`, stored in place of the one of
// its name); the engine judges the database handle's own principal.
QueryResult<void> durable_write_create_trigger(const CatalogWriteTarget& target, core::StoredTrigger trigger,
                                               bool replace);
QueryResult<void> durable_write_drop_trigger(const CatalogWriteTarget& target, std::string name);

// The whole security catalog replaced as the session's principal, refused
// with Conflict when another change moved the security version past
// `expected` since the statement read its copy.
QueryResult<void> durable_write_security_catalog(const CatalogWriteTarget& target, core::SecurityCatalog security,
                                                 core::ExpectedSecurityVersion expected);

}  // namespace rerazuder::query::commands
