#include "query/src/functions/percentiles.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace rerazuder::query::functions {

namespace {

QueryError percentile_error(std::string text) { return QueryError::query_engine(std::move(text)); }

std::optional<double> number_of(const SqlArg& arg) {
    switch (arg.kind()) {
        case SqlKind::Int64: return static_cast<double>(arg.int64());
        case SqlKind::Float64: return arg.float64();
        default: return std::nullopt;
    }
}

double upper_bound_of(PercentileKind kind) { return kind == PercentileKind::Percentile ? 100.0 : 1.0; }

QueryError out_of_range(PercentileKind kind) {
    return percentile_error(fmt::format("percentile P must be between 0 and {} inclusive",
                                        kind == PercentileKind::Percentile ? 100 : 1));
}

// Negative zero passes: it compares equal to zero.
bool in_range(double p, PercentileKind kind) { return std::isfinite(p) && p >= 0.0 && p <= upper_bound_of(kind); }

class PercentileState final : public AggregateState {
public:
    explicit PercentileState(PercentileKind kind) : values_(kind) {}
    QueryResult<void> step(const CallContext&, std::span<const SqlArg> args) override { return values_.add(args); }
    QueryResult<SqlValue> finish(const CallContext&) override { return values_.evaluate(); }
    QueryResult<SqlValue> value(const CallContext&) override { return values_.evaluate(); }
    QueryResult<void> retract(const CallContext&, std::span<const SqlArg> args) override {
        return values_.remove(args);
    }

private:
    PercentileValues values_;
};

}  // namespace

QueryResult<void> PercentileValues::add(std::span<const SqlArg> args) {
    const std::size_t expected = kind_ == PercentileKind::Median ? 1 : 2;
    if (args.size() != expected) {
        return fail(percentile_error(
            fmt::format("percentile accumulator expected {} arguments, got {}", expected, args.size())));
    }
    if (kind_ != PercentileKind::Median) {
        if (args[1].is_null()) return fail(percentile_error("percentile P must not be NULL"));
        const std::optional<double> p = number_of(args[1]);
        if (!p) return fail(percentile_error("percentile P must be Float64"));
        if (!in_range(*p, kind_)) return fail(out_of_range(kind_));
        // Kept for the agreement check even when this row's Y is skipped.
        percentiles_.push_back(*p);
    }
    if (args[0].is_null()) return {};
    const std::optional<double> y = number_of(args[0]);
    if (!y) return fail(percentile_error("percentile Y must be Float64"));
    if (std::isnan(*y)) return {};
    if (std::isinf(*y)) return fail(percentile_error("percentile Y must not be infinite"));
    values_.push_back(*y);
    return {};
}

namespace {

void remove_one(std::vector<double>& kept, double value) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == value) {
            kept[i] = kept.back();
            kept.pop_back();
            return;
        }
    }
}

}  // namespace

QueryResult<void> PercentileValues::remove(std::span<const SqlArg> args) {
    const std::size_t expected = kind_ == PercentileKind::Median ? 1 : 2;
    if (args.size() != expected) {
        return fail(percentile_error(
            fmt::format("percentile accumulator expected {} retraction arguments, got {}", expected, args.size())));
    }
    if (kind_ != PercentileKind::Median && !args[1].is_null()) {
        const std::optional<double> p = number_of(args[1]);
        if (!p) return fail(percentile_error("percentile P must be Float64"));
        remove_one(percentiles_, *p);
    }
    if (args[0].is_null()) return {};
    const std::optional<double> y = number_of(args[0]);
    if (!y) return fail(percentile_error("percentile Y must be Float64"));
    if (!std::isnan(*y)) remove_one(values_, *y);
    return {};
}

QueryResult<SqlValue> PercentileValues::evaluate() {
    if (values_.empty()) return SqlValue::null();
    if (!percentiles_.empty()) {
        const double first = percentiles_.front();
        for (double p : percentiles_) {
            if (std::fabs(p - first) >= 0.001) {
                return fail(percentile_error("percentile P must be the same for every row in the aggregate"));
            }
        }
    }
    double fraction = 0.5;
    if (kind_ != PercentileKind::Median) {
        if (percentiles_.empty()) return fail(percentile_error("percentile P is required"));
        const double p = percentiles_.front();
        if (!in_range(p, kind_)) return fail(out_of_range(kind_));
        fraction = kind_ == PercentileKind::Percentile ? p / 100.0 : p;
    }
    const std::size_t n = values_.size();
    if (n == 1) return SqlValue::float64(values_.front());
    // The total order: negative zero before positive zero.
    std::sort(values_.begin(), values_.end(), [](double a, double b) {
        if (a == b) return std::signbit(a) && !std::signbit(b);
        return a < b;
    });
    const double h = fraction * static_cast<double>(n - 1);
    const auto lo = static_cast<std::size_t>(std::floor(h));
    const auto hi = static_cast<std::size_t>(std::ceil(h));
    if (kind_ == PercentileKind::PercentileDisc || lo == hi) return SqlValue::float64(values_[lo]);
    return SqlValue::float64(values_[lo] + (values_[hi] - values_[lo]) * (h - static_cast<double>(lo)));
}

std::unique_ptr<AggregateState> make_median_state() {
    return std::make_unique<PercentileState>(PercentileKind::Median);
}
std::unique_ptr<AggregateState> make_percentile_state() {
    return std::make_unique<PercentileState>(PercentileKind::Percentile);
}
std::unique_ptr<AggregateState> make_percentile_cont_state() {
    return std::make_unique<PercentileState>(PercentileKind::PercentileCont);
}
std::unique_ptr<AggregateState> make_percentile_disc_state() {
    return std::make_unique<PercentileState>(PercentileKind::PercentileDisc);
}

}  // namespace rerazuder::query::functions
