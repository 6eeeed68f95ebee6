// Row location must pick the same version as the table's point reads
// whichever way it finds the runs: through a current run-lookup directory,
// by probing every run when the directory is missing or stale. Checked on
// randomized tables, then on small cases for the directory's short cuts,
// ties, deletion markers, expiry and key lookups.

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <numeric>
#include <random>

#include <gtest/gtest.h>

#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/ttl.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

// Builds tables whose versions lie in new runs, a mutable run and the memtable, then compares what
// locate_row_versions finds with newest_visible_version or with a literal answer. A test that uses
// a directory writes its runs first, fills the locators through list_run and then calls publish,
// because publish stamps the directory with the fingerprint of the run set as it stands at that
// moment. A later change to the schema id or the global index epoch makes that stamp outdated. The
// table's row lookup counters show which path answered, so a right answer reached by the wrong
// path still fails.
constexpr uint64_t kHighId = uint64_t{1} << 32;

// Only the microsecond part varies, so two of these timestamps compare by that number alone.
types::HlcTimestamp hlc(uint64_t micros) { return {micros, 0, 0}; }

// The envelope of each row's versions in one run, as a directory built from
// that run would hold it.
void list_run(RunLookupDirectory& directory, RunId run_id, const std::vector<V>& versions) {
    // One run may hold several versions of a row, but the directory gets one locator per row and
    // run, so the versions are folded together by row id first.
    std::map<uint64_t, RunLocator> per_row;
    for (const V& v : versions) {
        auto [it, fresh] = per_row.try_emplace(v.row_id);
        RunLocator& l = it->second;
        // The first version seeds both epoch bounds. Without this the minimum would be taken
        // against the locator's initial value instead of a real epoch.
        if (fresh) {
            l.run_id = run_id;
            l.min_epoch = l.max_epoch = v.epoch;
        }
        l.min_epoch = std::min(l.min_epoch, v.epoch);
        l.max_epoch = std::max(l.max_epoch, v.epoch);
        // The timestamp bounds cover only the versions that carry one, and stay empty when none
        // does. Versions at epochs 3 and 5 where only the second has timestamp 50 give epochs 3 to
        // 5, timestamps 50 to 50, and the unstamped mark.
        if (v.ts) {
            l.min_hlc = l.min_hlc ? std::min(*l.min_hlc, *v.ts) : *v.ts;
            l.max_hlc = l.max_hlc ? std::max(*l.max_hlc, *v.ts) : *v.ts;
        } else {
            l.unstamped = true;
        }
    }
    for (const auto& [row_id, locator] : per_row) {
        // A fatal assertion leaves only this helper, not the test that called it; the failure is
        // still recorded, but the directory then lacks the remaining rows.
        ASSERT_FALSE(check_version_envelope(locator).has_value());
        directory.insert_locator(row_id, locator);
    }
}

// Publishes `directory` as current for the table's run set.
void publish(TableEngine& table, RunLookupDirectory directory) {
    // The fingerprint is computed from the table here, so the runs must already be in place. A run
    // added after this call would leave the directory stale.
    table.mutable_files(table_internal).run_lookup = {std::make_shared<const RunLookupDirectory>(std::move(directory)),
                        table_run_set_fingerprint(table), true};
}

// What the point reads say the row is: its newest visible version unless
// that is a deletion marker or expired.
std::optional<RowVersion> expected_version(const TableEngine& table, uint64_t row_id, const SnapshotStamp& at,
                                           int64_t now) {
    auto newest = newest_visible_version(table, row_id, at);
    EXPECT_TRUE(newest) << describe(newest.error());
    // A failed read is reported as a test failure above and then treated as an absent row, which
    // keeps the dereferences below valid.
    if (!newest || !*newest) return std::nullopt;
    // Only the newest visible version is examined. If it is a marker or expired the row is absent,
    // even when an older live version exists.
    if ((*newest)->row.deleted || is_expired(table.counters().ttl, (*newest)->row, now)) return std::nullopt;
    return **newest;
}

