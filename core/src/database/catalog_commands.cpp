#include "core/src/database/catalog_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/src/catalog/commands/security_commands.h"
#include "core/src/database/authorization.h"
#include "core/src/database/write_admission.h"
#include "core/src/wal/command_envelope.h"
#include "core/src/wal/standalone_commit_log.h"
#include "platform/src/os_random.h"

namespace rerazuder::core {

namespace {

Error from_commit_log(const CommitLogError& failure) {
    switch (failure.kind) {
        case CommitLogError::Kind::DurableCommit:
            return Error::durable_commit(failure.epoch, failure.text);
        case CommitLogError::Kind::OutcomeUnknown:
            return Error::commit_outcome_unknown(failure.epoch, failure.text);
        default:
            return Error::other(failure.message());
    }
}

// The record as the log carries it: its compact JSON text, under the
// command's variant number as the envelope's kind and a fresh random id.
Result<CommandEnvelope> record_envelope(const CatalogCommandRecord& record) {
    auto text = encode_command_record(record);
    if (!text) return tl::make_unexpected(text.error());
    std::array<std::uint8_t, 16> command_id{};
    if (auto filled = platform::fill_os_random(command_id); !filled) {
        return tl::make_unexpected(Error::io(filled.error()));
    }
    return make_command_envelope(command_id, static_cast<std::uint32_t>(record.command.index()),
                                 std::vector<std::uint8_t>(text->begin(), text->end()));
}

}  // namespace

Result<void> issue_catalog_command(const Database& database, CatalogCommand command) {
    const Permission required = required_permission(command);
    if (auto allowed = authorize(database, required); !allowed) return allowed;
    DatabaseCore& core = database.core();
    auto admitted = admit_write(core, WriteAdmission::CatalogPublication);
    if (!admitted) return tl::make_unexpected(admitted.error());

    std::lock_guard metadata(core.metadata_mutex());
    DatabaseCatalog& published = core.catalog();
    std::unique_lock publication(published.publication_lock());
    // Judged again by the catalog the command will change.
    const std::optional<Principal> principal = database.session_principal().get();
    if (auto allowed = recheck_principal(core, principal, required); !allowed) return allowed;

    Catalog working = published.snapshot();
    if (auto recorded = record_catalog_command(working, std::move(command)); !recorded) {
        return tl::make_unexpected(recorded.error());
    }
    auto envelope = record_envelope(working.command_log.back());
    if (!envelope) return tl::make_unexpected(envelope.error());

    StandaloneCommitLog log(core.commit_log_services(), std::nullopt);
    auto receipt = log.append(*envelope, {});
    if (!receipt) return tl::make_unexpected(from_commit_log(receipt.error()));

    // The command is durable in the log from here on: a catalog that cannot
    // follow it leaves the database poisoned rather than silently behind.
    working.db_epoch = std::max(working.db_epoch, receipt->epoch);
    if (auto saved = save_catalog_in_root(core.root(), working, published.key()); !saved) {
        return tl::make_unexpected(poison_after_commit(core, receipt->epoch, saved.error()));
    }
    const std::uint64_t security_version = working.security_version;
    published.install(std::move(working));
    published.set_published_security_version(security_version);
    return {};
}

Result<void> grant_role(const Database& database, std::string username, std::string role) {
    return issue_catalog_command(database, catalog_cmd::GrantRole{std::move(username), std::move(role)});
}

Result<void> revoke_role(const Database& database, std::string username, std::string role) {
    return issue_catalog_command(database, catalog_cmd::RevokeRole{std::move(username), std::move(role)});
}

Result<void> set_user_admin(const Database& database, std::string username, bool is_admin) {
    return issue_catalog_command(database, catalog_cmd::SetUserAdmin{std::move(username), is_admin});
}

Result<void> grant_permission(const Database& database, std::string role, Permission permission) {
    return issue_catalog_command(database, catalog_cmd::GrantPermission{std::move(role), std::move(permission)});
}

Result<void> revoke_permission(const Database& database, std::string role, Permission permission) {
    return issue_catalog_command(database, catalog_cmd::RevokePermission{std::move(role), std::move(permission)});
}

Result<void> drop_role(const Database& database, std::string name) {
    return issue_catalog_command(database, catalog_cmd::DropRole{std::move(name)});
}

Result<void> drop_user(const Database& database, std::string username) {
    return issue_catalog_command(database, catalog_cmd::DropUser{std::move(username)});
}

}  // namespace rerazuder::core
