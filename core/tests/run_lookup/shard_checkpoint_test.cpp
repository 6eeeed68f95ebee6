// Writing a directory out as shards and reading it back.

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_files.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/run_lookup/lookup_fixtures.h"

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;
using testing::hlc;
using testing::locator;
using testing::ScratchDir;

constexpr uint64_t kFingerprint = 77;
// Row 0 as it appears in a shard name.
const std::string kZeros(20, '0');

// The largest 64-bit row id has 20 digits, so at this width the order of the names is the order of
// the numbers.
std::string padded(uint64_t v) { return fmt::format("{:020}", v); }
// Both ends are inclusive. The names are spelled out here instead of taken from shard_path, so the
// tests fix the format itself.
std::string closed_name(uint64_t first, uint64_t last) {
    return "directory.shard-" + padded(first) + "-" + padded(last) + ".bin";
}
// The last shard of a set has no upper row in its name and ends in "-open" instead of ".bin".
std::string open_name(uint64_t first) { return "directory.shard-" + padded(first) + "-open"; }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed stat
// leaves the zeroed struct, so the size comes back as 0 with the failure already recorded.
uint64_t size_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<uint64_t>(st.st_size);
}

// Without the padding "9" would sort after "10". The last check also compares a closed name with
// an open one, as a real set mixes the two.
TEST(ShardCheckpointTest, ShardPathsArePaddedSoNamesSortNumerically) {
    EXPECT_EQ(shard_path("/r", 12, 345), "/r/directory.shard-00000000000000000012-00000000000000000345.bin");
    EXPECT_EQ(shard_path("/r", 18446744073709551615u), "/r/directory.shard-18446744073709551615-open");
    EXPECT_LT(shard_path("/r", 9, 10), shard_path("/r", 10));
}

// An empty directory still writes a shard, 16 bytes of header and 4 of checksum, so that it loads
// back as empty. With no shard at all the load would answer NotFound. The fingerprint's bytes all
// differ, so a wrong byte order in the header would show.
TEST(ShardCheckpointTest, EmptyDirectoryWritesOneTwentyByteOpenShard) {
    ScratchDir dir;
    RunLookupDirectory directory;
    directory.set_fingerprint(0x0102030405060708);
    auto written = directory.checkpoint(dir.root(), kRunLookupShardBudget);
    ASSERT_TRUE(written.has_value()) << written.error().text();

    ASSERT_EQ(dir.names(), (std::vector<std::string>{"directory.shard-" + kZeros + "-open"}));
    const std::string bytes = dir.read(dir.names()[0]);
    const std::vector<uint8_t> expected =
        testing::Bytes().header(0x0102030405060708, 0, "TLKS").sealed();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);

    auto loaded = RunLookupDirectory::load_shards(dir.root(), 0x0102030405060708);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_TRUE(loaded->entries().empty());
}

// A checkpoint clears a file by the shape of its name, prefix plus ".bin" or "-open", even when
// the middle is no row range, as in "directory.shard-x.bin". The names to be kept come close on
// purpose: one has the prefix with another ending, one has the ending without the full prefix.
TEST(ShardCheckpointTest, ReplacesStaleShardsAndLeavesOtherFiles) {
    ScratchDir dir;
    const std::vector<std::string> stale = {"directory.shard-x.bin", "directory.shard-x-open",
                                            closed_name(0, 4), open_name(5)};
    for (const std::string& name : stale) dir.write(name, "old");
    const std::vector<std::string> kept = {"r-1.sr", "directory.shard-notes.txt", "directory.bin", "_mf"};
    for (const std::string& name : kept) dir.write(name, "keep");

    RunLookupDirectory directory;
    directory.set_fingerprint(kFingerprint);
    // The one row is 3, so the new shard's name matches no stale one, and the old open shard at 5
    // can disappear only by being removed.
    directory.insert_locator(3, locator(1, 1, 1));
    ASSERT_TRUE(directory.checkpoint(dir.root(), 0).has_value());

    std::vector<std::string> expected = kept;
    expected.push_back(open_name(3));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.names(), expected);
    for (const std::string& name : kept) EXPECT_EQ(dir.read(name), "keep");
}

