#include "core/src/table/condition_index_probes.h"

#include <fmt/format.h>

#include "platform/src/overloaded.h"

namespace rerazuder::core {
namespace {

class UnavailableProbes final : public ConditionIndexProbes {
public:
    Result<RowIdBitmap> bitmap_rows(const TableEngine&, uint16_t, const KeyBytes&) const override {
        return fail(Error::other("bitmap index search is not available"));
    }
    Result<std::vector<KeyBytes>> bitmap_keys(const TableEngine&, uint16_t) const override {
        return fail(Error::other("bitmap index search is not available"));
    }
    Result<std::vector<uint64_t>> fm_rows(const TableEngine&, uint16_t, const std::vector<uint8_t>&) const override {
        return fail(Error::other("FM index search is not available"));
    }
    Result<std::vector<uint64_t>> ranked_rows(const TableEngine&, const QueryCondition& condition,
                                              const SnapshotStamp&, const AllowSet*) const override {
        using Q = QueryCondition;
        const char* kind = std::visit(platform::Overloaded{
                                          [](const Q::SparseMatch&) { return "Sparse"; },
                                          [](const Q::MinHashSimilar&) { return "MinHash"; },
                                          [](const auto&) { return "ANN"; },
                                      },
                                      condition.condition);
        return fail(Error::other(fmt::format("{} index search is not available", kind)));
    }
};

}  // namespace

std::shared_ptr<const ConditionIndexProbes> unavailable_condition_index_probes() {
    static const auto probes = std::make_shared<const UnavailableProbes>();
    return probes;
}

}  // namespace rerazuder::core
