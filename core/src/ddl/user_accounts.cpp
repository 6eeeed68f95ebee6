#include "core/src/ddl/user_accounts.h"

#include <utility>
#include <variant>

#include "core/src/access/authorization.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/commands/security_commands.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/security/password_credentials.h"
#include "core/src/permission.h"

namespace rerazuder::core {

namespace {

CatalogCommand user_creation_command(std::string username, std::string password_hash,
                                     std::optional<ScramVerifier> scram, std::uint64_t created_epoch) {
    if (scram) {
        return catalog_cmd::CreateUserWithScram{std::move(username), std::move(password_hash), std::move(*scram),
                                                false, created_epoch};
    }
    return catalog_cmd::CreateUser{std::move(username), std::move(password_hash), false, created_epoch};
}

}  // namespace

Result<UserEntry> create_user(const Database& database, std::string username, std::string_view password) {
    // Refused before the deliberately slow derivation.
    if (auto allowed = authorize(database, Permission::admin()); !allowed) return fail(std::move(allowed.error()));
    auto credentials = derive_password_credentials(password);
    if (!credentials) return fail(std::move(credentials.error()));
    return issue_create_user(database, std::move(username), std::move(credentials->password_hash),
                             std::move(credentials->scram_sha_256));
}

Result<std::uint64_t> alter_user_password(const Database& database, std::string username,
                                          std::string_view new_password) {
    if (auto allowed = authorize(database, Permission::admin()); !allowed) return fail(std::move(allowed.error()));
    auto credentials = derive_password_credentials(new_password);
    if (!credentials) return fail(std::move(credentials.error()));
    return store_user_password(database, std::move(username), std::move(credentials->password_hash),
                               std::move(credentials->scram_sha_256));
}

Result<UserEntry> issue_create_user(const Database& database, std::string username, std::string password_hash,
                                    std::optional<ScramVerifier> scram, const DurableWriteHook& hook) {
    auto frame = begin_ddl(database, Permission::admin(), DdlScope::Catalog);
    if (!frame) return fail(std::move(frame.error()));
    const std::uint64_t epoch = frame->reserve_epoch();
    Catalog working = frame->core().catalog().snapshot();
    auto created = record_catalog_command(
        working, user_creation_command(std::move(username), std::move(password_hash), std::move(scram), epoch));
    if (!created) return fail(std::move(created.error()));
    auto* upserted = std::get_if<delta::UserUpserted>(&*created);
    if (upserted == nullptr) return fail(Error::other("CreateUser resolved to an unexpected catalog delta"));
    UserEntry user = std::move(upserted->user);
    working.db_epoch = epoch;
    if (auto published = publish_catalog(*frame, std::move(working), hook); !published) {
        return fail(std::move(published.error()));
    }
    return user;
}

Result<std::uint64_t> store_user_password(const Database& database, std::string username, std::string password_hash,
                                          std::optional<ScramVerifier> scram, const DurableWriteHook& hook) {
    CatalogCommand command = scram ? CatalogCommand(catalog_cmd::AlterUserPasswordWithScram{
                                         std::move(username), std::move(password_hash), std::move(*scram)})
                                   : CatalogCommand(catalog_cmd::AlterUserPassword{std::move(username),
                                                                                    std::move(password_hash)});
    return issue_catalog_command(database, std::move(command), NoOpCommand::Publish, hook);
}

}  // namespace rerazuder::core