// The old shard must survive with its content, which means the fingerprint is checked before
// anything is removed or written.
TEST(ShardCheckpointTest, RefusesWithoutFingerprintAndTouchesNothing) {
    ScratchDir dir;
    dir.write(open_name(0), "old");
    RunLookupDirectory directory;
    directory.insert_locator(1, locator(1, 1, 1));
    auto refused = directory.checkpoint(dir.root(), kRunLookupShardBudget);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(refused.error().text(), "run-lookup directory has no fingerprint; refusing to checkpoint");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{open_name(0)}));
    EXPECT_EQ(dir.read(open_name(0)), "old");
}

TEST(ShardCheckpointTest, CutsAtTheBudgetAndLoadsBackTheSameDirectory) {
    ScratchDir dir;
    RunLookupDirectory directory;
    directory.set_fingerprint(kFingerprint);
    // The 8,740 one-locator rows alone come to 699,200 bytes at 80 each; the 4,370 two-locator
    // rows carry the estimate past 1 MiB.
    const uint64_t rows = 13'110;
    for (uint64_t i = 0; i < rows; ++i) {
        // Row ids three apart leave gaps, so absent rows have to come back absent as well.
        const uint64_t row = 1000 + 3 * i;
        switch (i % 3) {
            case 0: directory.insert_locator(row, locator(i, i, i + 1)); break;
            case 1: directory.insert_locator(row, locator(i, 2, 2, hlc(i, 1, 2), hlc(i + 1), false)); break;
            default:
                // The shift by 70 puts the run id beyond 64 bits, and this row gets two locators,
                // so wide ids and list order both go through the files. Max epoch 9 keeps this
                // locator ahead of the next one, with 3.
                directory.insert_locator(row, locator(platform::uint128{i} << 70, 1, 9, hlc(5), hlc(6), true));
                directory.insert_locator(row, locator(i + 1, 1, 3));
        }
    }
    // The asked budget of 1000 is raised to 1 MiB; taken as it is, it would cut far more than two
    // shards.
    auto written = directory.checkpoint(dir.root(), 1000);
    ASSERT_TRUE(written.has_value()) << written.error().text();

    // About 1.34 MB of estimate: two shards.
    const std::vector<std::string> names = dir.names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].ends_with(".bin"));
    EXPECT_TRUE(names[1].ends_with("-open"));
    // Shards are cut by an estimate, so the real file sizes are held to the limit too.
    for (const std::string& name : names) EXPECT_LE(size_of(dir.at(name)), 1'048'576u) << name;

    auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->fingerprint(), kFingerprint);
    EXPECT_EQ(loaded->entries(), directory.entries());

    // A set written for another fingerprint is refused as a whole, even though its files are
    // undamaged.
    auto foreign = RunLookupDirectory::load_shards(dir.root(), kFingerprint + 1);
    ASSERT_FALSE(foreign.has_value());
    EXPECT_EQ(foreign.error().text(), "run-lookup shard fingerprint does not match active run set");
}

