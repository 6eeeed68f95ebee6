#include "core/src/ddl/table_ttl.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/src/catalog/ttl_policy.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/ddl/catalog_publication.h"
#include "core/src/ddl/ddl_frame.h"
#include "core/src/table/ttl.h"

namespace rerazuder::core {

Result<std::optional<TtlPolicy>> set_table_ttl(const Database& database, const std::string& name,
                                               TtlRequest request, bool building) {
    auto frame = begin_ddl(database, Permission::ddl(), DdlScope::Catalog);
    if (!frame) return fail(std::move(frame.error()));
    DatabaseCore& core = frame->core();
    const std::optional<std::uint64_t> table_id = catalog_table_id(core, name, building);
    if (!table_id) return fail(Error::not_found(fmt::format("table {} not found", name)));
    const std::optional<TableHandle> handle = core.mounted_tables().find(*table_id);
    if (!handle) return fail(Error::not_found(fmt::format("table {} not mounted", name)));
    // Held until the policy is in the engine, so what it is compared with
    // is what it replaces.
    TableLockGuard guard = lock_table(*handle);
    std::optional<TtlPolicy> policy;
    if (request) {
        auto built = ttl_policy_for_column(guard.table(), request->first, request->second);
        if (!built) return fail(std::move(built.error()));
        policy = *built;
    }
    if (policy == guard.table().counters().ttl) return policy;

    const std::uint64_t epoch = frame->reserve_epoch();
    if (auto txn_id = frame->transaction_id(); !txn_id) return fail(std::move(txn_id.error()));
    const std::string policy_json = ttl_policy_json_text(policy);
    Catalog working = core.catalog().snapshot();
    working.db_epoch = std::max(working.db_epoch, epoch);
    auto envelope = catalog_snapshot_bytes(working);
    if (!envelope) return fail(std::move(envelope.error()));
    std::vector<Op> records;
    records.push_back(Op{Op::Ddl{DdlOp{
        DdlOp::SetTtl{*table_id, std::vector<std::uint8_t>(policy_json.begin(), policy_json.end())}}}});
    if (auto logged = log_catalog_change(*frame, std::move(*envelope), std::move(records)); !logged) {
        return fail(std::move(logged.error()));
    }
    Result<void> installed = apply_ttl_policy(table_engine_make_mut(guard), policy, epoch);
    { TableLockGuard released = std::move(guard); }
    Result<void> persisted = persist_catalog(database, std::move(working));
    if (installed) installed = std::move(persisted);
    if (auto published = publish_catalog_epoch(*frame, std::move(installed)); !published) {
        return fail(std::move(published.error()));
    }
    return policy;
}

Result<TtlPolicy> set_building_table_ttl(const Database& database, const std::string& building_name,
                                         TtlRequest request) {
    auto policy = set_table_ttl(database, building_name, std::move(request), true);
    if (!policy) return fail(std::move(policy.error()));
    if (!*policy) return fail(Error::other("set building-table TTL produced no policy"));
    return **policy;
}

}  // namespace rerazuder::core
