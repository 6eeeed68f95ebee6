#include "core/src/sorted_run/pgm_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace rerazuder::core {
namespace {

struct Cone {
    double hi;
    double lo;
};

// The slopes that keep point (k, q) within epsilon of a line from (k0, q0).
Cone cone_to(uint64_t k0, uint64_t q0, uint64_t k, uint64_t q, uint64_t epsilon) {
    const double dk = static_cast<double>(k - k0);
    const double upper = static_cast<double>(q + epsilon);
    const double lower = static_cast<double>(q < epsilon ? 0 : q - epsilon);
    const double start = static_cast<double>(q0);
    return {(upper - start) / dk, (lower - start) / dk};
}

}  // namespace

std::optional<uint64_t> PgmModel::predict(uint64_t key) const {
    if (segments.empty()) return std::nullopt;
    auto it = std::upper_bound(segments.begin(), segments.end(), key,
                               [](uint64_t k, const PgmSegment& s) { return k < s.first_key; });
    const PgmSegment& s = it == segments.begin() ? segments.front() : *(it - 1);
    const double p = (static_cast<double>(key) - static_cast<double>(s.first_key)) * s.slope + s.intercept;
    if (!(p > 0)) return 0;
    if (p >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(p);
}

void PgmBuilder::add(uint64_t key, uint64_t position) {
    if (held_ == 0) {
        first_key_ = key;
        first_position_ = position;
        held_ = 1;
        return;
    }
    const Cone cone = cone_to(first_key_, first_position_, key, position, model_.epsilon);
    if (held_ == 1) {
        hi_ = cone.hi;
        lo_ = cone.lo;
        held_ = 2;
        return;
    }
    if (cone.lo > hi_ || lo_ > cone.hi) {
        model_.segments.push_back({first_key_, (hi_ + lo_) * 0.5, static_cast<double>(first_position_)});
        first_key_ = key;
        first_position_ = position;
        held_ = 1;
        return;
    }
    // fmin/fmax ignore a NaN operand, so such a point never narrows the cone.
    hi_ = std::fmin(hi_, cone.hi);
    lo_ = std::fmax(lo_, cone.lo);
    ++held_;
}

PgmModel PgmBuilder::finish() {
    if (held_ == 1) model_.segments.push_back({first_key_, 0.0, static_cast<double>(first_position_)});
    if (held_ > 1) model_.segments.push_back({first_key_, (hi_ + lo_) * 0.5, static_cast<double>(first_position_)});
    held_ = 0;
    return std::move(model_);
}

PgmModel pgm_build(std::span<const std::pair<uint64_t, uint64_t>> points, uint64_t epsilon) {
    PgmBuilder builder(epsilon);
    for (const auto& [key, position] : points) builder.add(key, position);
    return builder.finish();
}

std::vector<uint8_t> pgm_serialize(const PgmModel& model) {
    return platform::encode_exact([&](auto& out) {
        out.put_len(model.segments.size());
        for (const PgmSegment& s : model.segments) {
            out.put_u64(s.first_key);
            out.put_f64(s.slope);
            out.put_f64(s.intercept);
        }
        out.put_u64(model.epsilon);
    });
}

platform::CodecResult<PgmModel> pgm_deserialize(platform::BinaryReader& in) {
    auto segments = platform::read_list<PgmSegment>(in, [](platform::BinaryReader& r) -> platform::CodecResult<PgmSegment> {
        auto key = r.u64();
        if (!key) return tl::make_unexpected(key.error());
        auto slope = r.f64();
        if (!slope) return tl::make_unexpected(slope.error());
        auto intercept = r.f64();
        if (!intercept) return tl::make_unexpected(intercept.error());
        return PgmSegment{*key, *slope, *intercept};
    });
    if (!segments) return tl::make_unexpected(segments.error());
    auto epsilon = in.u64();
    if (!epsilon) return tl::make_unexpected(epsilon.error());
    return PgmModel{std::move(*segments), *epsilon};
}

}  // namespace rerazuder::core