// A directory whose rows wait partly in the overflow and the same rows all
// flat (read back from its shards) cut the same shards, byte for byte: pairs
// of rows sharing a list, a long stretch of one list, rows of a list each.
// And a stretch of more rows than an entry holds is cut into entries that
// load back as the stretch.
TEST(ShardCheckpointTest, FlatAndOverflowingDirectoriesCutTheSameShards) {
    RunLookupDirectory waiting;
    waiting.set_fingerprint(kFingerprint);
    // Halving the row id gives rows 0 and 1 run 0, rows 2 and 3 run 1, and so on: 10,000 pairs
    // with a list each.
    for (uint64_t row = 0; row < 20'000; ++row) waiting.insert_locator(row, locator(row / 2, 1, 1));
    for (uint64_t row = 20'000; row < 60'000; ++row) waiting.insert_locator(row, locator(1, 2, 2));
    for (uint64_t row = 60'000; row < 80'000; ++row) waiting.insert_locator(row, locator(row, 3, 3));
    // These rows lie behind the last one, so their changes wait in the overflow. Max epoch 4 puts
    // the new locator first in each list. Row 5 parts from its pair, 25,000 splits the long
    // stretch in its middle and 59,999 takes its last row.
    for (const uint64_t row : {5u, 100u, 25'000u, 59'999u, 70'001u}) waiting.insert_locator(row, locator(9, 4, 4));
    ScratchDir first;
    ASSERT_TRUE(waiting.checkpoint(first.root(), 0).has_value());
    auto flat = RunLookupDirectory::load_shards(first.root(), kFingerprint);
    ASSERT_TRUE(flat.has_value()) << flat.error().text();
    ASSERT_EQ(flat->entries(), waiting.entries());
    ScratchDir second;
    ASSERT_TRUE(flat->checkpoint(second.root(), 0).has_value());
    ASSERT_EQ(second.names(), first.names());
    // With more than two shards, cuts in the middle of the rows are compared too, not just the
    // first and the last file.
    EXPECT_GT(first.names().size(), 2u);
    for (const std::string& name : first.names()) EXPECT_EQ(second.read(name), first.read(name)) << name;

    constexpr uint64_t kEntryRows = 4'294'967'295;
    RunLookupDirectory wide;
    wide.set_fingerprint(kFingerprint);
    wide.insert_locator(10, locator(1, 1, 1));
    // Rows 11 to kEntryRows + 11 join row 10, so the stretch has kEntryRows + 2 rows, two more
    // than one entry takes. The row after it gets another list and closes the stretch.
    ASSERT_TRUE(wide.append_row_sharing_tail(11, kEntryRows + 1));
    wide.insert_locator(kEntryRows + 12, locator(2, 2, 2));
    ScratchDir cut;
    ASSERT_TRUE(wide.checkpoint(cut.root(), 0).has_value());
    auto loaded = RunLookupDirectory::load_shards(cut.root(), kFingerprint);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    // Single lookups, because entries() would list over four billion rows. A first entry filled
    // from row 10 ends at kEntryRows + 9, so the probes sit on both sides of that cut, at both
    // ends of the stretch and on the absent rows 9 and kEntryRows + 13.
    for (const uint64_t row : {uint64_t{9}, uint64_t{10}, kEntryRows + 9, kEntryRows + 10, kEntryRows + 11,
                               kEntryRows + 12, kEntryRows + 13}) {
        // The two directories return spans over their own storage, so the lists are copied out and
        // compared by content; an absent row stays nullopt.
        const auto listed = [&](const RunLookupDirectory& d) {
            const auto list = d.lookup(row);
            return list ? std::optional(std::vector<RunLocator>(list->begin(), list->end())) : std::nullopt;
        };
        EXPECT_EQ(listed(*loaded), listed(wide)) << "row " << row;
    }
}

// Consecutive rows from 0, so the last row is count - 1: 13,107 rows end at 13,106.
std::vector<std::pair<uint64_t, std::size_t>> one_locator_rows(uint64_t count) {
    std::vector<std::pair<uint64_t, std::size_t>> rows;
    for (uint64_t row = 0; row < count; ++row) rows.emplace_back(row, 1);
    return rows;
}

// A shard is closed when the next entry would take the estimate over the budget; landing exactly
// on it still fits. An entry is not split between shards, so one larger than the budget gets a
// shard of its own, and the entries around it go into others.
TEST(ShardCheckpointTest, ShardBoundariesFollowTheEstimate) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, std::size_t>> rows;  // row id, locator count
        uint64_t budget;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        // A budget under 1 MiB is raised to 1 MiB, which 13,107 one-locator
        // entries fill exactly (16 + 13,107 * 80 = 1,048,576).
        {"raised budget filled exactly", one_locator_rows(13'107), 1000, {open_name(0)}},
        {"raised budget overflowed by one", one_locator_rows(13'108), 1000,
         {closed_name(0, 13'106), open_name(13'107)}},
        {"an entry larger than the budget stands alone",
         {{1, 1}, {2, 16'000}, {3, 1}}, 1000, {closed_name(1, 1), closed_name(2, 2), open_name(3)}},
        {"budget above 1 MiB is used as asked", {{4, 16'000}, {5, 16'000}}, 3'000'000, {open_name(4)}},
        {"the same rows under 1 MiB", {{4, 16'000}, {5, 16'000}}, 0, {closed_name(4, 4), open_name(5)}},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        RunLookupDirectory directory;
        directory.set_fingerprint(kFingerprint);
        for (const auto& [row, count] : c.rows) {
            // The run id follows the row, so neighbouring rows have different lists. With one
            // common list they would be written as a single entry and the counts above would not
            // hold.
            directory.assign_locators(row, std::vector<RunLocator>(count, locator(row, 1, 1)));
        }
        ASSERT_TRUE(directory.checkpoint(dir.root(), c.budget).has_value()) << c.what;
        EXPECT_EQ(dir.names(), c.names) << c.what;
        auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
        ASSERT_TRUE(loaded.has_value()) << c.what << ": " << loaded.error().text();
        EXPECT_EQ(loaded->entries(), directory.entries()) << c.what;
    }
}

// Estimated at 80 bytes a row, 30,000 rows would need about 2.4 MB and several shards. One open
// shard shows that the estimate counts a shared list once.
TEST(ShardCheckpointTest, RowsSharingAListAreOneEntryOfTheShard) {
    ScratchDir dir;
    RunLookupDirectory directory;
    directory.set_fingerprint(kFingerprint);
    // Two commits' rows, more than the one-entry-a-row estimate fits in 1 MiB.
    for (uint64_t row = 1; row <= 20'000; ++row) directory.insert_locator(row, locator(1, 1, 1));
    for (uint64_t row = 20'001; row <= 30'000; ++row) directory.insert_locator(row, locator(2, 2, 2));
    // Gives the last row a second locator and so a list of its own. The spans are then 1 to
    // 20,000, 20,001 to 29,999, and 30,000 with two locators of 35 bytes; the whole file is 181
    // bytes.
    directory.insert_locator(30'000, locator(1, 1, 1));
    ASSERT_TRUE(directory.checkpoint(dir.root(), 0).has_value());
    ASSERT_EQ(dir.names(), (std::vector<std::string>{open_name(1)}));
    // Header, three spans of a few bytes and their lists, checksum.
    EXPECT_EQ(size_of(dir.at(open_name(1))), 16u + (1 + 3 + 4 + 35) + (1 + 2 + 4 + 35) + (1 + 1 + 4 + 70) + 4);
    auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->entries(), directory.entries());
}

// Shards are read on several threads; what a load answers must still be
// what decoding them one after another in name order gives: a row a later
// shard lists again takes the later list, rows before an earlier shard's
// last one included, and the first damaged shard in that order is the one
// named, whichever thread met it first.
TEST(ShardCheckpointTest, ShardsReadTogetherLoadAsReadInNameOrder) {
    ScratchDir dir;
    // Filled in shard order with later lists replacing earlier ones, which is the result the load
    // has to reach.
    LookupEntries expected;
    std::vector<std::string> names;
    constexpr uint64_t kShards = 9;  // more than the threads a load starts
    for (uint64_t shard = 0; shard < kShards; ++shard) {
        // Each shard overlaps the next by two rows; the sixth also repeats
        // rows far before its own first one.
        std::vector<uint64_t> rows;
        // Shard 0 lists rows 0 to 11 and shard 1 starts at 10, so rows 10 and 11 must end up with
        // shard 1's list.
        for (uint64_t row = 10 * shard; row < 10 * shard + 12; ++row) rows.push_back(row);
        // Cutting this shard to rows 50 to 52 leaves 53 to 59 in no shard, which gives the lookups
        // below a gap to find.
        if (shard == 5) rows = {10 * shard, 10 * shard + 1, 10 * shard + 2};
        std::vector<std::vector<RunLocator>> lists;
        std::vector<LookupEntryView> entries;
        for (const uint64_t row : rows) {
            // The run id tells which shard a list came from, so a row taken from the wrong one
            // shows in the comparison.
            lists.push_back({locator(shard + 1, 1, shard + 1)});
            if (row % 4 == 0) lists.back().push_back(locator(100 + row, 1, 1));
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            entries.push_back({rows[i], lists[i]});
            expected[rows[i]] = lists[i];
        }
        // Rows 3 and 17 were already listed by the first two shards and lie outside the 60 to 71
        // of this shard's name; its lists must replace theirs all the same.
        if (shard == 6) {
            for (const uint64_t row : {3u, 17u}) {
                lists.push_back({locator(77, 2, 2)});
                expected[row] = lists.back();
            }
            // Ascending row ids within a shard: the repeats go first.
            entries.insert(entries.begin(), {{3, lists[lists.size() - 2]}, {17, lists.back()}});
        }
        // Only the last shard is open, since a set has to end in a single open one to load.
        const std::string name = shard + 1 == kShards ? open_name(10 * shard) : closed_name(10 * shard, 10 * shard + 11);
        ASSERT_TRUE(write_lookup_shard(dir.root(), name, entries, kFingerprint).has_value()) << name;
        names.push_back(name);
    }
    auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->fingerprint(), kFingerprint);
    EXPECT_EQ(loaded->entries(), expected);
    // Goes past the last row, 91, so that a row beyond the end is looked up as well as those in
    // the gap.
    for (uint64_t row = 0; row < 10 * kShards + 3; ++row) {
        const auto found = loaded->lookup(row);
        const auto listed = expected.find(row);
        if (listed == expected.end()) {
            EXPECT_EQ(found, std::nullopt) << row;
            continue;
        }
        ASSERT_NE(found, std::nullopt) << row;
        EXPECT_EQ(std::vector<RunLocator>(found->begin(), found->end()), listed->second) << row;
    }

    // Damage in the third and the eighth shard: the third is named.
    for (const std::size_t damaged : {2u, 7u}) {
        std::string bytes = dir.read(names[damaged]);
        // The middle of the file lies past the 16-byte header and before the checksum, so the
        // header still reads well and the damage has to be found by the checksum.
        bytes[bytes.size() / 2] ^= 0x5A;
        dir.write(names[damaged], bytes);
    }
    auto refused = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), "run-lookup shard CRC mismatch");
    // The text is the same for both damaged shards, so only the path in the damage record can tell
    // which one was named.
    ASSERT_TRUE(refused.error().damage().has_value());
    EXPECT_TRUE(refused.error().damage()->path.ends_with(names[2])) << refused.error().damage()->path;
}

// A load from a listing its caller read answers as a load that lists the
// directory itself: the listing's order and its other names do not matter,
// and the shards it names (not those on disk) make the set.
TEST(ShardCheckpointTest, LoadFromAListingAnswersAsTheDirectorysOwn) {
    ScratchDir dir;
    LookupEntries expected;
    std::vector<std::string> shards;
    // Ten rows a shard, 0 to 9, 10 to 19 and an open one from 20, with a different run in each.
    for (uint64_t shard = 0; shard < 3; ++shard) {
        const std::vector<RunLocator> list{locator(shard + 1, 1, shard + 1)};
        std::vector<LookupEntryView> entries;
        for (uint64_t row = 10 * shard; row < 10 * shard + 10; ++row) {
            entries.push_back({row, list});
            expected[row] = list;
        }
        shards.push_back(shard == 2 ? open_name(10 * shard) : closed_name(10 * shard, 10 * shard + 9));
        ASSERT_TRUE(write_lookup_shard(dir.root(), shards.back(), entries, kFingerprint).has_value());
    }
    const std::string open = shards.back();
    // Gives the listing a name that is no shard and has to be passed over.
    dir.write("r-1.sr", "run");
    const std::vector<std::string> names = dir.names();

    // Backwards, the open shard comes before the closed ones, so the load has to put the names in
    // order itself.
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    auto listed = RunLookupDirectory::load_shards(dir.root(), reversed, kFingerprint);
    ASSERT_TRUE(listed.has_value()) << listed.error().text();
    EXPECT_EQ(listed->entries(), expected);
    auto own = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
    ASSERT_TRUE(own.has_value()) << own.error().text();
    EXPECT_EQ(own->entries(), listed->entries());

    struct Case {
        const char* what;
        std::vector<std::string> listing;
        IoErrorKind kind;
        // Null where the text is not compared and the kind alone decides.
        const char* text;
    };
    // The last listing ends in an open shard, so it passes as a complete set and fails only when
    // the file it names is read. That shows the load goes by the listing and does not fall back on
    // the shards that are on disk.
    const std::vector<Case> refused = {
        {"no shard", {"r-1.sr"}, IoErrorKind::NotFound, "no run-lookup directory shards present"},
        {"nothing", {}, IoErrorKind::NotFound, "no run-lookup directory shards present"},
        {"no open shard", {shards.front(), "r-1.sr"}, IoErrorKind::InvalidData,
         "run-lookup shard set is incomplete: no single open shard ends it"},
        {"a shard not on disk", {closed_name(0, 1), open}, IoErrorKind::NotFound, nullptr},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        auto loaded = RunLookupDirectory::load_shards(dir.root(), c.listing, kFingerprint);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind(), c.kind) << loaded.error().text();
        if (c.text != nullptr) EXPECT_EQ(loaded.error().text(), c.text);
    }
}

// A directory holding only other files answers NotFound, which a caller can tell apart from the
// InvalidData of an incomplete set and from an empty directory that was written out.
TEST(ShardCheckpointTest, LoadWithoutShardsIsNotFound) {
    ScratchDir dir;
    dir.write("r-1.sr", "run");
    auto loaded = RunLookupDirectory::load_shards(dir.root(), kFingerprint);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind(), IoErrorKind::NotFound);
    EXPECT_EQ(loaded.error().text(), "no run-lookup directory shards present");
}

}  // namespace
}  // namespace rerazuder::core
