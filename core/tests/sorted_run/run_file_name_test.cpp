#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/run_format.h"

namespace rerazuder::core {
namespace {

// The claimed id of every name, and whether the name is the engine's own.
TEST(RunFileName, OneWriterAndOneReaderAgree) {
    const RunId beyond_u64 = (RunId{1} << 64) + 5;
    EXPECT_EQ(run_file_name(42), "r-42.sr");
    EXPECT_EQ(run_file_name(beyond_u64), "r-18446744073709551621.sr");

    struct Case {
        std::string name;
        std::optional<RunId> claimed;
        bool canonical;
    };
    const std::vector<Case> cases = {
        {"r-0.sr", RunId{0}, true},
        {"r-42.sr", RunId{42}, true},
        {"r-18446744073709551621.sr", beyond_u64, true},
        {"r-042.sr", RunId{42}, false},
        {"r-+42.sr", RunId{42}, false},
        {"r-.sr", std::nullopt, false},
        {"r-4x2.sr", std::nullopt, false},
        {"r--1.sr", std::nullopt, false},
        {"r-42.sr.tmp", std::nullopt, false},
        {"x-42.sr", std::nullopt, false},
        {"r-42", std::nullopt, false},
        {"r-340282366920938463463374607431768211456.sr", std::nullopt, false},  // 2^128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_run_file_name(c.name), c.claimed);
        EXPECT_EQ(canonical_run_file_id(c.name), c.canonical ? c.claimed : std::nullopt);
        if (c.claimed && c.canonical) EXPECT_EQ(run_file_name(*c.claimed), c.name);
    }
}

}  // namespace
}  // namespace rerazuder::core
