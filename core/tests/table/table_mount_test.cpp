// Mounting a table directory: what the engine takes from the manifest and
// the schema file, what makes the mount rebuild, recount or fail, and what
// it leaves out without failing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/run_format.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_mount.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_creation.h"
#include "core/src/table/table_storage_handles.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/table_storage_support.h"
#include "core/tests/manifest/manifest_files.h"

namespace rerazuder::core::testing {
namespace {

// Builds a table directory through one engine, mounts the same directory as a second engine and
// compares the two. The fixture's table is the writing side: tests change its counters or files,
// write the manifest, then call mount. The context, with its visibility and maintenance count, is
// shared by the mounts of one test, so their effects add up. The tests cover the state taken from
// the manifest and schema, index rebuilds, recounts, missing entries and the run lookup directory.
Schema auto_increment_schema() {
    Schema schema = two_int_schema(true);
    schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
    return schema;
}

// The parameter goes to the directory fixture: false sets up a plain table, true a keyed one.
class TableMountTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { create(two_int_schema(true)); }

    // Wipes the directory first, so a test can call this again to start over. The fixture f is
    // kept, and table is replaced by the new engine.
    void create(const Schema& schema) {
        std::filesystem::remove_all(f.path());
        std::filesystem::create_directories(f.path());
        auto made = create_table_storage(schema, TableDirFixture::kTableId, f.context());
        ASSERT_TRUE(made) << describe(made.error());
        table = std::move(*made);
    }

    // Two runs of two rows each at epochs 1 and 2, and the manifest at epoch 4.
    void with_runs() {
        for (uint64_t run = 0; run < 2; ++run) {
            Memtable staging;
            for (uint64_t i = 0; i < 2; ++i) {
                // Run 0 gets rows 0 and 1 with values 0 and 10 at epoch 1; run 1 gets rows 2 and 3
                // with values 20 and 30 at epoch 2.
                const uint64_t row_id = run * 2 + i;
                memtable_put(staging, version_of({row_id, run + 1, static_cast<int64_t>(row_id * 10)}));
            }
            mutable_run_insert_sorted(table.mutable_memory(table_internal).mutable_run, memtable_drain(staging));
            auto flushed = flush_mutable_run(table, run + 1);
            ASSERT_TRUE(flushed) << describe(flushed.error());
        }
        // The rows were placed in memory directly, without a commit, so the counters are set by
        // hand before the manifest records them: ids 0 to 3 are taken, which leaves 4 as the next
        // id and 4 as the row count.
        table.mutable_memory(table_internal).next_row_id = 4;
        table.mutable_counters(table_internal).row_count = 4;
        write_manifest(4);
    }

    void write_manifest(uint64_t epoch) {
        auto written = write_table_manifest(table, epoch);
        ASSERT_TRUE(written) << describe(written.error());
    }

    Result<TableEngine> mount() { return load_table_dir(f.context()); }

    Manifest manifest_on_disk() {
        auto manifest = testing::load_manifest_at(f.path(), f.metadata_key_view());
        EXPECT_TRUE(manifest) << describe(manifest.error());
        // On a failed load the caller gets an empty manifest to compare, and the failure itself is
        // recorded by the expectation above.
        return manifest ? *manifest : Manifest{};
    }

