/*
 * Turns user, role and grant changes into catalog commands and publishes the catalog they produce.
 * Most entry points only build a command and choose whether a no-op is skipped, then pass both to
 * issue_catalog_command, which opens the frame, reserves the epoch, records the command on a
 * snapshot and publishes it. create_role walks the same steps itself because its command contains
 * the epoch. A refusal at any step before publication leaves just the discarded copy behind.
 */
#include "core/src/ddl/catalog_commands.h"

#include <utility>
#include <variant>

#include "core/src/catalog/command_validation.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/commands/security_commands.h"
#include "core/src/ddl/catalog_publication.h"

namespace rerazuder::core {

Result<std::uint64_t> issue_catalog_command(const Database& database, CatalogCommand command, NoOpCommand no_op,
                                            const DurableWriteHook& hook) {
    auto frame = begin_ddl(database, required_permission(command), DdlScope::Catalog);
    if (!frame) return fail(std::move(frame.error()));
    DatabaseCatalog& published = frame->core().catalog();
    if (no_op == NoOpCommand::Skip) {
        // Taken before the dry run, so that the catalog the command is tried on is still the
        // current one when it is recorded below.
        frame->lock_sequencer();
        // The empty delta is a placeholder that the callback overwrites. The command is not moved
        // here, as it is needed again for the real recording, and the resulting delta serves only
        // to detect a refusal or a no-op.
        Result<CatalogDelta> tried = CatalogDelta{};
        published.read([&](const Catalog& current) { tried = apply_catalog_command(current, command); });
        if (!tried) return fail(std::move(tried.error()));
        // Zero cannot be confused with a real change: log_catalog_change treats epoch 0 as one
        // that was never reserved.
        if (std::holds_alternative<delta::NoOp>(*tried)) return std::uint64_t{0};
    }
    const std::uint64_t epoch = frame->reserve_epoch();
    Catalog working = published.snapshot();
    // Validates and applies in one step on the private copy. Under NoOpCommand::Publish this is
    // the first time the command is judged, so a refusal comes after the epoch was reserved.
    if (auto recorded = record_catalog_command(working, std::move(command)); !recorded) {
        return fail(std::move(recorded.error()));
    }
    working.db_epoch = epoch;
    return publish_catalog(*frame, std::move(working), hook);
}

// Like the other grant, revoke and admin-flag calls below, this uses Skip: a command that resolves
// to a no-op returns 0, and callers must not read that as a failure.
Result<std::uint64_t> grant_role(const Database& database, std::string username, std::string role,
                                 const DurableWriteHook& hook) {
    return issue_catalog_command(database, catalog_cmd::GrantRole{std::move(username), std::move(role)},
                                 NoOpCommand::Skip, hook);
}

Result<std::uint64_t> revoke_role(const Database& database, std::string username, std::string role,
                                  const DurableWriteHook& hook) {
    return issue_catalog_command(database, catalog_cmd::RevokeRole{std::move(username), std::move(role)},
                                 NoOpCommand::Skip, hook);
}

Result<std::uint64_t> set_user_admin(const Database& database, std::string username, bool is_admin,
                                     const DurableWriteHook& hook) {
    return issue_catalog_command(database, catalog_cmd::SetUserAdmin{std::move(username), is_admin},
                                 NoOpCommand::Skip, hook);
}

Result<std::uint64_t> grant_permission(const Database& database, std::string role, Permission permission,
                                       const DurableWriteHook& hook) {
    return issue_catalog_command(database, catalog_cmd::GrantPermission{std::move(role), std::move(permission)},
                                 NoOpCommand::Skip, hook);
}

Result<std::uint64_t> revoke_permission(const Database& database, std::string role, Permission permission,
                                        const DurableWriteHook& hook) {
    return issue_catalog_command(database, catalog_cmd::RevokePermission{std::move(role), std::move(permission)},
                                 NoOpCommand::Skip, hook);
}

// Has no dry run, unlike the grants: whatever record_catalog_command accepts is logged under a new
// epoch, so a success does not return the 0 that stands for a skipped command. drop_user works the
// same way.
Result<std::uint64_t> drop_role(const Database& database, std::string name, const DurableWriteHook& hook) {
    return issue_catalog_command(database, catalog_cmd::DropRole{std::move(name)}, NoOpCommand::Publish, hook);
}

Result<std::uint64_t> drop_user(const Database& database, std::string username,
                                const DurableWriteHook& hook) {
    return issue_catalog_command(database, catalog_cmd::DropUser{std::move(username)}, NoOpCommand::Publish,
                                 hook);
}

// The epoch has to exist before the command can be built, which issue_catalog_command does not
// allow, as it takes a finished command. The admin permission is therefore named here instead of
// being derived from the command.
Result<std::uint64_t> create_role(const Database& database, std::string name, const DurableWriteHook& hook) {
    auto frame = begin_ddl(database, Permission::admin(), DdlScope::Catalog);
    if (!frame) return fail(std::move(frame.error()));
    const std::uint64_t epoch = frame->reserve_epoch();
    Catalog working = frame->core().catalog().snapshot();
    auto created = record_catalog_command(working, catalog_cmd::CreateRole{std::move(name), epoch});
    if (!created) return fail(std::move(created.error()));
    // Checked before publication, so an unexpected result is discarded with the working copy.
    if (!std::holds_alternative<delta::RoleUpserted>(*created)) {
        return fail(Error::other("CreateRole resolved to an unexpected catalog delta"));
    }
    working.db_epoch = epoch;
    return publish_catalog(*frame, std::move(working), hook);
}

}  // namespace rerazuder::core