// Versions spread over four stores. Each (row, epoch) pair is used once, so
// no two stores tie; half the versions carry a timestamp in epoch order;
// some rows sit above 2^32.
std::vector<std::vector<V>> random_stores(std::mt19937_64& rng) {
    std::vector<std::vector<V>> stores(4);
    std::vector<uint64_t> ids;
    for (uint64_t id = 0; id < 24; ++id) ids.push_back(id);
    for (uint64_t id = 0; id < 4; ++id) ids.push_back(kHighId + id);
    for (uint64_t id : ids) {
        // Shuffling 1 to 20 and taking a prefix gives distinct epochs within a row. A repeated
        // epoch would make the winner depend on which store is preferred, which the table of ties
        // below covers separately.
        std::vector<uint64_t> epochs(20);
        std::iota(epochs.begin(), epochs.end(), 1);
        std::shuffle(epochs.begin(), epochs.end(), rng);
        // Zero to five versions, so some rows may have none at all and must be reported absent.
        const uint64_t count = rng() % 6;
        for (uint64_t i = 0; i < count; ++i) {
            V v{id, epochs[i], std::nullopt};
            // About one version in five keeps no value, which makes it a deletion marker.
            if (rng() % 5 != 0) v.value = static_cast<int64_t>(rng() % 1000);
            // Ten times the epoch keeps timestamp order equal to epoch order: epoch 9 gets 90 and
            // epoch 10 gets 100. Stamped and unstamped versions of a row can therefore be mixed
            // without the two orders contradicting each other.
            if (rng() % 2 == 0) v.ts = hlc(epochs[i] * 10);
            // The store is drawn separately for each version, so a newer version may sit in a run
            // while an older one is in the memtable.
            stores[rng() % 4].push_back(v);
        }
    }
    return stores;
}

struct DirectoryMode {
    const char* name;
    bool publish_directory;
    bool stale;  // the run set changed after publication
};

TEST(RowLocationTest, RandomizedTablesAgreeWithPointReadsOnEveryRunPath) {
    const DirectoryMode modes[] = {
        {"no directory", false, false},
        {"current directory", true, false},
        {"stale directory", true, true},
    };
    for (const DirectoryMode& mode : modes) {
        for (uint64_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(::testing::Message() << mode.name << " seed " << seed);
            // Seeding by number makes the tables the same in all three modes, so the modes differ
            // only in how the runs are found.
            std::mt19937_64 rng(seed);
            const auto stores = random_stores(rng);
            TableFixture f;
            f.in_new_run(stores[0], 1);
            f.in_new_run(stores[1], 2);
            f.in_mutable_run(stores[2]);
            f.in_memtable(stores[3]);
            if (mode.publish_directory) {
                RunLookupDirectory directory;
                list_run(directory, f.table.mutable_files(table_internal).run_refs[0].run_id, stores[0]);
                list_run(directory, f.table.mutable_files(table_internal).run_refs[1].run_id, stores[1]);
                publish(f.table, std::move(directory));
            }
            // The global index epoch is part of the fingerprint, so this makes the published
            // directory stale without touching any row or run.
            if (mode.stale) f.table.mutable_files(table_internal).global_index_epoch += 1;
            const RowLookupCounters& counters = *f.table.mutable_services(table_internal).row_lookup_counters;
            uint64_t lookups = 0;
            for (uint64_t epoch : {0, 3, 9, 14, 25}) {
                // Each epoch is read with and without a timestamp. The 5 added puts the timestamp
                // between two versions: epoch 9 gives 95, which admits the version stamped 90 and
                // not the one stamped 100.
                for (const SnapshotStamp at : {SnapshotStamp{{}, epoch}, SnapshotStamp{hlc(epoch * 10 + 5), epoch}}) {
                    for (uint64_t id : {0, 5, 11, 17, 23, 30}) {
                        // Row 30 was never written, so its low id tests a miss. The second id
                        // differs from a small one only above bit 32, so dropping the upper half
                        // of an id would mix up two rows.
                        for (uint64_t row_id : {id, kHighId + id % 4}) {
                            SCOPED_TRACE(::testing::Message() << "row " << row_id << " epoch " << epoch
                                                            << " ts " << at.has_ts());
                            EXPECT_EQ(locate_row_versions(f.table, row_id, at, 0),
                                      expected_version(f.table, row_id, at, 0));
                            ++lookups;
                        }
                    }
                }
            }
            // Each lookup must be counted on exactly one path: 5 epochs, 2 stamps, 6 ids and 2
            // rows per id make 120 lookups per table.
            if (mode.publish_directory && !mode.stale) {
                EXPECT_EQ(counters.directory_lookups(), lookups);
                EXPECT_EQ(counters.directory_fallbacks(), 0u);
            } else {
                EXPECT_EQ(counters.directory_lookups(), 0u);
                EXPECT_EQ(counters.directory_fallbacks(), lookups);
            }
        }
    }
}