    // Declared before table, so it is built first and destroyed after the engine that works in its
    // directory.
    TableDirFixture f{GetParam()};
    TableEngine table;
};

TEST_P(TableMountTest, TakesRunsAndCountersFromTheManifest) {
    with_runs();
    auto mounted = mount();
    ASSERT_TRUE(mounted) << describe(mounted.error());
    EXPECT_EQ(mounted->mutable_files(table_internal).run_refs, table.mutable_files(table_internal).run_refs);
    EXPECT_EQ(mounted->mutable_memory(table_internal).next_row_id, 4u);
    EXPECT_EQ(mounted->mutable_counters(table_internal).row_count, 4u);
    EXPECT_EQ(mounted->mutable_files(table_internal).next_run_id, table.mutable_files(table_internal).next_run_id);
    EXPECT_FALSE(mounted->mutable_changes(table_internal).has_deletes);
    EXPECT_EQ(mounted->schema(), table.schema());
    // The database's epochs are raised to the manifest's, never lowered.
    EXPECT_EQ(f.visibility->visible_epoch(), 4u);
    EXPECT_EQ(f.visibility->reserved_epoch(), 4u);
    // Every run is open, and the table's indexes were rebuilt from them.
    for (const RunRef& ref : table.mutable_files(table_internal).run_refs) {
        EXPECT_NE(mounted->mutable_services(table_internal).opened_runs->find(ref.run_id, run_schema_of(mounted->schema())), nullptr);
    }
    EXPECT_EQ(f.maintenance->rebuilds, 1);
    EXPECT_TRUE(mounted->mutable_changes(table_internal).indexes_ready);

    // Starts above the manifest's epoch 4, so the mount has nothing to raise and 9 must remain.
    f.visibility = std::make_shared<CommitVisibility>(9);
    ASSERT_TRUE(mount());
    EXPECT_EQ(f.visibility->visible_epoch(), 9u);
}

TEST_P(TableMountTest, RunsAreRebuiltIntoIndexesWhateverTheStoredGlobalIndexSays) {
    with_runs();
    struct Case {
        const char* name;
        bool index_dir;
        uint64_t global_index_epoch;
    };
    // The stored file holds text that is no index, and the mount still succeeds, whether the
    // manifest records no global index or one at its own epoch 4.
    const Case cases[] = {{"no _idx", false, 0}, {"epoch 0", true, 0}, {"epoch 4", true, 4}};
    int rebuilds = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the directory left by the case before, so that each case decides for itself
        // whether there is one.
        std::filesystem::remove_all(f.path() + "/_idx");
        if (c.index_dir) f.scratch.write("tables/7/_idx/global.idx", "not read yet");
        table.mutable_files(table_internal).global_index_epoch = c.global_index_epoch;
        write_manifest(4);
        auto mounted = mount();
        ASSERT_TRUE(mounted) << describe(mounted.error());
        EXPECT_EQ(mounted->mutable_files(table_internal).storage->index_dir != nullptr, c.index_dir);
        EXPECT_EQ(mounted->mutable_files(table_internal).global_index_epoch, c.global_index_epoch);
        // The maintenance double is shared by all three mounts and its count is never reset, so
        // the expected value grows by one per case.
        EXPECT_EQ(f.maintenance->rebuilds, ++rebuilds);
    }
}

TEST_P(TableMountTest, WithoutAnIndexMaintenanceATableWithRunsRebuildsItsOwnIndexes) {
    with_runs();
    // Without the double no call can be counted; the ready flag and the filled primary-key index
    // show that the rebuild took place.
    f.services->indexes = nullptr;
    auto mounted = mount();
    ASSERT_TRUE(mounted) << describe(mounted.error());
    EXPECT_TRUE(mounted->changes().indexes_ready);
    EXPECT_FALSE(mounted->keys().primary_key_index.live_keys().empty());
    // A table without runs has nothing to rebuild.
    create(two_int_schema(true));
    EXPECT_TRUE(mount());
}

TEST_P(TableMountTest, SchemaAheadOfTheManifestRecountsAndRewritesIt) {
    with_runs();
    // A deliberately wrong count: the runs hold 4 rows, so 99 survives only where the mount does
    // not recount.
    table.mutable_counters(table_internal).row_count = 99;
    write_manifest(4);
    struct Case {
        const char* name;
        uint64_t schema_id;
        uint64_t row_count;
    };
    // Equal ids leave the manifest as it is; a newer schema corrects it.
    const Case cases[] = {{"equal", table.schema().schema_id, 99}, {"ahead", table.schema().schema_id + 1, 4}};
    // The order matters. The equal case must run while the manifest still says 99, because the
    // mount in the ahead case writes 4 over it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Schema schema = table.schema();
        schema.schema_id = c.schema_id;
        auto dir = open_durable_root(f.path());
        ASSERT_TRUE(dir);
        ASSERT_TRUE(publish_schema_json_in(*dir, schema));
        auto mounted = mount();
        ASSERT_TRUE(mounted) << describe(mounted.error());
        EXPECT_EQ(mounted->counters().row_count, c.row_count);
        // Read back from disk to show that the correction was written and not just made in memory.
        // The epoch and the run list must come through unchanged.
        const Manifest manifest = manifest_on_disk();
        EXPECT_EQ(manifest.schema_id, c.schema_id);
        EXPECT_EQ(manifest.row_count, c.row_count);
        EXPECT_EQ(manifest.current_epoch, 4u);
        EXPECT_EQ(manifest.runs, table.files().run_refs);
    }
}

