#include "core/src/database/table_auth_checker.h"

#include <algorithm>

#include "core/src/database/database_core.h"
#include "core/src/debug_text.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

// The permission an access of `kind` to `table` needs.
Permission table_access_permission(const std::string& table, TableAccessKind kind) {
    switch (kind) {
        case TableAccessKind::Select: return Permission::select(table);
        case TableAccessKind::Insert: return Permission::insert(table);
        case TableAccessKind::Update: return Permission::update(table);
        case TableAccessKind::Delete: return Permission::delete_rows(table);
    }
    platform::invariant_failed("unknown table access kind");
}

}  // namespace

DefaultTableAuthChecker::DefaultTableAuthChecker(std::shared_ptr<AuthStateInner> state) : state(std::move(state)) {
    if (!this->state) platform::invariant_failed("a table authorization checker needs its auth state");
}

Result<void> DefaultTableAuthChecker::check(const std::string& table, TableAccessKind kind) const {
    const std::uint32_t current = current_process_id();
    if (state->owner_pid() != current) return fail(Error::forked_process(state->owner_pid(), current));
    if (!state->require_auth()) return {};
    const std::optional<Principal> principal = state->principal();
    if (!principal) return fail(Error::auth_required());
    if (principal->is_admin) return {};
    Permission required = table_access_permission(table, kind);
    const bool covered = std::any_of(principal->permissions.begin(), principal->permissions.end(),
                                     [&](const Permission& granted) { return permission_covers(granted, required); });
    if (covered) return {};
    return fail(Error::permission_denied(std::move(required), principal->username));
}

std::string DefaultTableAuthChecker::debug() const {
    return debug_text::record("DefaultTableAuthChecker", {{"state", state->debug()}});
}

}  // namespace rerazuder::core
