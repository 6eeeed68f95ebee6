#pragma once

// The table's reservoir sample of row ids (Algorithm R over a SplitMix64
// generator): every offered row id ends up in the sample with the same
// probability. The sample knows whether it covers the whole table: rows the
// table holds but never offered (loaded runs, replayed rows) leave it
// partial until a reader refills it.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/src/row.h"

namespace rerazuder::core {

inline constexpr uint64_t kReservoirCapacity = 8192;
inline constexpr uint64_t kReservoirSeed = 0xC0FFBEEF12345678ULL;

// Row ids sampled uniformly over every row offered.
struct ReservoirSample {
    std::vector<uint64_t> row_ids;
    uint64_t capacity = kReservoirCapacity;
    uint64_t seen = 0;
    uint64_t rng_state = kReservoirSeed;

    bool operator==(const ReservoirSample&) const = default;
};

void offer_row_id(ReservoirSample& sample, uint64_t row_id);

// No row ids, room for 8192, nothing seen, the fixed generator seed.
ReservoirSample new_reservoir_sample();

// Copies of a table's state (snapshots, read views, the writer's next state)
// share one reservoir; the first change through a copy that shares it takes
// a private one, so a snapshot costs no copy of the row ids.
class TableSample {
public:
    const ReservoirSample& reservoir() const { return *reservoir_; }
    // Whether every live row of the table was offered.
    bool complete() const { return complete_; }

    void offer(uint64_t row_id) { offer_row_id(own(), row_id); }
    // Samples the rows' ids afresh, the generator carried on: the sample then
    // covers the table.
    void refill(const std::vector<Row>& rows);
    // Rows reached the table without being offered.
    void mark_partial() { complete_ = false; }
    // The rows offered so far are all the table holds.
    void mark_complete() { complete_ = true; }
    // An empty sample, the generator seeded afresh; complete when the table
    // holds no row it would have to offer.
    void restart(ReservoirSample empty, bool complete) {
        reservoir_ = std::make_shared<ReservoirSample>(std::move(empty));
        complete_ = complete;
    }
    // Another generator state, so that repeated samples differ.
    void reseed(uint64_t rng_state) { own().rng_state = rng_state; }

private:
    // The reservoir, made this copy's own first when another copy shares it.
    ReservoirSample& own();

    // Never null; changed only through own().
    std::shared_ptr<ReservoirSample> reservoir_ = std::make_shared<ReservoirSample>();
    bool complete_ = false;
};

}  // namespace rerazuder::core
