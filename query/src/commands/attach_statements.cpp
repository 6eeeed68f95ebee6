#include "query/src/commands/attach_statements.h"

#include <utility>

#include <fmt/format.h>

#include "core/include/database/catalog_access.h"
#include "core/include/database/open_front_ends.h"
#include "core/include/database/table_lookup.h"
#include "core/include/files.h"
#include "core/include/database/attached_open.h"
#include "query/src/commands/text_pieces.h"
#include "query/src/providers/engine_table.h"
#include "query/src/rewrite/sql_text.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

namespace {

QueryError attach_refusal(const std::string& path, std::string_view why) {
    return QueryError::core(core::Error::invalid_argument(fmt::format("ATTACH refuses database root {}: {}", path, why)));
}

// Guarded rows would be read here without their guard: the attached
// tables are read with no principal and no session security.
QueryResult<void> check_unguarded(const core::Database& attached, const std::string& path) {
    if (attached.auth_state() && attached.auth_state()->require_auth()) {
        return fail(attach_refusal(path, "it requires authentication"));
    }
    const core::SecurityCatalog security = core::security_catalog(attached);
    if (!security.rls_tables.empty() || !security.policies.empty() || !security.masks.empty()) {
        return fail(attach_refusal(path, "it holds row security rules or masks"));
    }
    if (attached.core().root_key()) return fail(attach_refusal(path, "it is encrypted"));
    return {};
}

// Probed before the open, which without the key cannot read the root: the
// salt of the root's key sits in _meta/keys.
bool holds_key_salt(const std::string& path) {
    auto root = core::open_durable_root(path);
    if (!root) return false;
    auto present = core::durable_path_exists(*root, core::kKeySaltPath);
    return present && *present;
}

// A name the session already answers to: its own tables, views and
// external tables, and the names of earlier attachments.
bool name_taken(SqlSession& session, const core::Database* database, const std::string& name,
                const std::vector<std::string>& registered) {
    {
        std::lock_guard lock(session.tables_mu);
        if (session.tables.contains(name)) return true;
    }
    if (session.views.lookup_view(name)) return true;
    if (database != nullptr && core::external_table_by_name(*database, name)) return true;
    if (std::find(registered.begin(), registered.end(), name) != registered.end()) return true;
    std::lock_guard lock(session.attached_mu);
    for (const auto& [alias, attached] : session.attached) {
        const std::vector<std::string>& names = attached->names();
        if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    }
    return false;
}

void deregister_all(SqlSession& session, const std::vector<std::string>& names) {
    for (const std::string& name : names) (void)session.executor->deregister_table(name);
}

}  // namespace

QueryResult<AttachTarget> parse_attach(std::string_view text, std::string_view lowered) {
    const std::size_t open = text.find('\'');
    if (open == std::string_view::npos) {
        return fail(QueryError::schema("ATTACH requires a quoted path: ATTACH 'path' AS alias"));
    }
    const std::size_t close = text.find('\'', open + 1);
    if (close == std::string_view::npos) return fail(QueryError::schema("ATTACH path missing closing quote"));
    AttachTarget target;
    target.path = std::string(text.substr(open + 1, close - open - 1));
    std::string_view after = lowered.substr(close + 1);
    if (const std::size_t as = after.find(" as "); as != std::string_view::npos) {
        after = after.substr(as + 4);
    }
    target.alias = std::string(clean(after));
    if (target.alias.empty()) {
        return fail(QueryError::schema("ATTACH requires AS alias: ATTACH 'path' AS alias"));
    }
    return target;
}

QueryResult<std::string> parse_detach(std::string_view lowered) {
    std::string_view rest = lowered.substr(std::string_view("detach ").size());
    if (rest.starts_with("database ")) rest.remove_prefix(std::string_view("database ").size());
    std::string alias(clean(rest));
    if (alias.empty()) return fail(QueryError::schema("DETACH requires an alias"));
    return alias;
}

QueryResult<void> execute_attach(SqlSession& session, const core::Database* database, const AttachTarget& target) {
    {
        std::lock_guard lock(session.attached_mu);
        if (session.attached.contains(target.alias)) {
            return fail(QueryError::schema(fmt::format("database alias {} is already attached", target.alias)));
        }
    }
    if (holds_key_salt(target.path)) return fail(attach_refusal(target.path, "it is encrypted"));
    auto opened = core::open_attached_database(target.path);
    if (!opened) {
        if (opened.error().kind() == core::ErrorKind::AuthRequired) {
            return fail(attach_refusal(target.path, "it requires authentication"));
        }
        return fail(QueryError::core(std::move(opened.error())));
    }
    std::shared_ptr<core::Database> attached = std::move(*opened);
    if (auto unguarded = check_unguarded(*attached, target.path); !unguarded) return unguarded;
    std::vector<std::string> registered;
    const auto undo = [&](QueryError error) -> QueryResult<void> {
        deregister_all(session, registered);
        return fail(std::move(error));
    };
    for (const std::string& table : core::catalog_entry_names(*attached)) {
        const std::string prefixed = target.alias + "_" + table;
        for (const std::string& name : {prefixed, table}) {
            // The prefixed name must be free; a bare name only where free.
            if (name_taken(session, database, name, registered)) {
                if (name == prefixed) {
                    return undo(QueryError::schema(fmt::format("ATTACH table name {} is already in use", name)));
                }
                continue;
            }
            auto handle = core::table_handle(*attached, table);
            if (!handle) return undo(QueryError::core(std::move(handle.error())));
            auto relation = providers::EngineTable::create_unbound(*handle, attached, name);
            if (!relation) return undo(std::move(relation.error()));
            if (auto added = session.executor->register_relation(*relation); !added) {
                return undo(std::move(added.error()));
            }
            registered.push_back(name);
            if (name == prefixed && prefixed == table) break;
        }
    }
    {
        std::lock_guard lock(session.attached_mu);
        session.attached.emplace(target.alias, std::make_shared<AttachedDatabase>(attached, std::move(registered)));
    }
    invalidate_session_caches(session);
    return {};
}

QueryResult<void> execute_detach(SqlSession& session, const std::string& alias) {
    std::shared_ptr<AttachedDatabase> detached;
    {
        std::lock_guard lock(session.attached_mu);
        auto found = session.attached.find(alias);
        if (found == session.attached.end()) return {};
        detached = std::move(found->second);
        session.attached.erase(found);
    }
    // A bare name the session has since given to a table of its own
    // (CREATE TABLE after the ATTACH) now belongs to that table.
    std::vector<std::string> names;
    {
        std::lock_guard lock(session.tables_mu);
        for (const std::string& name : detached->names()) {
            if (!session.tables.contains(name)) names.push_back(name);
        }
    }
    deregister_all(session, names);
    // Cached statements hold the providers, and through them the root.
    invalidate_session_caches(session);
    return {};
}

}  // namespace rerazuder::query::commands
