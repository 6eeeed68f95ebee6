#pragma once

// The database's catalog-changing entry points for users, roles and grants.
// Each builds one catalog command and issues it in the DDL frame: the
// command is checked against the caller's permission, applied to a working
// copy of the current catalog and the copy published (logged with a
// snapshot of the whole catalog, synced, saved as CATALOG, installed, its
// epoch published). Each returns the change's epoch, or 0 when it found
// nothing to change and wrote nothing.

#include <cstdint>
#include <string>

#include "core/src/catalog/commands/catalog_command.h"
#include "core/src/database/database.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/error.h"
#include "core/src/permission.h"

namespace rerazuder::core {

// Whether a command that would change nothing still takes an epoch.
enum class NoOpCommand : std::uint8_t {
    // Logged and published all the same.
    Publish,
    // Tried on the current catalog first: a command that changes nothing
    // returns epoch 0 with no epoch reserved and nothing written.
    Skip,
};

// Issues `command` for the handle's session principal in the DDL frame
// (begin_ddl with the command's required permission), then: the dry run
// under NoOpCommand::Skip; the epoch reserved; the command recorded on a
// copy of the current catalog, which validates it (a refusal leaves the
// catalog and the log as they were and abandons the epoch); the copy
// stamped with the epoch and published (publish_catalog, with `hook`).
Result<std::uint64_t> issue_catalog_command(const Database& database, CatalogCommand command,
                                            NoOpCommand no_op = NoOpCommand::Publish,
                                            const DurableWriteHook& hook = {});

Result<std::uint64_t> grant_role(const Database& database, std::string username, std::string role,
                                 const DurableWriteHook& hook = {});
Result<std::uint64_t> revoke_role(const Database& database, std::string username, std::string role,
                                  const DurableWriteHook& hook = {});
Result<std::uint64_t> set_user_admin(const Database& database, std::string username, bool is_admin,
                                     const DurableWriteHook& hook = {});
Result<std::uint64_t> grant_permission(const Database& database, std::string role, Permission permission,
                                       const DurableWriteHook& hook = {});
Result<std::uint64_t> revoke_permission(const Database& database, std::string role, Permission permission,
                                        const DurableWriteHook& hook = {});
Result<std::uint64_t> drop_role(const Database& database, std::string name, const DurableWriteHook& hook = {});
Result<std::uint64_t> drop_user(const Database& database, std::string username,
                                const DurableWriteHook& hook = {});

// A new role created at the change's epoch. Other "CreateRole resolved to an
// unexpected catalog delta" when the command changed anything but the role.
Result<std::uint64_t> create_role(const Database& database, std::string name, const DurableWriteHook& hook = {});

}  // namespace rerazuder::core
