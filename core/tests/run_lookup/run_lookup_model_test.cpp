// The directory against a map of lists: random inserts, replaced lists and
// lookups, in order and out of it (so that the overflow fills, shadows the
// flat part and is merged), then a checkpoint that loads back as the map and
// whose one shard is the map's own encoding; and directories built from
// runs' envelopes against the map of their rows inserted one by one.

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/run_lookup/run_lookup_directory.h"
#include "core/src/run_lookup/shard_codec.h"
#include "core/src/run_lookup/shard_files.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/run_lookup/lookup_fixtures.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

constexpr uint64_t kFingerprint = 0xF1A7;

// The directory as a map of lists, each kept in order the plain way.
struct Model {
    LookupEntries rows;

    void insert(uint64_t row_id, const RunLocator& locator) {
        std::vector<RunLocator>& list = rows[row_id];
        auto at = std::find_if(list.begin(), list.end(),
                               [&](const RunLocator& existing) { return locator_outranks(locator, existing); });
        list.insert(at, locator);
    }
};

// Valid envelopes from a small space, so that rows get equal locators and
// ties on epochs and timestamps.
RunLocator random_locator(std::mt19937_64& rng) {
    auto pick = [&](uint64_t n) { return rng() % n; };
    const uint64_t min_epoch = pick(4);
    std::optional<types::HlcTimestamp> min_hlc;
    std::optional<types::HlcTimestamp> max_hlc;
    bool unstamped = true;
    if (pick(3) != 0) {
        const uint64_t low = pick(5);
        min_hlc = testing::hlc(low, static_cast<uint32_t>(pick(2)));
        max_hlc = testing::hlc(low + pick(3), 1);
        unstamped = pick(2) == 0;
    }
    return testing::locator(pick(6), min_epoch, min_epoch + pick(3), min_hlc, max_hlc, unstamped);
}

void expect_same_lookup(const RunLookupDirectory& directory, const Model& model, uint64_t row_id,
                        const std::string& what) {
    const auto found = directory.lookup(row_id);
    const auto expected = model.rows.find(row_id);
    if (expected == model.rows.end()) {
        EXPECT_EQ(found, std::nullopt) << what << " row " << row_id;
        return;
    }
    ASSERT_NE(found, std::nullopt) << what << " row " << row_id;
    EXPECT_EQ(std::vector<RunLocator>(found->begin(), found->end()), expected->second) << what << " row " << row_id;
}

// Mostly rows at or past the end, as builds and loads add them; some far
// back, which go through the overflow.
uint64_t next_row(std::mt19937_64& rng, uint64_t& frontier) {
    if (rng() % 3 == 0) return rng() % (frontier + 1);
    frontier += rng() % 3;
    return frontier;
}

TEST(RunLookupModelTest, RandomChangesAndLookupsMatchAMapAndSurviveACheckpoint) {
    for (const uint64_t seed : {1u, 2u, 3u}) {
        const std::string what = "seed " + std::to_string(seed);
        std::mt19937_64 rng(seed);
        RunLookupDirectory directory;
        Model model;
        uint64_t frontier = 0;
        // Lists given again as they were, so that rows share them as the
        // rows of one commit do in a load.
        std::vector<RunLocator> given;
        for (int op = 0; op < 40'000; ++op) {
            const uint64_t row_id = next_row(rng, frontier);
            switch (rng() % 12) {
                case 10:
                case 11:
                    directory.assign_locators(row_id, given);
                    model.rows[row_id] = given;
                    break;
                case 0: {
                    std::vector<RunLocator> list(rng() % 4);
                    for (RunLocator& l : list) l = random_locator(rng);
                    directory.assign_locators(row_id, list);
                    model.rows[row_id] = list;
                    given = list;
                    break;
                }
                case 1:
                case 2:
                case 3: expect_same_lookup(directory, model, row_id, what); break;
                default: {
                    const RunLocator l = random_locator(rng);
                    directory.insert_locator(row_id, l);
                    model.insert(row_id, l);
                }
            }
            if (op % 10'000 == 0) {
                ASSERT_EQ(directory.entries(), model.rows) << what << " op " << op;
            }
        }
        // A few changes far back, so that the checkpoint sees an overflow.
        for (int i = 0; i < 20; ++i) {
            const uint64_t row_id = rng() % frontier;
            const RunLocator l = random_locator(rng);
            directory.insert_locator(row_id, l);
            model.insert(row_id, l);
        }
        ASSERT_EQ(directory.entries(), model.rows) << what;
        for (uint64_t row_id = 0; row_id <= frontier + 1; ++row_id) expect_same_lookup(directory, model, row_id, what);

        directory.set_fingerprint(kFingerprint);
        // Several shards: the rows cross shard boundaries on the way back.
        ScratchDir cut;
        ASSERT_TRUE(directory.checkpoint(cut.root(), 0).has_value()) << what;
        auto loaded = RunLookupDirectory::load_shards(cut.root(), kFingerprint);
        ASSERT_TRUE(loaded.has_value()) << what << ": " << loaded.error().text();
        EXPECT_EQ(loaded->entries(), model.rows) << what;
        for (uint64_t row_id = 0; row_id <= frontier + 1; ++row_id) expect_same_lookup(*loaded, model, row_id, what);

        // One shard: byte for byte the map's encoding.
        ScratchDir whole;
        ASSERT_TRUE(directory.checkpoint(whole.root(), kRunLookupShardBudget).has_value()) << what;
        std::vector<LookupEntryView> views;
        for (const auto& [row_id, list] : model.rows) views.push_back({row_id, list});
        auto expected = encode_lookup_shard(views, kFingerprint);
        ASSERT_TRUE(expected.has_value()) << what;
        const std::string open_shard = shard_path(whole.path(), model.rows.begin()->first);
        ASSERT_EQ(whole.names().size(), 1u) << what;
        const std::string bytes = whole.read(whole.names()[0]);
        EXPECT_EQ(whole.at(whole.names()[0]), open_shard) << what;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), *expected) << what;
    }
}