TEST_P(TableMountTest, AutoIncrementStateFollowsSchemaAndManifest) {
    struct Case {
        const char* name;
        bool column;
        uint64_t stored_next;
        AutoIncState state;
        int64_t next;
    };
    // A stored 0 means that no value has been seeded yet, while 1 is already a seeded state whose
    // next value is 1. Without an auto-increment column the state is Absent.
    const Case cases[] = {{"unseeded", true, 0, AutoIncState::Unseeded, 0},
                          {"first value", true, 1, AutoIncState::Seeded, 1},
                          {"seeded", true, 41, AutoIncState::Seeded, 41},
                          {"no column", false, 0, AutoIncState::Absent, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        create(c.column ? auto_increment_schema() : two_int_schema(true));
        if (c.column) {
            // The state is set on the writing engine by hand, so the manifest carries stored_next
            // without any insert.
            table.mutable_keys(table_internal).auto_increment.state = c.stored_next == 0 ? AutoIncState::Unseeded : AutoIncState::Seeded;
            table.mutable_keys(table_internal).auto_increment.next = static_cast<int64_t>(c.stored_next);
            write_manifest(0);
        }
        auto mounted = mount();
        ASSERT_TRUE(mounted) << describe(mounted.error());
        EXPECT_EQ(mounted->keys().auto_increment.state, c.state);
        EXPECT_EQ(mounted->keys().auto_increment.next, c.next);
    }
}

TEST_P(TableMountTest, WriteSeenFlagIsSetWhenTheCountDiffersFromTheRuns) {
    with_runs();
    // The runs hold 4 rows. A manifest count of 4 agrees and leaves the flag off; 3 differs and
    // turns it on.
    for (const uint64_t row_count : {4u, 3u}) {
        SCOPED_TRACE(row_count);
        table.mutable_counters(table_internal).row_count = row_count;
        write_manifest(4);
        auto mounted = mount();
        ASSERT_TRUE(mounted) << describe(mounted.error());
        EXPECT_EQ(mounted->changes().has_deletes, row_count != 4u);
    }
}

TEST_P(TableMountTest, MissingRequiredEntryFailsWithIo) {
    for (const char* entry : {"_mf", "schema.json", "_runs"}) {
        SCOPED_TRACE(entry);
        // Restores the entry that the previous round deleted, so just one is missing at a time.
        create(two_int_schema(true));
        std::filesystem::remove_all(f.path() + "/" + entry);
        auto mounted = mount();
        ASSERT_FALSE(mounted);
        EXPECT_EQ(mounted.error().kind(), ErrorKind::Io);
    }
}

TEST_P(TableMountTest, RunThatCannotBeOpenedIsLeftOut) {
    with_runs();
    const RunId missing = table.files().run_refs.front().run_id;
    // The file goes but the manifest still names the run, so the mount meets a reference it cannot
    // open. The other run must still be available.
    std::filesystem::remove(run_file_at(table, missing));
    auto mounted = mount();
    ASSERT_TRUE(mounted) << describe(mounted.error());
    const RunSchema schema = run_schema_of(mounted->schema());
    EXPECT_EQ(mounted->services().opened_runs->find(missing, schema), nullptr);
    EXPECT_NE(mounted->services().opened_runs->find(table.files().run_refs.back().run_id, schema), nullptr);
}

TEST_P(TableMountTest, RunLookupDirectoryIsAttachedOnlyForTheCurrentRunSet) {
    with_runs();
    auto mounted = mount();
    ASSERT_TRUE(mounted) << describe(mounted.error());
    EXPECT_FALSE(mounted->files().run_lookup.valid);
    // No lookup has been published yet, so the mount goes on without one and counts a single
    // fallback.
    EXPECT_EQ(mounted->services().row_lookup_counters->directory_fallbacks(), 1u);

    // Published by the writing engine for the same two runs, so the next mount finds a directory
    // that fits its run set.
    ASSERT_TRUE(publish_run_lookup(table));
    mounted = mount();
    ASSERT_TRUE(mounted) << describe(mounted.error());
    EXPECT_TRUE(mounted->files().run_lookup.valid);
    ASSERT_NE(mounted->files().run_lookup.directory, nullptr);
    // Row 0 was written into the first run by with_runs, so the attached directory must have an
    // entry for it.
    EXPECT_NE(mounted->files().run_lookup.directory->lookup(0), std::nullopt);
    EXPECT_EQ(mounted->files().run_lookup.fingerprint, table.files().run_lookup.fingerprint);
}

// Bool() supplies false and true, so each parameterized test above runs once per kind of table,
// and the suffix tells the two runs apart in the output.
INSTANTIATE_TEST_SUITE_P(PlainAndKeyed, TableMountTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Keyed" : "Plain"; });

}  // namespace
}  // namespace rerazuder::core::testing
