/*
 * Two passes over visible rows share one ForeignKeyCheck: the first gathers the referenced table's
 * distinct complete keys into ForeignKeyParents, the second looks up each referencing row's key
 * there and records the misses. The first must finish before the second starts, or valid rows
 * would be reported. Every growing total goes through one bounded counter, and the first failure
 * ends the pass with its error, leaving what was already recorded in place.
 */
#include "core/src/table/row_visitors/foreign_key_check.h"

#include <utility>

#include "core/src/saturating.h"
#include "core/src/table/row_visitors/statement_bytes.h"

namespace rerazuder::core {
namespace {

// Adds `amount` to `counter` unless the sum would pass `limit`; a counter
// that would pass it keeps its old value.
QueryResult<void> charge(uint64_t& counter, uint64_t amount, uint64_t limit, const char* resource) {
    // Saturating, because a wrapped sum would come out small and slip under the limit.
    const uint64_t total = saturating_add_u64(counter, amount);
    if (total > limit) return fail(QueryError::core(Error::resource_limit_exceeded(resource, total, limit)));
    counter = total;
    return {};
}

// Runs before the key is built, so rows with an incomplete key use up the visit limit too.
QueryResult<void> count_row_visit(ForeignKeyCheck& check) {
    return charge(check.row_visits, 1, kFkCheckRowVisitLimit, "foreign key check row visits");
}

// The row's key over `columns`, charged to the statement's total; absent for
// an incomplete key.
QueryResult<std::optional<ByteKey>> charged_key(const Row& row, const std::vector<uint16_t>& columns,
                                                ForeignKeyCheck& check) {
    auto key = encode_fk_composite_key(row, columns);
    // Passes on both an encoding error and an absent key, neither of which is charged.
    if (!key || !*key) return key;
    if (auto charged = charge(check.total_key_bytes, (*key)->size(), kFkCheckTotalKeyByteLimit,
                              "foreign key check total key bytes");
        !charged) {
        return fail(std::move(charged.error()));
    }
    return key;
}

}  // namespace

Result<void> collect_parent_keys(const TableEngine& parent_table, const SnapshotStamp& at,
                                 const CancellationScope* scope, VisibleRowVisitorContext& context,
                                 const ForeignKey& fk, ForeignKeyCheck& check, ForeignKeyParents& parents) {
    return visit_visible_rows(parent_table, at, scope, context, [&](const Row& row) -> QueryResult<void> {
        if (auto counted = count_row_visit(check); !counted) return counted;
        auto key = charged_key(row, fk.ref_columns, check);
        if (!key) return fail(std::move(key.error()));
        // A repeated key has already been charged to the statement's total, but costs nothing
        // against the parent key limit: a 12-byte key adds 52 there once, however many rows hold
        // it.
        if (!*key || parents.keys.contains(**key)) return {};
        if (auto charged = charge(parents.key_bytes, saturating_add_u64((*key)->size(), 40),
                                  kFkCheckParentKeyByteLimit, "foreign key check parent key bytes");
            !charged) {
            return charged;
        }
        parents.keys.insert(std::move(**key));
        return {};
    });
}

Result<void> check_child_keys(const TableEngine& child_table, std::string_view child_table_name,
                              const SnapshotStamp& at, const CancellationScope* scope,
                              VisibleRowVisitorContext& context, const ForeignKey& fk, ForeignKeyCheck& check,
                              const ForeignKeyParents& parents) {
    return visit_visible_rows(child_table, at, scope, context, [&](const Row& row) -> QueryResult<void> {
        if (auto counted = count_row_visit(check); !counted) return counted;
        auto key = charged_key(row, fk.columns, check);
        if (!key) return fail(std::move(key.error()));
        if (!*key) return {};
        // This pass relies on the caller for parent_exists, which collecting keys does not set;
        // while it is false, every complete key counts as a violation.
        if (parents.parent_exists && parents.keys.contains(**key)) return {};
        if (check.violations.size() >= kFkCheckViolationLimit) {
            return fail(QueryError::core(Error::resource_limit_exceeded(
                "foreign key check violations", check.violations.size() + 1, kFkCheckViolationLimit)));
        }
        // With names of 6 and 5 bytes this is 6 + 64 + 5 = 75, and the row is charged double, 150.
        const uint64_t names = saturating_add_u64(saturating_add_u64(child_table_name.size(), 64), fk.ref_table.size());
        if (auto charged = charge(check.output_bytes, saturating_add_u64(names, names), kFkCheckOutputByteLimit,
                                  "foreign key check output bytes");
            !charged) {
            return charged;
        }
        check.violations.push_back({std::string(child_table_name), row.row_id.value, fk.ref_table, fk.id});
        return {};
    });
}

}  // namespace rerazuder::core