// Row 7: run 0 holds epoch 3, run 1 epoch 5, the memtable epoch 9.
struct ListedRuns : TableFixture {
    ListedRuns() {
        const std::vector<V> run0{{7, 3, 30}}, run1{{7, 5, 50}};
        // The order of these two calls fixes the positions in run_refs that the locators below
        // rely on: run0 at index 0 and run1 at index 1.
        in_new_run(run0, 1);
        in_new_run(run1, 2);
        in_memtable({{7, 9, 90}});
        RunLookupDirectory directory;
        list_run(directory, table.mutable_files(table_internal).run_refs[0].run_id, run0);
        list_run(directory, table.mutable_files(table_internal).run_refs[1].run_id, run1);
        publish(table, std::move(directory));
    }
    std::optional<int64_t> value_at(uint64_t epoch) {
        auto found = locate_row_versions(table, 7, SnapshotStamp{{}, epoch}, 0);
        // An absent row and a row without a value both come back as nullopt.
        return found ? value_of(found->row) : std::nullopt;
    }
    const RowLookupCounters& counters() const { return *table.services().row_lookup_counters; }
};

TEST(RowLocationTest, DirectoryReadsOnlyRunsThatCanHoldANewerVisibleVersion) {
    struct Case {
        uint64_t epoch;
        std::optional<int64_t> value;
        uint64_t runs_read, outranked;
    };
    // Outranked counts a run whose visible versions cannot beat the best one found so far; a run
    // with nothing visible is not counted. At epoch 6 the memtable's epoch 9 is hidden, run 1
    // yields epoch 5, and run 0 ends at 3, so it is outranked. At epoch 4 run 1 starts at 5 and
    // drops out uncounted, and run 0 is read.
    const Case cases[] = {
        {20, 90, 0, 2},  // the memtable's version outranks both runs
        {6, 50, 1, 1},   // run 1 is read first, run 0 cannot beat it
        {4, 30, 1, 0},   // run 1 holds only later versions
        {2, std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch);
        // A new table per case starts the counters at zero, so the expected numbers belong to a
        // single lookup.
        ListedRuns f;
        EXPECT_EQ(f.value_at(c.epoch), c.value);
        EXPECT_EQ(f.counters().directory_runs_read(), c.runs_read);
        EXPECT_EQ(f.counters().runs_read(), c.runs_read);
        EXPECT_EQ(f.counters().locations_outranked(), c.outranked);
        EXPECT_EQ(f.counters().directory_lookups(), 1u);
    }
}

// Where timestamps and epochs disagree, a listed run whose epochs cannot
// beat the best version is still read when its timestamps can.
TEST(RowLocationTest, DirectoryHonoursTimestampsOverEpochs) {
    TableFixture f;
    // The run's version loses by epoch, 3 against 5, but wins by timestamp, 50 against 20.
    // Skipping the run because its highest epoch is 3 would wrongly return 50 instead of 30.
    const std::vector<V> run{{7, 3, 30, hlc(50)}};
    f.in_new_run(run);
    f.in_memtable({{7, 5, 50, hlc(20)}});
    RunLookupDirectory directory;
    list_run(directory, f.table.mutable_files(table_internal).run_refs[0].run_id, run);
    publish(f.table, std::move(directory));
    const SnapshotStamp at{hlc(100), 9};
    auto found = locate_row_versions(f.table, 7, at, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(value_of(found->row), 30);
    EXPECT_EQ(found, expected_version(f.table, 7, at, 0));
    EXPECT_EQ(f.table.mutable_services(table_internal).row_lookup_counters->directory_runs_read(), 1u);
}

TEST(RowLocationTest, CurrentDirectoryWithoutTheRowMeansNoRunHoldsIt) {
    ListedRuns f;
    RunLookupDirectory empty;
    // The replacement directory has a matching fingerprint but lists no rows, although both runs
    // hold row 7. This shows that a current directory is taken at its word.
    publish(f.table, std::move(empty));
    EXPECT_EQ(f.value_at(6), std::nullopt);  // the runs are not read at all
    EXPECT_EQ(f.counters().directory_misses(), 1u);
    EXPECT_EQ(f.counters().runs_read(), 0u);
    // Once the run set changes the runs are probed again.
    f.table.mutable_identity(table_internal).schema.schema_id += 1;
    // The new schema id no longer matches the stamp, so both runs are probed and the one at epoch
    // 5 wins. The memtable's epoch 9 stays out of sight at epoch 6.
    EXPECT_EQ(f.value_at(6), 50);
    EXPECT_EQ(f.counters().directory_fallbacks(), 1u);
    EXPECT_EQ(f.counters().runs_read(), 2u);
}

TEST(RowLocationTest, ProbeSkipsRunsWhoseRowIdRangeExcludesTheRow) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {4, 1, 40}}, 1);
    // The first run spans ids 1 to 4 and the second spans 2^32 to 2^32 + 9. The wanted row is the
    // upper end of the second range, which must count as inside it.
    f.in_new_run({{kHighId, 2, 20}, {kHighId + 9, 2, 29}}, 2);
    auto found = locate_row_versions(f.table, kHighId + 9, SnapshotStamp{{}, 5}, 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->row_id(), kHighId + 9);
    EXPECT_EQ(value_of(found->row), 29);
    EXPECT_EQ(f.table.mutable_services(table_internal).row_lookup_counters->runs_skipped_by_range(), 1u);
    EXPECT_EQ(f.table.mutable_services(table_internal).row_lookup_counters->runs_read(), 1u);
}

