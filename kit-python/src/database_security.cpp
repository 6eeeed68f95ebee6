/*
 * Turns Python calls about users, roles, permissions and the authentication mode into calls on the
 * open kit database. Each entry point converts its arguments, if it takes some, before it asks for
 * the kit, so a bad argument is reported ahead of a handle that cannot be used. Calls that take
 * only text and answer None share one template, and granting and revoking a permission share one
 * helper that parses the permission first. The rest are written out because they return a value,
 * take a flag or take nothing. Failures travel back as PyErr values inside the returned Outcome,
 * and no state is kept here between calls.
 */
#include "kit-python/src/database_security.h"

#include <array>
#include <string>

#include "core/include/security/authentication_mode.h"
#include "core/include/security/user_accounts.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/database_methods.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/database/engine_table_access.h"
#include "kit/include/database/kit_database.h"
#include "core/include/ddl/catalog_commands.h"

namespace rerazuder::kitpy {
namespace {

using std::string_view;

// Takes the error by value, so callers move theirs in and it is moved once more into the result.
tl::unexpected<PyErr> fail(PyErr error) { return tl::unexpected(std::move(error)); }

// Only ASCII letters fold; every other byte stays as given.
std::string ascii_lower(string_view text) {
    // The view's bytes belong to the caller, so the folding works on a copy.
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            // For 'Q' this is 81 - 65 + 97 = 113, which is 'q'. The sum is an int, hence the cast
            // back.
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// A call with text arguments only and no answer.
template <std::size_t N, class Call>
Outcome text_call(DatabaseObject& self, const Arguments& args, Call call) {
    // Owned copies, as the kit calls are handed strings rather than views into the arguments.
    std::array<std::string, N> texts;
    for (std::size_t i = 0; i < N; ++i) {
        auto text = args.get<string_view>(i);
        if (!text) return fail(std::move(text.error()));
        texts[i] = std::string(*text);
    }
    // Reached only when all N texts converted; the first one that fails ends the call with nothing
    // changed in the database.
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // Only failure matters here: a value in a successful answer is dropped and Python gets None.
    if (auto done = kit_answer(call(**kit, texts)); !done) return fail(std::move(done.error()));
    return py_none();
}

// One path for both directions, so granting and revoking accept exactly the same permission texts
// and report errors in the same order.
Outcome permission_call(DatabaseObject& self, const Arguments& args, bool grant) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [role, text] = *given;
    // A malformed permission is reported even on a closed handle.
    auto permission = parse_permission(text);
    if (!permission) return fail(std::move(permission.error()));
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    const std::string role_name(role);
    auto done = kit_answer(grant ? (*kit)->grant_permission(role_name, *permission)
                                 : (*kit)->revoke_permission(role_name, *permission));
    if (!done) return fail(std::move(done.error()));
    return py_none();
}

}  // namespace

tl::expected<core::Permission, PyErr> parse_permission(string_view text) {
    const std::string folded = ascii_lower(text);
    if (folded == "all") return core::Permission::all();
    if (folded == "ddl") return core::Permission::ddl();
    if (folded == "admin") return core::Permission::admin();
    // All four keywords are 7 characters with their colon, so one length serves them all:
    // "insert:items" splits into "insert:" and "items".
    constexpr std::size_t kPrefix = 7;  // "select:" and its siblings
    // Without this check a text such as "foo" would make substr throw std::out_of_range; instead
    // it falls through to the ValueError below.
    if (folded.size() >= kPrefix) {
        // The whole text is folded, table name included: "SELECT:Orders"
        // grants on orders, as SQL's unquoted names do.
        std::string table = folded.substr(kPrefix);
        // A view into `folded`, which outlives it; the table name is a separate string and can be
        // moved out freely.
        const string_view keyword = string_view(folded).substr(0, kPrefix);
        if (keyword == "select:") return core::Permission::select(std::move(table));
        if (keyword == "insert:") return core::Permission::insert(std::move(table));
        if (keyword == "update:") return core::Permission::update(std::move(table));
        if (keyword == "delete:") return core::Permission::delete_rows(std::move(table));
    }
    // Reached by short texts and by unknown keywords alike. The message quotes the folded text, so
    // "DROP:Items" is reported as 'drop:items'.
    return tl::unexpected(deferred_exception(
        PyExc_ValueError, "unknown permission '" + folded +
                              "'. Use: all, ddl, admin, select:table, insert:table, update:table, delete:table"));
}

Outcome database_enable_auth(DatabaseObject& self, const Arguments& args) {
    // The template's count must cover each index the lambda uses, since array indexing is not
    // checked. The texts keep the order of the Python parameters: username first, then password.
    return text_call<2>(self, args, [](kit::KitDatabase& kit, const auto& t) { return kit.enable_auth(t[0], t[1]); });
}

Outcome database_disable_auth(DatabaseObject& self) {
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    if (auto done = kit_answer((*kit)->disable_auth()); !done) return fail(std::move(done.error()));
    return py_none();
}

Outcome database_require_auth_enabled(DatabaseObject& self) {
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    // The kit answers with a plain bool, so the only error this method reports comes from opening
    // the kit.
    return py_bool((*kit)->require_auth_enabled());
}

Outcome database_refresh_principal(DatabaseObject& self) {
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    if (auto done = kit_answer((*kit)->refresh_principal()); !done) return fail(std::move(done.error()));
    return py_none();
}

Outcome database_create_user(DatabaseObject& self, const Arguments& args) {
    return text_call<2>(self, args, [](kit::KitDatabase& kit, const auto& t) { return kit.create_user(t[0], t[1]); });
}

Outcome database_drop_user(DatabaseObject& self, const Arguments& args) {
    return text_call<1>(self, args, [](kit::KitDatabase& kit, const auto& t) { return kit.drop_user(t[0]); });
}

Outcome database_alter_user_password(DatabaseObject& self, const Arguments& args) {
    return text_call<2>(self, args,
                        [](kit::KitDatabase& kit, const auto& t) { return kit.alter_user_password(t[0], t[1]); });
}

Outcome database_verify_user(DatabaseObject& self, const Arguments& args) {
    auto given = convert_all<string_view, string_view>(args);
    if (!given) return fail(std::move(given.error()));
    auto [username, password] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    auto verified = kit_answer((*kit)->verify_user(std::string(username), std::string(password)));
    if (!verified) return fail(std::move(verified.error()));
    // Two outcomes are kept apart: a failed check is raised as an exception, while an answer
    // holding no value becomes False. What a successful answer holds is not passed on to Python.
    return py_bool(verified->has_value());
}

Outcome database_set_user_admin(DatabaseObject& self, const Arguments& args) {
    // The second argument is a bool, which the text-only template cannot convert.
    auto given = convert_all<string_view, bool>(args);
    if (!given) return fail(std::move(given.error()));
    auto [username, is_admin] = *given;
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    if (auto done = kit_answer((*kit)->set_user_admin(std::string(username), is_admin)); !done) {
        return fail(std::move(done.error()));
    }
    return py_none();
}

Outcome database_users(DatabaseObject& self) {
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    return py_str_list((*kit)->users());
}

Outcome database_create_role(DatabaseObject& self, const Arguments& args) {
    return text_call<1>(self, args, [](kit::KitDatabase& kit, const auto& t) { return kit.create_role(t[0]); });
}

Outcome database_drop_role(DatabaseObject& self, const Arguments& args) {
    return text_call<1>(self, args, [](kit::KitDatabase& kit, const auto& t) { return kit.drop_role(t[0]); });
}

Outcome database_roles(DatabaseObject& self) {
    auto kit = open_kit(self);
    if (!kit) return fail(std::move(kit.error()));
    return py_str_list((*kit)->roles());
}

Outcome database_grant_role(DatabaseObject& self, const Arguments& args) {
    // Username first, role second; both are strings, so swapping them would still compile.
    return text_call<2>(self, args, [](kit::KitDatabase& kit, const auto& t) { return kit.grant_role(t[0], t[1]); });
}

Outcome database_revoke_role(DatabaseObject& self, const Arguments& args) {
    return text_call<2>(self, args, [](kit::KitDatabase& kit, const auto& t) { return kit.revoke_role(t[0], t[1]); });
}

Outcome database_grant_permission(DatabaseObject& self, const Arguments& args) {
    // True selects the grant, false the revoke.
    return permission_call(self, args, true);
}

Outcome database_revoke_permission(DatabaseObject& self, const Arguments& args) {
    return permission_call(self, args, false);
}

}  // namespace rerazuder::kitpy
