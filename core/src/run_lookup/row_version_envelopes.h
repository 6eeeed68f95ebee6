#pragma once

// The version envelope of each row a run holds, by ascending row id, kept as
// stretches of consecutive row ids that share one envelope: the rows of one
// commit all carry the same, so a large commit's run is a stretch, not an
// entry per row.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/src/run_lookup/run_locator.h"

namespace rerazuder::core {

class RowVersionEnvelopes {
public:
    // Rows first .. first + rows - 1 have `envelope`.
    struct Stretch {
        uint64_t first = 0;
        uint64_t rows = 0;
        VersionEnvelope envelope;
    };
    using const_iterator = std::vector<Stretch>::const_iterator;

    RowVersionEnvelopes() = default;
    // Each row emplaced in the order given.
    RowVersionEnvelopes(std::initializer_list<std::pair<uint64_t, VersionEnvelope>> rows);

    // Gives the row `envelope` unless it has one already (the first given
    // stays). A row after every row held costs no search.
    void emplace(uint64_t row_id, const VersionEnvelope& envelope);
    // emplace, for callers that give rows in ascending order.
    void emplace_hint(const_iterator, uint64_t row_id, const VersionEnvelope& envelope) { emplace(row_id, envelope); }

    // The stretches by ascending row id, apart (neighbours may share an
    // envelope when rows came out of order).
    const_iterator begin() const { return stretches_.begin(); }
    const_iterator end() const { return stretches_.end(); }
    // Rows held.
    std::size_t size() const { return rows_; }
    bool empty() const { return rows_ == 0; }
    // The row's envelope, or none.
    const VersionEnvelope* find(uint64_t row_id) const;

private:
    std::vector<Stretch> stretches_;
    std::size_t rows_ = 0;
};

}  // namespace rerazuder::core
