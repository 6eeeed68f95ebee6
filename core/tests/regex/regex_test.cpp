/*
 * Checks the pattern wrapper and the holder that compiles a pattern at first use. The pattern
 * tests cover searching, anchors, case folding and refused patterns. The holder tests cover
 * threads racing to the first build, a build that throws, and what copying and moving do to a
 * finished build.
 */
#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/regex/regex_pattern.h"

namespace rerazuder::core {
namespace {

RegexPattern compiled(std::string_view pattern, bool case_insensitive = false) {
    auto out = RegexPattern::compile(pattern, case_insensitive);
    // Throws so that a bad pattern ends the test with its message and the empty result is never
    // dereferenced.
    if (!out) throw std::runtime_error(out.error().message());
    return std::move(*out);
}

TEST(RegexPattern, SearchesAnywhereUnlessAnchored) {
    struct Case {
        std::string_view pattern;
        bool case_insensitive;
        std::string_view text;
        bool found;
    };
    // "$^" needs end and start at one position, so it finds only the empty text; failing on "\n"
    // shows that "$" does not match before a final newline.
    const Case cases[] = {
        {"b", false, "abc", true},
        {"^b", false, "abc", false},
        {"c$", false, "abc", true},
        {"^ABC$", false, "abc", false},
        {"^ABC$", true, "abc", true},
        {"^É$", true, "é", true},
        // End and start of the whole text, not of a line.
        {"^b$", false, "a\nb\nc", false},
        {"$^", false, "", true},
        {"$^", false, "\n", false},
        {"$^", true, "x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compiled(c.pattern, c.case_insensitive).search(c.text), c.found)
            << c.pattern << " on " << c.text;
    }
}

TEST(RegexPattern, ReportsAPatternThatDoesNotCompile) {
    auto refused = RegexPattern::compile("(", false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(refused.error().text(), "missing ): (");
    // The repeat bounds are reversed, minimum 2 above maximum 1.
    EXPECT_FALSE(RegexPattern::compile("a{2,1}", true).has_value());
}

TEST(RegexOnce, ConcurrentFirstUsersShareOneBuild) {
    const RegexOnce once;
    std::atomic<int> builds{0};
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<const RegexPattern*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds every thread until all eight have arrived, so that their first uses overlap.
            start.arrive_and_wait();
            // Each thread writes only its own slot, and the slots are read after the joins, so no
            // lock is needed.
            seen[t] = &once.get_or_build([&] {
                builds.fetch_add(1);
                return compiled("a+");
            });
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(builds.load(), 1);
    for (const RegexPattern* pattern : seen) EXPECT_EQ(pattern, once.get());
}

TEST(RegexOnce, AFailedBuildLeavesItEmptyForTheNextUse) {
    const RegexOnce once;
    // The exception passes through to the caller and nothing is stored, so the next call runs its
    // own builder.
    EXPECT_THROW(once.get_or_build([]() -> RegexPattern { throw std::runtime_error("interrupted"); }),
                 std::runtime_error);
    EXPECT_EQ(once.get(), nullptr);
    EXPECT_TRUE(once.get_or_build([] { return compiled("x"); }).search("x"));
    EXPECT_NE(once.get(), nullptr);
}

TEST(RegexOnce, CopiesStartEmptyAndMovesCarryTheBuild) {
    RegexOnce once;
    const RegexPattern& built = once.get_or_build([] { return compiled("x"); });
    const RegexOnce copy = once;
    EXPECT_EQ(copy.get(), nullptr);
    RegexOnce assigned;
    assigned.get_or_build([] { return compiled("y"); });
    // Assignment drops the target's own build of "y" and does not take over "x" either.
    assigned = once;
    EXPECT_EQ(assigned.get(), nullptr);
    // The pattern keeps its address across the move, so references handed out earlier stay valid.
    const RegexOnce moved = std::move(once);
    EXPECT_EQ(moved.get(), &built);
}

}  // namespace
}  // namespace rerazuder::core
