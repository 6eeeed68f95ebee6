#include "query/src/functions/math.h"

#include <cmath>

namespace rerazuder::query::functions {

namespace {

using K = ExtendedFunctionKind;

// The double nearest 180/pi and the one nearest pi/180: one multiplication,
// so degrees(pi()) is exactly 180.
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;

std::optional<double> unless_nan(double r) {
    if (std::isnan(r)) return std::nullopt;
    return r;
}

// The operation of a member that reads one argument.
double unary(K kind, double x) {
    switch (kind) {
        case K::Acos: return std::acos(x);
        case K::Acosh: return std::acosh(x);
        case K::Asin: return std::asin(x);
        case K::Asinh: return std::asinh(x);
        case K::Atan: return std::atan(x);
        // Computed as written, not through the library's atanh.
        case K::Atanh: return 0.5 * std::log1p((x + x) / (1.0 - x));
        case K::Ceil: return std::ceil(x);
        case K::Cos: return std::cos(x);
        case K::Cosh: return std::cosh(x);
        case K::Degrees: return x * kDegreesPerRadian;
        case K::Exp: return std::exp(x);
        case K::Floor: return std::floor(x);
        case K::Ln: return std::log(x);
        case K::Log:
        case K::Log10: return std::log10(x);
        case K::Log2: return std::log2(x);
        case K::Radians: return x * kRadiansPerDegree;
        case K::Sin: return std::sin(x);
        case K::Sinh: return std::sinh(x);
        case K::Tan: return std::tan(x);
        case K::Tanh: return std::tanh(x);
        default: return std::nan("");
    }
}

}  // namespace

std::optional<double> math_row_value(ExtendedFunctionKind kind, const RowArguments& row) {
    switch (kind) {
        case K::Sqrt: {
            // The test is on the argument: NaN and negatives fail it, -0.0 passes.
            const auto x = arg_as_f64(row, 0);
            if (!x || !(*x >= 0.0)) return std::nullopt;
            return std::sqrt(*x);
        }
        case K::Atan2: {
            // (y, x); a NaN result stays.
            const auto y = arg_as_f64(row, 0);
            const auto x = arg_as_f64(row, 1);
            if (!y || !x) return std::nullopt;
            return std::atan2(*y, *x);
        }
        case K::Log:
            if (row.values.size() >= 2) {
                // log(base, x).
                const auto base = arg_as_f64(row, 0);
                const auto x = arg_as_f64(row, 1);
                if (!base || !x) return std::nullopt;
                return unless_nan(std::log(*x) / std::log(*base));
            }
            break;
        default: break;
    }
    if (kind < K::Acos) return std::nullopt;
    const auto x = arg_as_f64(row, 0);
    if (!x) return std::nullopt;
    return unless_nan(unary(kind, *x));
}

}  // namespace rerazuder::query::functions
