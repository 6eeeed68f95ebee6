#pragma once

// Engine conditions as short texts, so case tables compare whole lists.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/include/conditions.h"
#include "platform/include/expected.h"

namespace rerazuder::query::providers::test {

inline std::string bound(std::int64_t v) {
    if (v == std::numeric_limits<std::int64_t>::max()) return "MAX";
    if (v == std::numeric_limits<std::int64_t>::min()) return "MIN";
    return std::to_string(v);
}

inline std::string bound(double v) { return fmt::format("{}", v); }

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

inline std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// "Pk(0000000000000005)", "BitmapEq(2,..)", "BitmapIn(2,[..,..])",
// "Range(2,6..MAX)", "RangeF64(4,[1.5..inf])" with ( ) for exclusive ends,
// "IsNull(3)", "BytesPrefix(5,abc)", "Fm(5,c)", "FmAll(5,[alpha,beta])",
// "Ann(6,k=10,[0.1,0.2])", "Sparse(7,k=3,[1:0.5])".
inline std::string describe(const core::QueryCondition& condition) {
    using Q = core::QueryCondition;
    return std::visit(
        platform::Overloaded{
            [](const Q::Pk& c) { return fmt::format("Pk({})", hex(c.value)); },
            [](const Q::BitmapEq& c) { return fmt::format("BitmapEq({},{})", c.column_id, hex(c.value)); },
            [](const Q::BitmapIn& c) {
                std::vector<std::string> values;
                for (const auto& v : c.values) values.push_back(hex(v));
                return fmt::format("BitmapIn({},[{}])", c.column_id, fmt::join(values, ","));
            },
            [](const Q::BytesPrefix& c) { return fmt::format("BytesPrefix({},{})", c.column_id, as_text(c.prefix)); },
            [](const Q::FmContains& c) { return fmt::format("Fm({},{})", c.column_id, as_text(c.pattern)); },
            [](const Q::FmContainsAll& c) {
                std::vector<std::string> values;
                for (const auto& v : c.patterns) values.push_back(as_text(v));
                return fmt::format("FmAll({},[{}])", c.column_id, fmt::join(values, ","));
            },
            [](const Q::Range& c) { return fmt::format("Range({},{}..{})", c.column_id, bound(c.lo), bound(c.hi)); },
            [](const Q::RangeF64& c) {
                return fmt::format("RangeF64({},{}{}..{}{})", c.column_id, c.lo_inclusive ? "[" : "(", bound(c.lo),
                                   bound(c.hi), c.hi_inclusive ? "]" : ")");
            },
            [](const Q::Ann& c) { return fmt::format("Ann({},k={},[{}])", c.column_id, c.k, fmt::join(c.query, ",")); },
            [](const Q::SparseMatch& c) {
                std::vector<std::string> values;
                for (const auto& e : c.query) values.push_back(fmt::format("{}:{}", e.index, e.weight));
                return fmt::format("Sparse({},k={},[{}])", c.column_id, c.k, fmt::join(values, ","));
            },
            [](const Q::MinHashSimilar& c) { return fmt::format("MinHash({})", c.column_id); },
            [](const Q::IsNull& c) { return fmt::format("IsNull({})", c.column_id); },
            [](const Q::IsNotNull& c) { return fmt::format("IsNotNull({})", c.column_id); },
        },
        condition.condition);
}

inline std::string describe(const std::optional<core::QueryCondition>& condition) {
    return condition ? describe(*condition) : "none";
}

inline std::string describe(const std::optional<std::vector<core::QueryCondition>>& conditions) {
    if (!conditions) return "none";
    std::vector<std::string> parts;
    for (const auto& c : *conditions) parts.push_back(describe(c));
    return fmt::format("{}", fmt::join(parts, " "));
}

}  // namespace rerazuder::query::providers::test
