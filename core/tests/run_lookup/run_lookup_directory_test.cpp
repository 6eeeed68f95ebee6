// Envelope checks, the newest-first order of a row's locators, and building a
// directory from runs.

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/tests/run_lookup/lookup_fixtures.h"

namespace rerazuder::core {
namespace {

using testing::hlc;
using testing::locator;
using types::HlcTimestamp;

// The expected value is the first rule broken, or nullopt for a valid envelope, so the order of
// the checks is part of what is fixed here. An envelope of epochs 5 to 4 with only a min timestamp
// breaks two rules and must be reported for its epochs. The tie-breaker case has equal first and
// second timestamp parts (7, 2), so only the third, 9 against 8, can show that the bounds are
// reversed.
TEST(RunLookupDirectoryTest, EnvelopeCheckNamesTheFirstBrokenRule) {
    struct Case {
        const char* what;
        VersionEnvelope envelope;
        std::optional<LocatorMetadataError> expected;
    };
    const std::vector<Case> cases = {
        {"unstamped only", {1, 2, std::nullopt, std::nullopt, true}, std::nullopt},
        {"stamped only", {3, 3, hlc(5), hlc(5), false}, std::nullopt},
        {"stamped and unstamped", {3, 4, hlc(5), hlc(6), true}, std::nullopt},
        {"epochs reversed beats partial hlc", {5, 4, hlc(1), std::nullopt, true},
         LocatorMetadataError::MinEpochAfterMaxEpoch},
        {"only min hlc", {1, 1, hlc(1), std::nullopt, true}, LocatorMetadataError::PartialHlcEnvelope},
        {"only max hlc", {1, 1, std::nullopt, hlc(1), true}, LocatorMetadataError::PartialHlcEnvelope},
        {"hlc reversed on the tie-breaker", {1, 1, hlc(7, 2, 9), hlc(7, 2, 8), false},
         LocatorMetadataError::MinHlcAfterMaxHlc},
        {"nothing stamped, not unstamped", {1, 1, std::nullopt, std::nullopt, false},
         LocatorMetadataError::EmptyVersionEnvelope},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_version_envelope(c.envelope), c.expected) << c.what;
    }
}

// Locators rank by max epoch, then stamped before unstamped, then by larger max timestamp. Max
// epochs 3, 7 and 5 for runs 1, 2 and 3 therefore list as 2, 3, 1. The last case gives equal max
// epochs but min epochs 1, 2 and 0, and expects the runs as inserted: neither the min epoch nor
// the run id takes part in the order.
TEST(RunLookupDirectoryTest, InsertLocatorKeepsNewestFirst) {
    struct Case {
        const char* what;
        std::vector<RunLocator> inserted;
        std::vector<platform::uint128> expected_runs;
    };
    const std::vector<Case> cases = {
        {"descending max epoch", {locator(1, 1, 3), locator(2, 1, 7), locator(3, 1, 5)}, {2, 3, 1}},
        {"stamped before unstamped on a tie",
         {locator(1, 1, 4), locator(2, 1, 4, hlc(1), hlc(2), false)}, {2, 1}},
        {"larger max hlc first on a tie",
         {locator(1, 1, 4, hlc(1), hlc(2)), locator(2, 1, 4, hlc(1), hlc(3)), locator(3, 1, 4, hlc(1), hlc(2, 5))},
         {2, 3, 1}},
        {"equal locators keep insertion order",
         {locator(1, 1, 4), locator(2, 2, 4), locator(3, 0, 4)}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        RunLookupDirectory directory;
        for (const RunLocator& l : c.inserted) directory.insert_locator(42, l);
        const std::optional<std::span<const RunLocator>> list = directory.lookup(42);
        // The list is dereferenced below, so a missing row has to end the test here.
        ASSERT_NE(list, std::nullopt) << c.what;
        std::vector<platform::uint128> runs;
        for (const RunLocator& l : *list) runs.push_back(l.run_id);
        EXPECT_EQ(runs, c.expected_runs) << c.what;
    }
}

// A run's envelopes against a map given the same rows: each row keeps the
// first envelope given it, in row-id order however the rows came, and
// neighbouring rows given one envelope in order share one stretch.
TEST(RunLookupDirectoryTest, RowEnvelopesKeepEachRowsFirstEnvelopeInRowIdOrder) {
    const VersionEnvelope a{1, 1, std::nullopt, std::nullopt, true};
    const VersionEnvelope b{2, 3, hlc(4), hlc(5), false};
    // The top of the row-id range, where one past a stretch's last row no longer fits in 64 bits.
    constexpr uint64_t kLast = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, VersionEnvelope>> given;
        // Stretches expected after merging, not rows: rows 1, 2 and 5 of one envelope make two.
        std::size_t stretches;
    };
    // In the longest case the second envelope for row 10 is ignored, and row 21 still joins row 20
    // although rows 3, 15 and 10 were given in between. That leaves 3, 10 to 11, 15, and 20 to 21:
    // four stretches.
    const std::vector<Case> cases = {
        {"one envelope, consecutive rows", {{0, a}, {1, a}, {2, a}, {3, a}}, 1},
        {"a gap", {{1, a}, {2, a}, {5, a}}, 2},
        {"another envelope", {{1, a}, {2, b}, {3, a}}, 3},
        {"a row given twice keeps the first", {{1, a}, {2, a}, {2, b}, {1, b}}, 1},
        {"rows before and between", {{10, a}, {11, a}, {20, b}, {3, b}, {15, a}, {10, b}, {21, b}}, 4},
        {"the largest row ids", {{kLast - 1, b}, {kLast, b}, {kLast, a}, {7, a}}, 2},
        {"nothing", {}, 0},
    };
    for (const Case& c : cases) {
        RowVersionEnvelopes envelopes;
        // std::map::emplace leaves an existing key alone, which is the first-envelope-wins rule
        // the container has to match.
        std::map<uint64_t, VersionEnvelope> expected;
        for (const auto& [row_id, envelope] : c.given) {
            envelopes.emplace(row_id, envelope);
            expected.emplace(row_id, envelope);
        }
        // The stretches are unrolled to single rows here, so the comparison with the map does not
        // depend on how rows were grouped.
        std::map<uint64_t, VersionEnvelope> rows;
        std::size_t stretches = 0;
        std::optional<uint64_t> last_row;
        for (const RowVersionEnvelopes::Stretch& stretch : envelopes) {
            ++stretches;
            // A stretch of no rows would make the rows - 1 below wrap around, so it stops the
            // test.
            ASSERT_GT(stretch.rows, 0u) << c.what;
            // Strictly ascending stretches also rule out overlap, which the emplace into the
            // unrolled map would otherwise hide.
            EXPECT_TRUE(!last_row || stretch.first > *last_row) << c.what;
            for (uint64_t i = 0; i < stretch.rows; ++i) rows.emplace(stretch.first + i, stretch.envelope);
            // The last row is computed without forming first + rows. For the two rows ending at
            // the largest id that sum would wrap to 0, and the ascending check would then compare
            // against the wrong row.
            last_row = stretch.first + (stretch.rows - 1);
        }
        EXPECT_EQ(rows, expected) << c.what;
        EXPECT_EQ(stretches, c.stretches) << c.what;
        // The size counts rows, not stretches: four consecutive rows of one envelope give 4 here
        // and 1 above.
        EXPECT_EQ(envelopes.size(), expected.size()) << c.what;
        for (const auto& [row_id, envelope] : expected) {
            const VersionEnvelope* found = envelopes.find(row_id);
            ASSERT_NE(found, nullptr) << c.what << " row " << row_id;
            EXPECT_EQ(*found, envelope) << c.what << " row " << row_id;
        }
        // Probes next to stretch edges: 4 inside the gap between 2 and 5, 12 just past 10 to 11,
        // 19 just before 20, and the id just before the two largest. A search that picks the
        // nearest stretch without checking its end would answer for some of them.
        for (const uint64_t absent : {uint64_t{4}, uint64_t{12}, uint64_t{19}, kLast - 2}) {
            if (!expected.contains(absent)) {
                EXPECT_EQ(envelopes.find(absent), nullptr) << c.what << " row " << absent;
            }
        }
    }
}

TEST(RunLookupDirectoryTest, BuildsFromRunsInOrder) {
    // Needs more than 64 bits: cut to its low half it would be run 3, so a narrowed id shows up in
    // the comparison of entries.
    const platform::uint128 big_run = (platform::uint128{1} << 100) + 3;
    std::map<platform::uint128, RowVersionEnvelopes> runs = {
        {big_run, {{1, {1, 2, std::nullopt, std::nullopt, true}}, {9, {2, 2, hlc(4), hlc(4), false}}}},
        {20, {{1, {3, 6, hlc(5), hlc(9), false}}}},
    };
    std::vector<platform::uint128> opened;
    // Records the runs as they are asked for and hands back a copy of the prepared envelopes.
    auto reader = [&](platform::uint128 run) -> Result<RowVersionEnvelopes> {
        opened.push_back(run);
        return runs.at(run);
    };
    // The reverse of the map's key order, so the list of opened runs can only match if the build
    // follows the order it was given.
    const std::vector<platform::uint128> order = {big_run, 20};
    auto built = RunLookupDirectory::build_from_runs(order, reader);
    ASSERT_TRUE(built.has_value()) << built.error().message();

    EXPECT_EQ(opened, order);
    // A build leaves the fingerprint unset; set_fingerprint has to be called before a checkpoint
    // is accepted.
    EXPECT_FALSE(built->fingerprint().has_value());
    // Row 1 is in both runs, and run 20 comes first because its max epoch 6 beats 2. Row 5, looked
    // up below, lies between two listed rows and must not be answered from either.
    const LookupEntries expected = {
        {1, {locator(20, 3, 6, hlc(5), hlc(9), false), locator(big_run, 1, 2)}},
        {9, {locator(big_run, 2, 2, hlc(4), hlc(4), false)}},
    };
    EXPECT_EQ(built->entries(), expected);
    EXPECT_EQ(built->lookup(5), std::nullopt);
}

// Both failures must come out of the build as errors, not as a directory of the runs read so far.
// A reader's error keeps its kind and text; a broken envelope becomes InvalidArgument with the
// name of the broken rule.
TEST(RunLookupDirectoryTest, BuildFailsOnReaderErrorOrInvalidEnvelope) {
    // Run 1 reads well, so the error arrives after rows have already been taken in.
    auto failing = [](platform::uint128 run) -> Result<RowVersionEnvelopes> {
        if (run == 2) return fail(Error::not_found("run 2"));
        return RowVersionEnvelopes{{1, {1, 1, std::nullopt, std::nullopt, true}}};
    };
    const std::vector<platform::uint128> runs = {1, 2};
    auto unreadable = RunLookupDirectory::build_from_runs(runs, failing);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(unreadable.error().text(), "run 2");

    // Row 1 is valid and row 2 has a min timestamp without a max, so checking just a run's first
    // envelope would not be enough.
    auto invalid = [](platform::uint128) -> Result<RowVersionEnvelopes> {
        return RowVersionEnvelopes{{1, {1, 1, std::nullopt, std::nullopt, true}},
                                   {2, {1, 1, hlc(3), std::nullopt, true}}};
    };
    auto refused = RunLookupDirectory::build_from_runs(runs, invalid);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(refused.error().text(), "run-lookup builder emitted invalid locator metadata: PartialHlcEnvelope");
}

TEST(RunLookupDirectoryTest, RowsSharingTheTailJoinItOnlyAfterEveryRowWithNothingOutOfOrder) {
    const std::vector<RunLocator> first{locator(1, 1, 1)};
    const std::vector<RunLocator> second{locator(2, 2, 2), locator(1, 1, 1)};
    // The lists are assigned first, then a range of `rows` rows starting at `row_id` is appended;
    // `joins` is the answer expected from that append.
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, std::vector<RunLocator>>> assigned;
        uint64_t row_id;
        bool joins;
        uint64_t rows;
    };
    const Case cases[] = {
        {"empty", {}, 5, false, 1},
        {"after the last row", {{1, first}, {2, second}}, 3, true, 1},
        {"after rows sharing a list", {{1, second}, {2, second}}, 9, true, 1},
        {"at the last row", {{1, first}, {2, second}}, 2, false, 1},
        {"before the last row", {{1, first}, {4, second}}, 3, false, 1},
        // Row 2 goes to the overflow: the last list assigned is not the tail.
        {"with an overflow", {{1, first}, {4, second}, {2, first}}, 5, false, 1},
        {"several right after the last row", {{1, first}, {2, second}}, 3, true, 4},
        {"several after a gap", {{1, second}, {2, second}}, 9, true, 70},
        {"several after a row sharing the last list", {{1, first}, {2, second}, {3, second}}, 4, true, 2},
        {"several at the last row", {{1, first}, {2, second}}, 2, false, 3},
        {"no rows", {{1, first}, {2, second}}, 3, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunLookupDirectory shared;
        for (const auto& [row_id, list] : c.assigned) shared.assign_locators(row_id, list);
        // Copied before the append, so it can take the same rows one at a time and serve as the
        // reference.
        RunLookupDirectory assigned = shared;
        const LookupEntries before = shared.entries();
        ASSERT_EQ(shared.append_row_sharing_tail(c.row_id, c.rows), c.joins);
        // A refused append must leave the directory as it was, since the caller then has to add
        // the rows another way.
        if (!c.joins) {
            EXPECT_EQ(shared.entries(), before);
            continue;
        }
        // Inclusive, and reached only when the append succeeded, so there is at least one row: 70
        // rows from 9 end at 78.
        const uint64_t last = c.row_id + c.rows - 1;
        for (uint64_t row = c.row_id; row <= last; ++row) assigned.assign_locators(row, c.assigned.back().second);
        EXPECT_EQ(shared.entries(), assigned.entries());
        // Starting at 0 and ending one past the last row covers the gap too: after rows 1 and 2,
        // an append at 9 must leave 3 to 8 absent.
        for (uint64_t row = 0; row <= last + 1; ++row) {
            const auto found = shared.lookup(row);
            const auto expected = assigned.lookup(row);
            ASSERT_EQ(found.has_value(), expected.has_value()) << row;
            if (found) EXPECT_TRUE(std::ranges::equal(*found, *expected)) << row;
        }
        // The next row still gets a list of its own.
        shared.assign_locators(last + 1, first);
        // Appended rows share their list with earlier ones, so a following row with another list
        // must not change theirs.
        assigned.assign_locators(last + 1, first);
        EXPECT_EQ(shared.entries(), assigned.entries());
    }
}

}  // namespace
}  // namespace rerazuder::core