// Runs whose rows come in stretches sharing an envelope, past every row,
// over rows of earlier runs and far back, with gaps: a directory built from
// them, and one grown from the first runs a run at a time, list each row as
// the map of every run's rows inserted one by one in run and row order, and
// checkpoint as its encoding.
TEST(RunLookupModelTest, DirectoriesOfRunsMatchTheirRowsInsertedOneByOne) {
    for (const uint64_t seed : {4u, 5u, 6u}) {
        const std::string what = "seed " + std::to_string(seed);
        std::mt19937_64 rng(seed);
        std::vector<platform::uint128> run_ids;
        std::map<platform::uint128, std::map<uint64_t, VersionEnvelope>> rows_of;
        uint64_t frontier = 0;
        for (platform::uint128 run = 1; run <= 8; ++run) {
            std::map<uint64_t, VersionEnvelope>& rows = rows_of[run];
            for (int stretch = 0; stretch < 40; ++stretch) {
                uint64_t row = frontier;
                switch (rng() % 4) {
                    case 0: row = rng() % (frontier + 1); break;
                    case 1: row = frontier + rng() % 5; break;
                    default: break;
                }
                const VersionEnvelope envelope = random_locator(rng);
                const uint64_t longest = rng() % 8 == 0 ? 600 : 20;
                const uint64_t count = 1 + rng() % longest;
                for (uint64_t i = 0; i < count; ++i) rows.emplace(row + i, envelope);
                frontier = std::max(frontier, row + count);
            }
            run_ids.push_back(run);
        }
        Model model;
        for (const platform::uint128 run : run_ids) {
            for (const auto& [row_id, envelope] : rows_of[run]) {
                RunLocator l;
                static_cast<VersionEnvelope&>(l) = envelope;
                l.run_id = run;
                model.insert(row_id, l);
            }
        }
        const auto envelopes_of = [&](platform::uint128 run) -> Result<RowVersionEnvelopes> {
            RowVersionEnvelopes envelopes;
            for (const auto& [row_id, envelope] : rows_of[run]) envelopes.emplace_hint(envelopes.end(), row_id, envelope);
            return envelopes;
        };
        auto built = RunLookupDirectory::build_from_runs(run_ids, envelopes_of);
        ASSERT_TRUE(built.has_value()) << what << ": " << built.error().text();
        ASSERT_EQ(built->entries(), model.rows) << what;
        const std::vector<platform::uint128> first_runs(run_ids.begin(), run_ids.begin() + 3);
        auto grown = RunLookupDirectory::build_from_runs(first_runs, envelopes_of);
        ASSERT_TRUE(grown.has_value()) << what;
        for (std::size_t i = first_runs.size(); i < run_ids.size(); ++i) {
            auto envelopes = envelopes_of(run_ids[i]);
            ASSERT_TRUE(grown->add_run(run_ids[i], *envelopes).has_value()) << what << " run " << i;
        }
        ASSERT_EQ(grown->entries(), model.rows) << what;
        for (uint64_t row_id = 0; row_id <= frontier + 1; ++row_id) {
            expect_same_lookup(*built, model, row_id, what);
            expect_same_lookup(*grown, model, row_id, what);
        }

        std::vector<LookupEntryView> views;
        for (const auto& [row_id, list] : model.rows) views.push_back({row_id, list});
        auto expected = encode_lookup_shard(views, kFingerprint);
        ASSERT_TRUE(expected.has_value()) << what;
        for (RunLookupDirectory* directory : {&*built, &*grown}) {
            directory->set_fingerprint(kFingerprint);
            ScratchDir whole;
            ASSERT_TRUE(directory->checkpoint(whole.root(), kRunLookupShardBudget).has_value()) << what;
            ASSERT_EQ(whole.names().size(), 1u) << what;
            const std::string bytes = whole.read(whole.names()[0]);
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), *expected) << what;
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
