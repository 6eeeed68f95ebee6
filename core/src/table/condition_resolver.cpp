#include "core/src/table/condition_resolver.h"

namespace rerazuder::core {

namespace {

class UnavailableResolver final : public ConditionResolver {
public:
    Result<RowIdSet> condition_row_ids(const TableEngine&, const QueryCondition&, const SnapshotStamp&) const override {
        return fail(Error::other("condition search is not available"));
    }
};

}  // namespace

std::shared_ptr<const ConditionResolver> unavailable_condition_resolver() {
    static const auto resolver = std::make_shared<const UnavailableResolver>();
    return resolver;
}

}  // namespace rerazuder::core