TEST(RowLocationTest, RunThatCannotBeOpenedIsPassedOver) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 20}}, 1);
    f.in_new_run({{1, 2, 11}}, 2);
    // Dropping the opened runs forces the next lookup to open the file again. Otherwise a run that
    // is already open could still answer after its file is removed.
    f.table.mutable_services(table_internal).opened_runs->retain_only({});
    std::filesystem::remove(run_file_at(f.table, f.table.mutable_files(table_internal).run_refs[0].run_id));
    auto newer = locate_row_versions(f.table, 1, SnapshotStamp{{}, 5}, 0);
    ASSERT_TRUE(newer);
    EXPECT_EQ(value_of(newer->row), 11);
    // Row 2 was only in the lost run, so the lookup reports it as absent and does not return an
    // error.
    EXPECT_FALSE(locate_row_versions(f.table, 2, SnapshotStamp{{}, 5}, 0));
}

TEST(RowLocationTest, TiesDeletionMarkersAndTimestamps) {
    struct Case {
        const char* name;
        std::vector<V> run, mutable_run, memtable;
        SnapshotStamp at;
        std::optional<int64_t> value;
    };
    // The stores rank memtable, mutable run, run when epochs tie. With timestamps on both
    // versions, epoch 2 at time 20 beats epoch 8 at time 10. A read stamp without a timestamp
    // hides epoch 12 at epoch 9, even though that version's timestamp of 5 is the lower one.
    const Case cases[] = {
        {"memtable wins a tie", {{1, 4, 1}}, {{1, 4, 2}}, {{1, 4, 3}}, {{}, 9}, 3},
        {"mutable run wins a tie with the run", {{1, 4, 1}}, {{1, 4, 2}}, {}, {{}, 9}, 2},
        {"newest marker hides an older live version", {{1, 4, 1}}, {{1, 6, std::nullopt}}, {}, {{}, 9}, std::nullopt},
        {"marker not yet visible", {{1, 4, 1}}, {{1, 6, std::nullopt}}, {}, {{}, 5}, 1},
        {"timestamps decide when both carry one",
         {{1, 8, 1, hlc(10)}}, {}, {{1, 2, 2, hlc(20)}}, {hlc(30), 9}, 2},
        {"a stamp without timestamp sees by epochs",
         {{1, 8, 1, hlc(10)}}, {}, {{1, 12, 2, hlc(5)}}, {{}, 9}, 1},
        {"a later timestamp is invisible", {{1, 1, 1, hlc(10)}}, {}, {{1, 2, 2, hlc(20)}}, {hlc(15), 9}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableFixture f;
        if (!c.run.empty()) f.in_new_run(c.run);
        f.in_mutable_run(c.mutable_run);
        f.in_memtable(c.memtable);
        auto found = locate_row_versions(f.table, 1, c.at, 0);
        EXPECT_EQ(found ? value_of(found->row) : std::nullopt, c.value);
    }
}

TEST(RowLocationTest, ExpiredRowsAreAbsentFromTheirDeadlineOn) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t stamp, duration, now;
        bool present;
    };
    // A stamp of 100 with duration 50 gives the deadline 150: the row is present at 149 and gone
    // at 150. A stamp of kMax - 10 would overflow when 50 is added, so the deadline becomes kMax
    // and the row lasts through kMax - 1.
    const Case cases[] = {
        {100, 50, 149, true},
        {100, 50, 150, false},
        {kMax - 10, 50, kMax - 1, true},  // the deadline saturates at 2^63 - 1
        {kMax - 10, 50, kMax, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        TableFixture f;
        // The row's value doubles as its time stamp, since the policy set below names column 2,
        // the value column.
        f.in_memtable({{1, 1, c.stamp}});
        f.table.mutable_counters(table_internal).ttl = TtlPolicy{2, static_cast<uint64_t>(c.duration)};
        EXPECT_EQ(locate_row_versions(f.table, 1, SnapshotStamp{{}, 1}, c.now).has_value(), c.present);
    }
}

