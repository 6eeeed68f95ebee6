/*
 * Carries out the account statements straight from their text, without a syntax tree. Keywords and
 * clauses are searched for in the lowercased copy, and names and passwords are mostly cut from the
 * written text at the same offsets, so both must have equal length and stay aligned. Each handler
 * takes a pointer to the write target, which is null when the caller has no database; it then
 * stops after whatever checks come before its null test and writes nothing.
 */
#include "query/src/commands/user_statements.h"

#include <algorithm>
#include <string>

#include "core/include/security/password_hash.h"
#include "core/include/security/user_entry.h"
#include "core/include/database/catalog_access.h"
#include "query/src/commands/catalog_writes.h"
#include "query/src/commands/grant_permissions.h"
#include "query/src/commands/name_folding.h"
#include "query/src/commands/text_pieces.h"
#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::commands {

namespace {

QueryError refusal(std::string text) { return QueryError::schema(std::move(text)); }

// Both texts after the keyword, cleaned alike so that offsets still match.
struct Rest {
    std::string_view written;
    std::string_view lowered;
};

// The pointer difference tells how far into the text the cleaned view starts, so clean must return
// a view into the text it was given. If the name begins at offset 13 and is 3 long, the lowered
// half is cut at 13 for 3 as well.
Rest rest_after(std::string_view text, std::string_view lowered, std::size_t keyword) {
    const std::string_view written = clean(text.substr(keyword));
    const std::size_t at = static_cast<std::size_t>(written.data() - text.data());
    return {written, lowered.substr(at, written.size())};
}

// A hashing failure is reported as a Schema error. The catalog writes receive this hash and never
// the password itself.
QueryResult<std::string> hashed(std::string_view password) {
    auto hash = core::hash_password(password);
    if (!hash) return fail(refusal(hash.error().message()));
    return std::move(*hash);
}

QueryResult<void> create_user(const CatalogWriteTarget* target, const Rest& rest) {
    // A rest that begins with the clause has no name: never take the clause
    // (and the password in it) for one.
    if (rest.lowered.starts_with("with password ") || rest.lowered == "with password") {
        return fail(refusal("CREATE USER requires a name"));
    }
    constexpr std::string_view kClause = " with password ";
    // The first match counts, so a password that contains the same words stays whole. In "ann with
    // password 'x'" the clause is found at 3 and is 15 long, so the password is read from 18.
    const std::size_t k = rest.lowered.find(kClause);
    std::string_view name;
    std::string_view password;
    // Without the clause the whole rest is the name and the password stays empty, which the check
    // below refuses.
    if (k == std::string_view::npos) {
        name = unquote(rest.written);
    } else {
        name = unquote(rewrite::trim(rest.written.substr(0, k)));
        password = unquote_single(rewrite::trim(rest.written.substr(k + kClause.size())));
    }
    if (name.empty()) return fail(refusal("CREATE USER requires a name"));
    if (password.empty()) {
        return fail(refusal("CREATE USER requires a non-empty password: CREATE USER <name> WITH PASSWORD '<password>'"));
    }
    // Placed after the syntax checks, so a malformed statement is refused even without a database,
    // and before the hashing, which would be wasted work then.
    if (target == nullptr) return {};
    auto hash = hashed(password);
    if (!hash) return fail(std::move(hash.error()));
    return durable_write_create_user(*target, std::string(name), std::move(*hash));
}

QueryResult<void> alter_user(const CatalogWriteTarget* target, const Rest& rest) {
    // Unlike in create_user, the null test comes first, so without a database no part of the
    // statement is checked.
    if (target == nullptr) return {};
    constexpr std::string_view kClause = " password ";
    // The password form is tried before the admin suffixes, so a password ending in the word admin
    // is not taken for a change of the flag.
    if (const std::size_t k = rest.lowered.find(kClause); k != std::string_view::npos) {
        const std::string_view name = unquote(rewrite::trim(rest.written.substr(0, k)));
        const std::string_view password = unquote_single(rewrite::trim(rest.written.substr(k + kClause.size())));
        if (password.empty()) return fail(refusal("ALTER USER requires a non-empty password"));
        auto hash = hashed(password);
        if (!hash) return fail(std::move(hash.error()));
        return durable_write_alter_user_password(*target, std::string(name), std::move(*hash));
    }
    using Suffix = std::pair<std::string_view, bool>;
    // The longer suffix must come first. "ann not admin" also ends with " admin", and in the other
    // order it would set the flag for a user called "ann not" instead of clearing it for ann.
    for (const auto& [suffix, admin] : {Suffix{" not admin", false}, Suffix{" admin", true}}) {
        if (rest.lowered.ends_with(suffix)) {
            const std::string_view name =
                unquote(rewrite::trim(rest.written.substr(0, rest.written.size() - suffix.size())));
            return durable_write_set_user_admin(*target, std::string(name), admin);
        }
    }
    return fail(refusal("ALTER USER requires: ALTER USER <name> PASSWORD '<new>' | ADMIN | NOT ADMIN"));
}

// Compares names exactly, letter case included; DROP USER uses the answer to settle which spelling
// to drop.
bool has_user(const core::Database& database, std::string_view name) {
    const auto users = core::users(database);
    return std::any_of(users.begin(), users.end(), [&](const core::UserEntry& u) { return u.username == name; });
}

bool has_role(const core::Database& database, std::string_view name) {
    const auto roles = core::roles(database);
    return std::any_of(roles.begin(), roles.end(), [&](const core::RoleEntry& r) { return r.name == name; });
}

QueryResult<void> grant_or_revoke(const CatalogWriteTarget* target, std::string_view text, std::string_view lowered,
                                  bool grant) {
    // The lengths of "grant " and "revoke ". For "grant select on t to ann" the separator is found
    // at 17, the left part is "select on t" and the grantee starts at 21.
    const std::size_t keyword = grant ? 6 : 7;
    const std::string_view separator = grant ? " to " : " from ";
    const std::size_t k = lowered.find(separator, keyword);
    if (k == std::string_view::npos) {
        return fail(refusal(grant ? "GRANT requires ... TO <target>" : "REVOKE requires ... FROM <target>"));
    }
    const std::string_view left = rewrite::trim(text.substr(keyword, k - keyword));
    const std::string grantee(clean(text.substr(k + separator.size())));
    if (target == nullptr) return {};
    // Lowercased again from the trimmed left part, so that offsets found in it apply to that part
    // directly.
    const std::string left_lowered = rewrite::ascii_lowercase(left);
    // Without ON the left part is a role name, as in GRANT auditor TO ann. With ON it is a
    // privilege list followed by a table.
    if (left_lowered.find(" on ") == std::string::npos) {
        return grant ? durable_write_grant_role(*target, grantee, std::string(left))
                     : durable_write_revoke_role(*target, grantee, std::string(left));
    }
    const std::size_t on = left_lowered.find(" on ");
    const std::string_view privileges = rewrite::trim(left.substr(0, on));
    // Skips the 4 characters of " on ".
    const std::string table(clean(unquote(rewrite::trim(left.substr(on + 4)))));
    auto permission = parse_grant_permissions(target->database, privileges, table);
    if (!permission) return fail(std::move(permission.error()));
    return grant ? durable_write_grant_permission(*target, grantee, std::move(*permission))
                 : durable_write_revoke_permission(*target, grantee, std::move(*permission));
}

}  // namespace

