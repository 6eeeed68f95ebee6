#include "query/src/commands/catalog_writes.h"

#include <utility>

#include "core/include/ddl/catalog_commands.h"
#include "core/include/routines/procedure_replacement.h"
#include "core/include/routines/routine_ddl.h"
#include "core/include/security/user_accounts.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

namespace {

QueryResult<void> controlled_catalog_write(const CatalogWriteTarget& target, const DurableOperation& operation,
                                           EpochRule rule = EpochRule::Required) {
    auto written = run_controlled_durable_write(target.session.observer, target.query, operation, rule);
    if (!written) return fail(std::move(written.error()));
    return {};
}

}  // namespace

QueryResult<void> durable_write_create_user(const CatalogWriteTarget& target, std::string name,
                                            std::string password_hash) {
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) -> core::Result<std::uint64_t> {
        auto created =
            core::issue_create_user(target.database, std::move(name), std::move(password_hash), std::nullopt, fence);
        if (!created) return core::fail(std::move(created.error()));
        return created->created_epoch;
    });
}

QueryResult<void> durable_write_alter_user_password(const CatalogWriteTarget& target, std::string name,
                                                    std::string password_hash) {
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) {
        return core::store_user_password(target.database, std::move(name), std::move(password_hash), std::nullopt,
                                         fence);
    });
}

QueryResult<void> durable_write_set_user_admin(const CatalogWriteTarget& target, std::string name, bool admin) {
    return controlled_catalog_write(
        target,
        [&](const core::DurableWriteHook& fence) {
            return core::set_user_admin(target.database, std::move(name), admin, fence);
        },
        EpochRule::ZeroIsNoChange);
}

QueryResult<void> durable_write_drop_user(const CatalogWriteTarget& target, std::string name) {
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) {
        return core::drop_user(target.database, std::move(name), fence);
    });
}

QueryResult<void> durable_write_create_role(const CatalogWriteTarget& target, std::string name) {
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) {
        return core::create_role(target.database, std::move(name), fence);
    });
}

QueryResult<void> durable_write_drop_role(const CatalogWriteTarget& target, std::string name) {
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) {
        return core::drop_role(target.database, std::move(name), fence);
    });
}

QueryResult<void> durable_write_grant_role(const CatalogWriteTarget& target, std::string user, std::string role) {
    return controlled_catalog_write(
        target,
        [&](const core::DurableWriteHook& fence) {
            return core::grant_role(target.database, std::move(user), std::move(role), fence);
        },
        EpochRule::ZeroIsNoChange);
}

QueryResult<void> durable_write_revoke_role(const CatalogWriteTarget& target, std::string user, std::string role) {
    return controlled_catalog_write(
        target,
        [&](const core::DurableWriteHook& fence) {
            return core::revoke_role(target.database, std::move(user), std::move(role), fence);
        },
        EpochRule::ZeroIsNoChange);
}

QueryResult<void> durable_write_grant_permission(const CatalogWriteTarget& target, std::string role,
                                                 core::Permission permission) {
    return controlled_catalog_write(
        target,
        [&](const core::DurableWriteHook& fence) {
            return core::grant_permission(target.database, std::move(role), std::move(permission), fence);
        },
        EpochRule::ZeroIsNoChange);
}

QueryResult<void> durable_write_revoke_permission(const CatalogWriteTarget& target, std::string role,
                                                  core::Permission permission) {
    return controlled_catalog_write(
        target,
        [&](const core::DurableWriteHook& fence) {
            return core::revoke_permission(target.database, std::move(role), std::move(permission), fence);
        },
        EpochRule::ZeroIsNoChange);
}

QueryResult<void> durable_write_create_procedure(const CatalogWriteTarget& target, core::StoredProcedure procedure) {
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) -> core::Result<std::uint64_t> {
        auto stored = core::create_procedure(target.database, std::move(procedure), fence);
        if (!stored) return core::fail(std::move(stored.error()));
        return stored->updated_epoch;
    });
}

QueryResult<void> durable_write_replace_procedure(const CatalogWriteTarget& target,
                                                  core::StoredProcedure procedure) {
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) -> core::Result<std::uint64_t> {
        auto stored = core::replace_procedure(target.database, std::move(procedure), fence);
        if (!stored) return core::fail(std::move(stored.error()));
        return stored->updated_epoch;
    });
}

QueryResult<void> durable_write_drop_procedure(const CatalogWriteTarget& target, std::string name) {
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) {
        return core::drop_procedure(target.database, std::move(name), fence);
    });
}

QueryResult<void> durable_write_create_trigger(const CatalogWriteTarget& target, core::StoredTrigger trigger,
                                               bool replace) {
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) -> core::Result<std::uint64_t> {
        auto stored = replace ? core::replace_trigger(target.database, std::move(trigger), std::nullopt, fence)
                              : core::create_trigger(target.database, std::move(trigger), std::nullopt, fence);
        if (!stored) return core::fail(std::move(stored.error()));
        return stored->updated_epoch;
    });
}

QueryResult<void> durable_write_drop_trigger(const CatalogWriteTarget& target, std::string name) {
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) {
        return core::drop_triggers(target.database, {std::move(name)}, std::nullopt, fence);
    });
}

QueryResult<void> durable_write_security_catalog(const CatalogWriteTarget& target, core::SecurityCatalog security,
                                                 core::ExpectedSecurityVersion expected) {
    const std::optional<core::Principal> principal = session_principal(target.session);
    return controlled_catalog_write(target, [&](const core::DurableWriteHook& fence) {
        return core::set_security_policy(target.database, security, principal, fence, expected);
    });
}

}  // namespace rerazuder::query::commands
