#include "core/src/run_lookup/row_version_envelopes.h"

#include <algorithm>
#include <iterator>

namespace rerazuder::core {
namespace {

// The first stretch starting after `row_id`.
template <class Stretches>
auto stretch_after(Stretches& stretches, uint64_t row_id) {
    return std::upper_bound(stretches.begin(), stretches.end(), row_id,
                            [](uint64_t row, const RowVersionEnvelopes::Stretch& s) { return row < s.first; });
}

bool holds(const RowVersionEnvelopes::Stretch& s, uint64_t row_id) {
    return row_id >= s.first && row_id - s.first < s.rows;
}

}  // namespace

RowVersionEnvelopes::RowVersionEnvelopes(std::initializer_list<std::pair<uint64_t, VersionEnvelope>> rows) {
    for (const auto& [row_id, envelope] : rows) emplace(row_id, envelope);
}

void RowVersionEnvelopes::emplace(uint64_t row_id, const VersionEnvelope& envelope) {
    if (stretches_.empty() || row_id >= stretches_.back().first) {
        if (!stretches_.empty()) {
            Stretch& last = stretches_.back();
            // Counted from the stretch's first row, so that a stretch ending
            // at the largest row id does not wrap.
            const uint64_t past = row_id - last.first;
            if (past < last.rows) return;
            if (past == last.rows && last.envelope == envelope) {
                ++last.rows;
                ++rows_;
                return;
            }
        }
        stretches_.push_back({row_id, 1, envelope});
        ++rows_;
        return;
    }
    const auto after = stretch_after(stretches_, row_id);
    if (after != stretches_.begin() && holds(*std::prev(after), row_id)) return;
    stretches_.insert(after, {row_id, 1, envelope});
    ++rows_;
}

const VersionEnvelope* RowVersionEnvelopes::find(uint64_t row_id) const {
    const auto after = stretch_after(stretches_, row_id);
    if (after == stretches_.begin() || !holds(*std::prev(after), row_id)) return nullptr;
    return &std::prev(after)->envelope;
}

}  // namespace rerazuder::core
