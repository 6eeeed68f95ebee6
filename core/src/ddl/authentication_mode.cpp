/*
 * Flips require_auth on a snapshot of the catalog, publishes the copy through publish_catalog, and
 * then moves the handle's session principal to match. Both directions follow the same order inside
 * a DDL frame: lock the sequencer, judge the snapshot, reserve the epoch, edit the copy, stamp
 * db_epoch, publish. The handle changes only after a successful publication or an error that may
 * have left the record in the log, so a plain refusal leaves the session as it was.
 */
#include "core/src/ddl/authentication_mode.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/src/catalog/catalog.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/security/password_credentials.h"
#include "core/src/permission.h"

namespace rerazuder::core {

namespace {

// Past the first log append the switch may be durable: the handle then acts
// as the catalog the log holds would have it.
bool may_be_durable(const Error& error) {
    return error.is(ErrorKind::CommitOutcomeUnknown) || error.is(ErrorKind::DurableCommit);
}

// The session slot decides first: auth_state follows only when store accepts the principal for
// this epoch. The principal is moved only in the second call because the first still needs it
// intact.
void set_handle_principal(const Database& database, std::optional<Principal> principal, std::uint64_t epoch) {
    if (database.session_principal().store(principal, epoch)) {
        database.auth_state()->set_principal(std::move(principal));
    }
}

// Edits `working` only after the name and id checks pass. A next_user_id of 0 counts as 1, so the
// administrator gets id 1 and the counter becomes 2; with a counter of 7 the id is 7 and the
// counter 8. The entry is copied into the catalog and also returned, because enable_auth still
// needs it once the catalog has been moved into the publication.
Result<UserEntry> add_first_administrator(Catalog& working, std::string username, PasswordCredentials credentials,
                                          std::uint64_t epoch) {
    const bool taken = std::any_of(working.users.begin(), working.users.end(),
                                   [&](const UserEntry& user) { return user.username == username; });
    if (taken) return fail(Error::invalid_argument(fmt::format("user {} already exists", username)));
    UserEntry admin;
    admin.id = working.next_user_id == 0 ? 1 : working.next_user_id;
    if (auto available = check_user_id_available(admin.id); !available) return fail(std::move(available.error()));
    admin.username = std::move(username);
    admin.password_hash = std::move(credentials.password_hash);
    admin.scram_sha_256 = std::move(credentials.scram_sha_256);
    admin.is_admin = true;
    admin.created_epoch = epoch;
    working.next_user_id = admin.id + 1;
    working.users.push_back(admin);
    return admin;
}

}  // namespace

Result<void> enable_auth(const Database& database, std::string admin_username, std::string_view admin_password) {
    if (database.shared_core()) {
        return fail(Error::conflict(
            "enable_auth requires an exclusive Database owner; shared cores reject auth-mode transitions"));
    }
    // Derived before any lock: the derivation is deliberately slow.
    auto credentials = derive_password_credentials(admin_password);
    if (!credentials) return fail(std::move(credentials.error()));

    auto frame = begin_ddl(database, Permission::admin(), DdlScope::Catalog);
    if (!frame) return fail(std::move(frame.error()));
    // Judged before the epoch is reserved, so a refusal spends none; the
    // frame's locks keep the catalog as it is until the publication.
    frame->lock_sequencer();
    Catalog working = frame->core().catalog().snapshot();
    if (working.require_auth) return fail(Error::invalid_argument("database already has require_auth enabled"));
    const std::uint64_t epoch = frame->reserve_epoch();
    // Runs after the reservation because the new entry records the epoch as its created_epoch.
    auto admin = add_first_administrator(working, std::move(admin_username), std::move(*credentials), epoch);
    if (!admin) return fail(std::move(admin.error()));
    working.require_auth = true;
    if (auto raised = raise_security_version(working); !raised) return fail(std::move(raised.error()));
    // publish_catalog refuses a catalog whose db_epoch differs from the frame's epoch, so the
    // stamp has to come before it.
    working.db_epoch = epoch;

    auto published = publish_catalog(*frame, std::move(working), {});
    // An unknown or durable-commit error still switches the handle, and the error is returned to
    // the caller below all the same. A caller can therefore see a failure and hold an
    // authenticated handle.
    if (published || may_be_durable(published.error())) {
        set_handle_principal(database, build_principal(*admin, {}), epoch);
    }
    if (!published) return fail(std::move(published.error()));
    return {};
}

Result<void> disable_auth(const Database& database) {
    auto frame = begin_ddl(database, Permission::admin(), DdlScope::Catalog);
    if (!frame) return fail(std::move(frame.error()));
    frame->lock_sequencer();
    Catalog working = frame->core().catalog().snapshot();
    if (!working.require_auth) {
        return fail(Error::invalid_argument("database does not have require_auth enabled"));
    }
    const std::uint64_t epoch = frame->reserve_epoch();
    // Only the flag, the security version and the epoch change in the copy; the user list is not
    // touched.
    working.require_auth = false;
    if (auto raised = raise_security_version(working); !raised) return fail(std::move(raised.error()));
    working.db_epoch = epoch;

    auto published = publish_catalog(*frame, std::move(working), {});
    // An empty principal clears the session's user, under the same rule for uncertain outcomes as
    // in enable_auth.
    if (published || may_be_durable(published.error())) set_handle_principal(database, std::nullopt, epoch);
    if (!published) return fail(std::move(published.error()));
    return {};
}

}  // namespace rerazuder::core
