#include "core/src/security/snapshot_monotonicity.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace rerazuder::core {

namespace {

Result<void> check_counters(const CatalogCounters& current, const CatalogCounters& next) {
    const std::array<std::pair<std::string_view, std::pair<uint64_t, uint64_t>>, 5> counters = {{
        {"db_epoch", {current.db_epoch, next.db_epoch}},
        {"next_table_id", {current.next_table_id, next.next_table_id}},
        {"next_segment_no", {current.next_segment_no, next.next_segment_no}},
        {"next_user_id", {current.next_user_id, next.next_user_id}},
        {"security_version", {current.security_version, next.security_version}},
    }};
    for (const auto& [field, values] : counters) {
        if (values.second < values.first) {
            return fail(Error::schema(
                fmt::format("catalog snapshot rolls back {} from {} to {}", field, values.first, values.second)));
        }
    }
    return {};
}

Result<void> check_tables(const CatalogSecurityView& current, const CatalogSecurityView& next) {
    const std::vector<CatalogTableIdentity> next_tables = next.table_identities();
    for (const CatalogTableIdentity& table : current.table_identities()) {
        auto found = std::find_if(next_tables.begin(), next_tables.end(),
                                  [&](const CatalogTableIdentity& t) { return t.table_id == table.table_id; });
        if (found == next_tables.end()) {
            return fail(Error::schema(fmt::format("catalog snapshot removes table identity {}", table.table_id)));
        }
        if (found->created_epoch != table.created_epoch || found->schema_id < table.schema_id ||
            (table.dropped && !found->dropped)) {
            return fail(Error::schema(fmt::format("catalog snapshot rolls back table identity {}", table.table_id)));
        }
    }
    return {};
}

Result<void> check_users(const CatalogSecurityView& current, const CatalogSecurityView& next) {
    const std::vector<UserEntry>& next_users = next.users();
    for (const UserEntry& user : current.users()) {
        auto found = std::find_if(next_users.begin(), next_users.end(),
                                  [&](const UserEntry& u) { return u.id == user.id; });
        if (found == next_users.end()) continue;
        if (found->username != user.username || found->created_epoch != user.created_epoch) {
            return fail(Error::schema(fmt::format("catalog snapshot reuses user identity {}", user.id)));
        }
    }
    return {};
}

}  // namespace

Result<void> check_snapshot_monotonic(const CatalogSecurityView& current, const CatalogSecurityView& next) {
    if (auto counters = check_counters(current.counters(), next.counters()); !counters) return counters;
    if (auto tables = check_tables(current, next); !tables) return tables;
    return check_users(current, next);
}

}  // namespace rerazuder::core
