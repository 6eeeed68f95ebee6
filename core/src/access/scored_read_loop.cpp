/*
 * Runs a caller's read on a copy of the security rules and accepts it only if the catalog still
 * carries the copied version afterwards. The two lookups answer from that copy, so their answers
 * stay the same throughout an attempt. Results live with the caller, whose attempt has to reset
 * them each time it is called.
 */
#include "core/src/access/scored_read_loop.h"

#include <algorithm>

#include "core/src/access/column_grants.h"
#include "core/src/trace/trace_meters.h"

namespace rerazuder::core {

bool SecurityRules::row_security_on(std::string_view table) const {
    return std::find(security.rls_tables.begin(), security.rls_tables.end(), table) != security.rls_tables.end();
}

bool SecurityRules::masked(std::string_view table) const {
    return std::any_of(security.masks.begin(), security.masks.end(),
                       [&](const ColumnMask& mask) { return mask.table == table; });
}

Result<void> run_scored_read_attempts(const Database& database, const std::optional<Principal>& explicit_principal,
                                      bool refresh, const std::function<Result<void>(const SecurityRules&)>& attempt) {
    for (std::uint64_t number = 0;; ++number) {
        if (SearchTrace* trace = trace_search()) trace->security_attempt = number;
        Result<SecurityRules> rules;
        // Principal, rules and version come from one read of the catalog; separate reads could mix
        // two states of it.
        database.core().catalog().read([&](const Catalog& catalog) {
            auto principal = resolve_read_principal(database, catalog, explicit_principal, refresh);
            if (!principal) {
                rules = fail(std::move(principal.error()));
                return;
            }
            rules = SecurityRules{catalog.security, catalog.security_version, std::move(*principal), number};
        });
        if (!rules) return fail(std::move(rules.error()));
        if (auto ran = attempt(*rules); !ran) return ran;
        std::uint64_t version = 0;
        database.core().catalog().read([&](const Catalog& catalog) { version = catalog.security_version; });
        if (version == rules->version) return {};
        // Attempts are numbered 0, 1, 2: a change seen after number 2 gives 2 + 1 >= 3 and ends in
        // Conflict.
        if (number + 1 >= kMaxScoredReadAttempts) {
            return fail(Error::conflict("security policy changed during scored read"));
        }
    }
}

}  // namespace rerazuder::core
