/*
 * Adapts the free function condition_row_ids to the ConditionResolver interface, passing the
 * probes bound at construction and a fresh clock reading to each call.
 */
#include "core/src/table/condition_resolver.h"

#include <utility>

#include "core/src/execution/clock.h"
#include "core/src/table/condition_row_ids.h"

namespace rerazuder::core {

namespace {

class TableConditionResolver final : public ConditionResolver {
public:
    explicit TableConditionResolver(std::shared_ptr<const ConditionIndexProbes> probes) : probes_(std::move(probes)) {}

    Result<RowIdSet> condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                       const SnapshotStamp& at) const override {
        // The core:: qualifier is needed: unqualified, the name finds this three-argument member,
        // which hides the free function.
        return core::condition_row_ids(table, condition, at, *probes_, unix_nanos_now());
    }

private:
    // Must be non-null, since resolving dereferences it unchecked.
    std::shared_ptr<const ConditionIndexProbes> probes_;
};

}  // namespace

std::shared_ptr<const ConditionResolver> table_condition_resolver(std::shared_ptr<const ConditionIndexProbes> probes) {
    return std::make_shared<const TableConditionResolver>(std::move(probes));
}

}  // namespace rerazuder::core