QueryResult<void> execute_account_statement(AccountStatement statement, SqlSession& session,
                                            const core::Database* database, std::string_view text,
                                            std::string_view lowered, const RegisteredQuery& query) {
    // The optional owns the write target for the length of the call, and the handlers borrow it
    // through the pointer.
    std::optional<CatalogWriteTarget> target;
    if (database != nullptr) target.emplace(CatalogWriteTarget{session, query, *database});
    const CatalogWriteTarget* to = target ? &*target : nullptr;
    switch (statement) {
        // The numbers in these calls are the lengths of the leading keywords with their trailing
        // space: 12 for "create user " and "create role ", 11 for "alter user ", 10 for "drop user
        // " and "drop role ".
        case AccountStatement::CreateUser: return create_user(to, rest_after(text, lowered, 12));
        case AccountStatement::AlterUser: return alter_user(to, rest_after(text, lowered, 11));
        case AccountStatement::Grant: return grant_or_revoke(to, text, lowered, true);
        case AccountStatement::Revoke: return grant_or_revoke(to, text, lowered, false);
        case AccountStatement::CreateRole: {
            // The role name comes from the lowered text, so CREATE ROLE Audit creates audit.
            const std::string name(rest_after(text, lowered, 12).lowered);
            if (to == nullptr) return {};
            return durable_write_create_role(*to, name);
        }
        case AccountStatement::DropUser:
        case AccountStatement::DropRole: {
            const bool user = statement == AccountStatement::DropUser;
            const Rest rest = rest_after(text, lowered, 10);
            // Must precede the name lookup, because the lambda below dereferences the database.
            if (to == nullptr) return {};
            const auto exists = [&](std::string_view name) {
                return user ? has_user(*database, name) : has_role(*database, name);
            };
            // Both spellings are passed along with the existence test, which looks among users or
            // roles depending on the statement.
            std::string name = fold_unless_present(rest.written, rest.lowered, exists);
            return user ? durable_write_drop_user(*to, std::move(name)) : durable_write_drop_role(*to, std::move(name));
        }
    }
    // A statement value matching no case above succeeds without doing anything.
    return {};
}

}  // namespace rerazuder::query::commands