TEST(RowLocationTest, KeyLookupAnswersFromTheRowsLatestVersion) {
    TableFixture f(true);
    apply_write_set(f.table, {AppliedRow{version_of({1, 1, 10}).row, std::nullopt},
                              AppliedRow{version_of({kHighId + 2, 1, 20}).row, std::nullopt}},
                    true);
    const KeyBytes one = *primary_key_of(f.table.schema(), version_of({1, 1, 10}).row);
    const KeyBytes high = *primary_key_of(f.table.schema(), version_of({kHighId + 2, 1, 20}).row);
    // Row 99 is never written, so its key is well formed but unknown to the table.
    const KeyBytes unknown = *primary_key_of(f.table.schema(), version_of({99, 1, 0}).row);

    auto live = lookup_table_row(f.table, high, 0);
    EXPECT_TRUE(live.live);
    EXPECT_EQ(live.row_id, kHighId + 2);
    auto missing = lookup_table_row(f.table, unknown, 0);
    EXPECT_FALSE(missing.live);
    // A missing row id tells an unknown key apart from a deleted row, for which the id is still
    // returned below.
    EXPECT_EQ(missing.row_id, std::nullopt);

    // The key index keeps the entry of a deleted row: the marker decides.
    ASSERT_TRUE(apply_deletion(f.table, 1, 2, std::nullopt));
    auto deleted = lookup_table_row(f.table, one, 0);
    EXPECT_FALSE(deleted.live);
    EXPECT_EQ(deleted.row_id, 1u);

    // A row that took another key no longer holds the old one.
    Row rekeyed = version_of({kHighId + 2, 3, 21}).row;
    // Column 1 holds the key. The row keeps its id and gets a newer epoch, so a lookup by the old
    // key may still reach the row but must compare the key with the latest version.
    rekeyed.columns[1] = Value::int64(500);
    apply_write_set(f.table, {AppliedRow{rekeyed, std::nullopt}}, true);
    EXPECT_FALSE(lookup_table_row(f.table, high, 0).live);
}

TEST(RowLocationTest, FingerprintCoversRunsTheirOrderSchemaAndGlobalIndex) {
    // The second id has bits set above the low 64, which lets the other_namespace list differ from
    // this one in those bits alone. A fingerprint that used only the low halves would miss the
    // difference.
    const std::vector<RunId> runs{RunId{1}, RunId{2} | (RunId{7} << 64)};
    const std::vector<RunId> reordered{runs[1], runs[0]};
    const std::vector<RunId> other_namespace{RunId{1}, RunId{2}};
    const uint64_t base = run_set_fingerprint(runs, 3, 4);
    EXPECT_EQ(run_set_fingerprint(runs, 3, 4), base);
    EXPECT_NE(run_set_fingerprint(reordered, 3, 4), base);
    EXPECT_NE(run_set_fingerprint(other_namespace, 3, 4), base);
    EXPECT_NE(run_set_fingerprint(runs, 4, 4), base);
    EXPECT_NE(run_set_fingerprint(runs, 3, 5), base);
    // Dropping the last run must also change the result, so a list and its prefix are told apart.
    EXPECT_NE(run_set_fingerprint(std::span(runs).first(1), 3, 4), base);
}

}  // namespace
}  // namespace rerazuder::core::testing
