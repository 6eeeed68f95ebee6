#include "core/src/table/reservoir_sample.h"

#include "core/src/saturating.h"

namespace rerazuder::core {

namespace {

uint64_t splitmix64_next(uint64_t& state) {
    state += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

void offer_row_id(ReservoirSample& sample, uint64_t row_id) {
    sample.seen = saturating_add_u64(sample.seen, 1);
    if (sample.row_ids.size() < sample.capacity) {
        sample.row_ids.push_back(row_id);
        return;
    }
    const uint64_t j = splitmix64_next(sample.rng_state) % sample.seen;
    if (j < sample.capacity) sample.row_ids[j] = row_id;
}

ReservoirSample new_reservoir_sample() {
    ReservoirSample sample;
    sample.row_ids.reserve(kReservoirCapacity);
    return sample;
}

ReservoirSample& TableSample::own() {
    // Only copies of this state can share the reservoir, and the caller holds
    // this one exclusively: a count of one cannot rise behind its back.
    if (reservoir_.use_count() > 1) reservoir_ = std::make_shared<ReservoirSample>(*reservoir_);
    return *reservoir_;
}

void TableSample::refill(const std::vector<Row>& rows) {
    ReservoirSample& reservoir = own();
    reservoir.row_ids.clear();
    reservoir.seen = 0;
    for (const Row& row : rows) offer_row_id(reservoir, row.row_id.value);
    complete_ = true;
}

}  // namespace rerazuder::core
