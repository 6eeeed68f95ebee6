// Index DDL on a live table: requests refused before any job exists, the
// schema-sequence checks, drop, publication with its fault points and what
// a reopen finds after each, publication under steady writes, and a column
// added through the DDL frame across a reopen.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/src/columnar/page_codec.h"
#include "core/src/ddl/table_column_addition.h"
#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/index_ddl/build_row_read.h"
#include "core/src/index_ddl/table_index_build_steps.h"
#include "core/src/index_ddl/index_publication.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/table/global_index_publication.h"
#include "core/src/table/table_runs.h"
#include "core/tests/index_ddl/index_ddl_fixture.h"
#include "fault/include/testing.h"

namespace rerazuder::core::index_ddl_test {
namespace {

using pipeline_test::insert;

// Compares names alone; the kind and column of the index are not looked at.
bool has_index(const Schema& schema, const std::string& name) {
    return std::any_of(schema.indexes.begin(), schema.indexes.end(),
                       [&](const IndexDef& index) { return index.name == name; });
}

class IndexRequestTest : public IndexDdlFixture {
protected:
    void SetUp() override {
        IndexDdlFixture::SetUp();
        // An index the table already has, built and published.
        IndexBuildWork work = create_work(bitmap_on_v("existing"));
        IndexBuildState state;
        // The steps are called directly, without a job. The same work and state go to both calls,
        // because publication installs what the build step left in them.
        ASSERT_TRUE(build_index_step(*database_, work, state, running_job()));
        auto published = publish_built_index(*database_, work, state, running_job());
        ASSERT_TRUE(published.has_value()) << published.error().message();
    }
};

TEST_F(IndexRequestTest, EachRefusedRequestCreatesNoJob) {
    IndexDef product_on_int{"pq", 2, IndexKind::Ann, std::nullopt, {}};
    // The options ask for product quantization while column 2 holds plain integers, so the refusal
    // has to come from the column's type.
    product_on_int.options.ann = AnnOptions{};
    product_on_int.options.ann->quantization = AnnQuantization::product(4, 8);
    struct Case {
        const char* name;
        std::string table;
        std::optional<std::string> old_name;  // a replace
        IndexDef definition;
        const char* message;
    };
    // Each row is wrong in one respect. The replace row, for instance, names a real table and a
    // free new name, so the missing old index is what refuses it.
    const Case cases[] = {
        {"empty table name", "", std::nullopt, bitmap_on_v("a"),
         "invalid argument: index DDL requires a non-empty table name"},
        {"no such table", "nope", std::nullopt, bitmap_on_v("a"), "not found: table nope not found"},
        {"replace of a missing index", "t", "gone", bitmap_on_v("a"), "not found: index gone does not exist on t"},
        {"name taken", "t", std::nullopt, bitmap_on_v("existing"), "index existing already exists on t"},
        {"product quantization on a non-embedding column", "t", std::nullopt, product_on_int,
         "job phase failed: ANN index pq references a non-embedding column"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh double for each case, so the zero counts below belong to this request and not to
        // an earlier one.
        CountingJobs jobs;
        auto started = c.old_name ? start_replace_index(*database_, jobs, c.table, *c.old_name, c.definition)
                                  : start_create_index(*database_, jobs, c.table, c.definition);
        ASSERT_FALSE(started.has_value());
        // The message is looked for as a part of the whole text, so words added around it do not
        // fail the case.
        EXPECT_NE(started.error().message().find(c.message), std::string::npos) << started.error().message();
        EXPECT_EQ(jobs.created, 0u);
        EXPECT_EQ(jobs.spawned, 0u);
    }
}

TEST_F(IndexRequestTest, AnAcceptedReplaceRecordsItsSpecUnderTheNewName) {
    CountingJobs jobs;
    // Read before the request, since it serves twice: as the sequence the spec must expect, and as
    // the one the catalog must still have afterwards.
    const std::uint64_t sequence = catalog_schema().schema_id;
    auto started = start_replace_index(*database_, jobs, "t", "existing", bitmap_on_v("renamed"));
    ASSERT_TRUE(started.has_value()) << started.error().message();
    EXPECT_EQ(jobs.created, 1u);
    EXPECT_EQ(jobs.spawned, 1u);
    // The job is filed under the new name; the name being replaced travels only inside the encoded
    // spec.
    EXPECT_EQ(jobs.last->target, (JobTarget{"t", "renamed"}));
    // Decoding the recorded bytes checks the encoding as well as the request, because these bytes
    // are all the job has of the definition.
    auto spec = decode_index_build_spec(*jobs.last->definition);
    ASSERT_TRUE(spec.has_value()) << spec.error().message();
    EXPECT_EQ(spec->expected_schema_sequence, sequence);
    EXPECT_EQ(spec->kind.expected_old_name, "existing");
    // Nothing changes until publication.
    EXPECT_EQ(catalog_schema().schema_id, sequence);
}

TEST_F(IndexRequestTest, AReplacePublishesTheNewDefinitionInTheOldOnesPlace) {
    IndexBuildSpec spec = create_spec(bitmap_on_v("renamed"));
    // create_spec filled in the version, table and current schema id. Only the kind is swapped
    // here, so the create definition passed above is discarded.
    spec.kind = IndexBuildKind{IndexBuildKind::Kind::Replace, "existing", bitmap_on_v("renamed")};
    TableIndexBuildSteps steps(*database_, spec);
    IndexBuildState state;
    const RunningJob job = running_job();
    ASSERT_TRUE(steps.record_pending(state, job));
    // One build step is enough to publish from: this run leaves out the pinned snapshot, the
    // second step and the validation that the longer publication test goes through.
    ASSERT_TRUE(steps.build_step(state, job));
    auto published = steps.publish(state, job);
    ASSERT_TRUE(published) << published.error().message();
    EXPECT_FALSE(has_index(catalog_schema(), "existing"));
    EXPECT_TRUE(has_index(catalog_schema(), "renamed"));
    // Taking one index out and putting another in is a single schema change: a spec made at
    // sequence s ends at s + 1, not s + 2.
    EXPECT_EQ(catalog_schema().schema_id, spec.expected_schema_sequence + 1);
    EXPECT_EQ(engine()->schema(), catalog_schema());
    // rows maps a key to a pair of row id and v. Key 2 holds v 20, so the postings of 20 must be
    // that one row id, which shows the new index was filled and not merely named.
    EXPECT_EQ(postings(20), (std::set<uint64_t>{rows(table_id_).at(2).first}));
}

TEST_F(IndexDdlFixture, ACreateStartedThroughTheRegistryRunsOnItsThreadAndPublishes) {
    auto jobs = database_index_build_jobs(*database_);
    auto started = start_create_index(*database_, *jobs, "t", bitmap_on_v());
    ASSERT_TRUE(started.has_value()) << started.error().message();
    // The build runs on another thread, so the test has to wait here before it looks at the
    // catalog.
    auto finished = core().services().jobs->wait_for_job(*started);
    ASSERT_TRUE(finished.has_value()) << finished.error().message();
    // A job that failed can still be waited for successfully, so its state is checked apart from
    // the wait, and its own error is printed if it has one.
    EXPECT_EQ(finished->state, JobState::Succeeded) << finished->error.value_or("");
    EXPECT_TRUE(has_index(catalog_schema(), "v_bitmap"));
    EXPECT_EQ(postings(10), (std::set<uint64_t>{rows(table_id_).at(1).first}));
}

TEST_F(IndexDdlFixture, ASchemaChangeBetweenRequestAndBuildFailsTheChecksWithAndWithoutNumbers) {
    IndexBuildWork state = create_work(bitmap_on_v());
    const std::uint64_t expected = state.expected_schema_sequence;
    // Passing once before the schema changes shows that the failures below come from the added
    // column and not from the work itself.
    ASSERT_TRUE(check_schema_before_build(*database_, state, cancel_.get()));
    // The new column has nothing to do with the index on v. Any rise of the schema sequence counts
    // as a conflict, not just a change to the indexed column.
    auto added = add_table_column(*database_, "t", "w", TypeId(TypeKind::Int64), ColumnFlags{ColumnFlags::kNullable},
                                  std::nullopt);
    ASSERT_TRUE(added.has_value()) << added.error().message();

    auto before = check_schema_before_build(*database_, state, cancel_.get());
    ASSERT_FALSE(before.has_value());
    EXPECT_EQ(before.error().message(), "schema sequence changed before index build started on t");
    auto during = check_schema_during_build(*database_, state, cancel_.get());
    ASSERT_FALSE(during.has_value());
    // Unlike the check before the build, this one names both sequences: a spec made at s reports
    // expected s and found s + 1, as one column was added.
    EXPECT_EQ(during.error().message(),
              fmt::format("schema sequence conflict during index build on t: expected {}, found {}",
                          expected, expected + 1));
    cancel_->store(true);
    // The schema conflict is still there, yet the error is Cancelled: a set cancel flag takes
    // precedence over the sequence comparison.
    EXPECT_EQ(check_schema_before_build(*database_, state, cancel_.get()).error().kind(), ErrorKind::Cancelled);
}

// ---- Drop ----

class IndexDropTest : public IndexDdlFixture {
protected:
    void SetUp() override {
        IndexDdlFixture::SetUp();
        IndexBuildWork work = create_work(bitmap_on_v());
        IndexBuildState state;
        ASSERT_TRUE(build_index_step(*database_, work, state, running_job()));
        ASSERT_TRUE(publish_built_index(*database_, work, state, running_job()).has_value());
    }
};

TEST_F(IndexDropTest, AMissingIndexChangesNothing) {
    // The catalog version shows whether anything was published at all; a refused drop must leave
    // it as it was.
    const std::uint64_t version = catalog_version();
    auto dropped = drop_index(*database_, "t", "nope");
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error().message(), "not found: index nope does not exist on t");
    EXPECT_EQ(catalog_version(), version);
    // With an unknown table the error is about the table, even though the index name given does
    // exist on t.
    EXPECT_EQ(drop_index(*database_, "u", "v_bitmap").error().message(), "not found: table u not found");
}

TEST_F(IndexDropTest, ADropRaisesTheSchemaSequenceRemovesTheStateAndFailsAPendingBuild) {
    const std::uint64_t sequence = catalog_schema().schema_id;
    // The spec takes its sequence now, before the drop. It concerns a different index, but the
    // drop moves the schema from s to s + 1 and so makes this build stale.
    IndexBuildWork pending = create_work(bitmap_on_v("other"));
    auto dropped = drop_index(*database_, "t", "v_bitmap");
    ASSERT_TRUE(dropped.has_value()) << dropped.error().message();
    EXPECT_EQ(catalog_schema().schema_id, sequence + 1);
    EXPECT_EQ(engine()->schema().schema_id, sequence + 1);
    // Losing the name from the schema is not enough: the bitmap held in memory for column 2 must
    // go as well, and the table must no longer point at a global index file.
    EXPECT_FALSE(bitmap_indexes(engine()->memory().indexes).contains(2));
    EXPECT_EQ(engine()->files().global_index_epoch, 0u);
    auto check = check_schema_before_build(*database_, pending, cancel_.get());
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error().message(), "schema sequence changed before index build started on t");

    // Both the catalog and the engine are read again after the reopen, so an index left behind in
    // either one would show.
    reopen();
    EXPECT_FALSE(has_index(catalog_schema(), "v_bitmap"));
    EXPECT_FALSE(has_index(engine()->schema(), "v_bitmap"));
}

TEST_F(IndexDropTest, FaultPointsAroundTheDrop) {
    fault::testing::InjectionScope injection;
    const std::uint64_t version = catalog_version();
    fault::testing::arm("index.publish.before", fault::FailAction{}, 1);
    ASSERT_FALSE(drop_index(*database_, "t", "v_bitmap").has_value());
    // A fault ahead of the publication leaves no trace: same catalog version, and the index is
    // still listed. That is also what lets the second drop below find it.
    EXPECT_EQ(catalog_version(), version);
    EXPECT_TRUE(has_index(catalog_schema(), "v_bitmap"));

    // The first fault was armed for one hit and has been used up, so the second drop gets past
    // that point and reaches this one.
    fault::testing::arm("index.publish.after", fault::FailAction{}, 1);
    auto dropped = drop_index(*database_, "t", "v_bitmap");
    ASSERT_FALSE(dropped.has_value());
    // The call fails although the index is gone from the catalog. DurableCommit is how the caller
    // learns that the change stands and that repeating the drop is not the answer; the database is
    // not poisoned and stays usable.
    EXPECT_EQ(dropped.error().kind(), ErrorKind::DurableCommit) << dropped.error().message();
    EXPECT_FALSE(has_index(catalog_schema(), "v_bitmap"));
    EXPECT_FALSE(core().poison()->is_set());
}

// ---- Publication ----

TEST_F(IndexDdlFixture, APublishedIndexAnswersTheRowsAndSurvivesAReopenOverAnOldIndexFile) {
    {
        // A global index file written before the index existed.
        TableLockGuard guard = lock_table(*core().mounted_tables().find(table_id_));
        ASSERT_TRUE(publish_table_global_index(table_engine_make_mut(guard)));
        // Makes sure there is an epoch to lose. Without it, the later check for zero would also
        // pass on a table that had no global index file to begin with.
        ASSERT_NE(guard.table().files().global_index_epoch, 0u);
    }
    TableIndexBuildSteps steps(*database_, create_spec(bitmap_on_v()));
    IndexBuildState state;
    const RunningJob job = running_job();
    ASSERT_TRUE(steps.record_pending(state, job));
    ASSERT_TRUE(steps.pin_snapshot(state, job));
    ASSERT_TRUE(steps.build_step(state, job));
    // The second step is the catch-up over writes that landed since the first. None did here, so
    // indexed_rows stays at the two rows from setup.
    ASSERT_TRUE(steps.build_step(state, job));
    ASSERT_TRUE(steps.validate(state, job));
    ASSERT_TRUE(steps.publish(state, job));
    steps.release(state);
    EXPECT_TRUE(state.published);
    EXPECT_EQ(state.indexed_rows, 2u);
    EXPECT_EQ(postings(10), (std::set<uint64_t>{rows(table_id_).at(1).first}));
    // Publication lets go of the file written at the start. That file has no entries for the new
    // index, so a reopen that relied on it would come up without them.
    EXPECT_EQ(engine()->files().global_index_epoch, 0u);
    // Publishing again spends no epoch.
    const std::uint64_t version = core().data_version();
    // published is still true in the state here, so this call covers the simple repeat; the next
    // one covers a state that has forgotten.
    ASSERT_TRUE(steps.publish(state, job));
    EXPECT_EQ(core().data_version(), version);
    state.published = false;  // a lost reply: the catalog shows it published
    ASSERT_TRUE(steps.publish(state, job));
    EXPECT_TRUE(state.published);
    EXPECT_EQ(core().data_version(), version);

    reopen();
    EXPECT_TRUE(has_index(engine()->schema(), "v_bitmap"));
    EXPECT_EQ(postings(20), (std::set<uint64_t>{rows(table_id_).at(2).first}));
}

TEST_F(IndexDdlFixture, APublicationNobodyElseReadsInstallsTheIndexWithoutCopyingTheTable) {
    const TableHandle handle = *core().mounted_tables().find(table_id_);
    // engine() is not called until the counter has been compared. A shared pointer held across
    // create_index would make the test itself a reader, and the change would then have to work on
    // a copy of the table.
    const std::uint64_t copies = handle.stats->get(TableLockCounter::CopySlowPaths);
    ASSERT_TRUE(create_index(*database_, "t", bitmap_on_v()).has_value());
    EXPECT_EQ(handle.stats->get(TableLockCounter::CopySlowPaths), copies);
    EXPECT_TRUE(has_index(engine()->schema(), "v_bitmap"));
    EXPECT_EQ(postings(20), (std::set<uint64_t>{rows(table_id_).at(2).first}));
}

// One fault point and what must hold after it. The durable flag also says whether the index is
// there after the reopen, so the two sides of a restart are tied to one expectation.
struct FaultCase {
    const char* name;
    const char* point;
    bool durable;   // DurableCommit, not a plain failure
    // Separate from durable: a fault after the whole publication is durable and yet leaves the
    // database unpoisoned.
    bool poisons;
    bool in_catalog_before_reopen;
};

class IndexPublicationFaultTest : public IndexDdlFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(IndexPublicationFaultTest, AFaultLeavesOneOutcomeAndTheReopenAgrees) {
    const FaultCase& c = GetParam();
    IndexBuildWork work = create_work(bitmap_on_v());
    IndexBuildState state;
    // The build finishes before the fault is armed, so the fault can only strike during
    // publication.
    ASSERT_TRUE(build_index_step(*database_, work, state, running_job()));
    const std::uint64_t version = catalog_version();
    const std::uint64_t visible = core().data_version();
    fault::testing::InjectionScope injection;
    fault::testing::arm(c.point, fault::FailAction{}, 1);

    auto published = publish_built_index(*database_, work, state, running_job());
    ASSERT_FALSE(published.has_value());
    EXPECT_EQ(published.error().kind() == ErrorKind::DurableCommit, c.durable) << published.error().message();
    if (c.durable) {
        // The error carries the epoch the publication took. If data_version was 7 before the call,
        // it must be 8.
        EXPECT_EQ(published.error().epoch(), visible + 1);
    }
    EXPECT_EQ(core().poison()->is_set(), c.poisons);
    EXPECT_EQ(has_index(catalog_schema(), "v_bitmap"), c.in_catalog_before_reopen);
    // A plain failure promises that nothing happened, so both the catalog version and the data
    // version must be where they were.
    if (!c.durable) {
        EXPECT_EQ(catalog_version(), version);
        EXPECT_EQ(core().data_version(), visible);
    }
    // Disarmed here so that the reopen and the last commit run without injected faults.
    fault::testing::reset();

    reopen();
    // The reopen must agree with the error the caller was given: DurableCommit means the index is
    // there, any other failure means it is not. The catalog and the engine are held to the same
    // answer.
    EXPECT_EQ(has_index(catalog_schema(), "v_bitmap"), c.durable);
    EXPECT_EQ(has_index(engine()->schema(), "v_bitmap"), c.durable);
    if (c.durable) {
        EXPECT_EQ(postings(10), (std::set<uint64_t>{rows(table_id_).at(1).first}));
    }
    // The database takes changes again.
    commit_or_fail({insert(table_id_, 3, 30)});
}

// The flags stand in the order durable, poisons, in_catalog_before_reopen. Only the first point
// gives a plain failure; from the catalog save onwards the index stays. The first field becomes
// the test's suffix, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Points, IndexPublicationFaultTest,
    ::testing::Values(FaultCase{"before", "index.publish.before", false, false, false},
                      FaultCase{"catalog_save", "catalog.publish.after", true, true, true},
                      FaultCase{"epoch_before", "commit.publish.before", true, true, true},
                      FaultCase{"epoch_after", "commit.publish.after", true, true, true},
                      FaultCase{"after", "index.publish.after", true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IndexDdlFixture, ALostHiddenIndexIsDurableAndPoisonsAndTheReopenRebuildsIt) {
    IndexBuildWork work = create_work(bitmap_on_v());
    IndexBuildState state;
    ASSERT_TRUE(build_index_step(*database_, work, state, running_job()));
    // The artifact goes missing inside the durable sequence: a build whose
    // slot empties between its catch-up and the installation.
    fault::testing::InjectionScope injection;
    // The callback holds work by reference, which is why work is declared before the injection
    // scope. It empties the slot and returns, so the commit carries on and finds nothing to
    // install. Emptying the slot before the call would come ahead of the catch-up and test
    // something else.
    fault::testing::arm("commit.sync.before",
                        fault::CallbackAction{std::make_shared<const std::function<void(std::string_view)>>(
                            [&](std::string_view) { work.hidden_index.reset(); })},
                        1);
    auto published = publish_built_index(*database_, work, state, running_job());
    ASSERT_FALSE(published.has_value());
    // The catalog already names the index when the loss is noticed, so the failure cannot be
    // reported as if nothing had happened.
    EXPECT_EQ(published.error().kind(), ErrorKind::DurableCommit);
    EXPECT_NE(published.error().message().find("index build lost its hidden artifact"), std::string::npos);
    EXPECT_TRUE(core().poison()->is_set());
    reopen();
    EXPECT_TRUE(has_index(catalog_schema(), "v_bitmap"));
    // The built artifact is gone, so these postings can only have come from the table's own rows.
    EXPECT_EQ(postings(20), (std::set<uint64_t>{rows(table_id_).at(2).first}));
}

TEST_F(IndexDdlFixture, WritersCommittingThroughoutABuildEndInAnIndexOfExactlyTheCommittedRows) {
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    // A commit prepared while the index was published meets the catalog
    // change as a conflict, and is made again, as a client would.
    auto committed_with_retry = [&](std::vector<StagedWrite> writes) {
        for (;;) {
            // The list is passed without a move because a conflict needs it again for the next
            // attempt. Any other error goes back to the caller, which fails the test.
            auto committed = commit(writes);
            if (committed || committed.error().kind() != ErrorKind::Conflict) return committed;
        }
    };
    std::thread writer([&] {
        // Runs until the build is over and at least 40 passes are done: if stop is set at pass 12,
        // the writer goes on to 40. Keys start at 100, clear of the setup keys 1 and 2, and v
        // cycles through 0 to 4, the values checked at the end.
        for (int k = 100; !stop.load() || written.load() < 40; ++k) {
            auto committed = committed_with_retry({insert(table_id_, k, k % 5)});
            ASSERT_TRUE(committed.has_value()) << committed.error().message();
            // Some rows go: the index must follow.
            if (k % 7 == 0) {
                // Removal needs the row id, which only a read gives. This thread is the only one
                // adding or removing rows, so the row is still there when the removal commits,
                // however often it is retried.
                const auto visible = rows(table_id_);
                // Removes the row of the pass before: at k = 105 the row with key 104 goes. The
                // first multiple of 7 from 100 up is 105, so key k - 1 has been inserted by then.
                auto removed = committed_with_retry({pipeline_test::remove(table_id_, visible.at(k - 1).first)});
                ASSERT_TRUE(removed.has_value()) << removed.error().message();
            }
            written.fetch_add(1);
        }
    });
    while (written.load() < 5) std::this_thread::yield();
    // The spec is made once the writer has done five passes, so the build starts on a table
    // already in motion. Row writes do not move the schema sequence, so the spec stays valid.
    TableIndexBuildSteps steps(*database_, create_spec(bitmap_on_v()));
    IndexBuildState state;
    const RunningJob job = running_job();
    ASSERT_TRUE(steps.record_pending(state, job));
    ASSERT_TRUE(steps.pin_snapshot(state, job));
    ASSERT_TRUE(steps.build_step(state, job));
    ASSERT_TRUE(steps.build_step(state, job));
    ASSERT_TRUE(steps.validate(state, job));
    auto published = steps.publish(state, job);
    stop.store(true);
    // The rows and the postings are compared after the writer has ended, so both describe the same
    // final table.
    writer.join();
    ASSERT_TRUE(published) << published.error().message();

    // What the index answers is what readers get: its postings for rows
    // visible now. A row deleted since an epoch the build still holds may
    // keep its bitmap posting (readers at that epoch find it); no posting
    // names a row that was never committed.
    const pipeline_test::VisibleRows visible = rows(table_id_);
    std::set<uint64_t> visible_ids;
    uint64_t largest = 0;
    std::map<int64_t, std::set<uint64_t>> expected;
    for (const auto& [key, row] : visible) {
        expected[row.second].insert(row.first);
        visible_ids.insert(row.first);
    }
    for (int64_t value = 0; value < 5; ++value) {
        std::set<uint64_t> answered;
        for (uint64_t id : postings(value)) {
            // Taken over all postings, before the filter for visible rows, so that an id belonging
            // to no row at all is not quietly passed over.
            largest = std::max(largest, id);
            if (visible_ids.contains(id)) answered.insert(id);
        }
        EXPECT_EQ(answered, expected[value]) << "value " << value;
    }
    // Row ids are handed out below next_row_id, so a posting at or above it would name a row that
    // does not exist yet.
    EXPECT_LT(largest, engine()->memory().next_row_id);
    steps.release(state);
}

TEST_F(IndexDdlFixture, TheCatchUpReadsTheTableAgainOnlyWhenAWriteLandedSinceTheBuild) {
    for (const bool write_between : {false, true}) {
        SCOPED_TRACE(write_between ? "a write between" : "no write between");
        IndexBuildWork work = create_work(bitmap_on_v());
        IndexBuildState state;
        ASSERT_TRUE(build_index_step(*database_, work, state, running_job()));
        const std::uint64_t built_rows = state.indexed_rows;
        const auto* first_built = &bitmap_indexes(work.hidden_index->indexes).at(2);
        // No other row has v 3, so its postings tell the two passes apart: none without the write,
        // one with it. indexed_rows goes from 2 to 3 in the same way.
        if (write_between) ASSERT_TRUE(commit({insert(table_id_, 900, 3)}).has_value());
        ASSERT_TRUE(build_index_step(*database_, work, state, running_job()));
        // The index built is the one kept unless the table moved.
        EXPECT_EQ(&bitmap_indexes(work.hidden_index->indexes).at(2) == first_built, !write_between);
        EXPECT_EQ(state.indexed_rows, built_rows + (write_between ? 1 : 0));
        ASSERT_TRUE(publish_built_index(*database_, work, state, running_job()).has_value());
        EXPECT_EQ(postings(3).size(), write_between ? 1u : 0u);
        // The second pass creates an index of the same name, which would be refused while this one
        // exists. Its spec then picks up the sequence the drop left behind.
        ASSERT_TRUE(drop_index(*database_, "t", "v_bitmap").has_value());
    }
}

TEST_F(IndexDdlFixture, ABuildReservesForTheIndexedAndTestedCellsOfEachRowAlone) {
    // k, v, a wide blob and a nullable flag the partial index tests.
    Schema schema = testing::two_int_schema(true);
    ColumnDef blob;
    blob.id = 3;
    blob.name = "blob";
    blob.ty = TypeId(TypeKind::Bytes);
    blob.flags.bits = ColumnFlags::kNullable;
    // Copied from blob to keep the nullable bit; id, name and type are then replaced.
    ColumnDef flag = blob;
    flag.id = 4;
    flag.name = "flag";
    flag.ty = TypeId(TypeKind::Int64);
    schema.columns.push_back(blob);
    schema.columns.push_back(flag);
    const std::uint64_t wide = create("wide", std::move(schema));
    constexpr int kRows = 40;
    constexpr std::size_t kBlob = 4096;
    std::vector<StagedWrite> writes;
    for (int k = 0; k < kRows; ++k) {
        std::vector<Cell> cells{pipeline_test::cell(1, k), pipeline_test::cell(2, k % 2),
                                Cell{3, Value::bytes(std::vector<uint8_t>(kBlob, 7))}};
        // Every third row has no flag: the partial index leaves it out.
        if (k % 3 != 0) cells.push_back(pipeline_test::cell(4, 1));
        writes.push_back(StagedWrite{wide, staged_op::Insert{std::move(cells)}});
    }
    ASSERT_TRUE(commit(std::move(writes)).has_value());
    std::uint64_t sequence = 0;
    // Looked up by table id here because the fixture's own schema helper only knows table t.
    for (const CatalogEntry& entry : core().catalog().snapshot().tables) {
        if (entry.table_id == wide) sequence = entry.schema.schema_id;
    }
    IndexBuildWork work(IndexBuildSpec{kIndexBuildSpecVersion, "wide", sequence,
                                       IndexBuildKind{IndexBuildKind::Kind::Create, {},
                                                      IndexDef{"v_flagged", 2, IndexKind::Bitmap,
                                                               "flag is not null", {}}}});
    IndexBuildState state;
    ASSERT_TRUE(build_index_step(*database_, work, state, running_job()));
    // Counts the rows read, including those the predicate leaves out: all 40, although fewer are
    // filed in the bitmap.
    ASSERT_EQ(state.indexed_rows, static_cast<std::uint64_t>(kRows));
    // Far below a single copy of the blobs.
    ASSERT_TRUE(work.memory_reservation.has_value());
    // The blobs come to 40 * 4096 = 163840 bytes and the limit is a quarter of that, 40960. The
    // blob column is neither indexed nor tested by the predicate, so its cells must not be
    // reserved for.
    EXPECT_LT(work.memory_reservation->bytes(), kRows * kBlob / 4);
    const auto& bitmap = bitmap_indexes(work.hidden_index->indexes).at(2);
    // v is k % 2, so the values 0 and 1 cover the table. Keys 0, 3, ... 39 have no flag, which is
    // (40 + 2) / 3 = 14 rows, and 26 must be filed.
    EXPECT_EQ(bitmap.get(value_key_bytes(Value::int64(0))).to_vector().size() +
                  bitmap.get(value_key_bytes(Value::int64(1))).to_vector().size(),
              static_cast<std::size_t>(kRows - (kRows + 2) / 3));
}

// The rows a build reads lie in two runs (the older written before the
// table had column w), the memtable, and a deletion of a run's row: each
// index built holds exactly what the table's whole rows say, row for row.
TEST_F(IndexDdlFixture, ABuildOverRunsAndMemoryFilesWhatTheWholeRowsHold) {
    auto checkpoint = [&] {
        {
            TableLockGuard guard = lock_table(*core().mounted_tables().find(table_id_));
            // With the threshold at 1 the checkpoint moves the rows in memory out to a run,
            // however few there are.
            table_engine_make_mut(guard).set_flush_threshold(1);
        }
        auto checkpointed = checkpoint_table(*database_, "t");
        ASSERT_TRUE(checkpointed.has_value()) << checkpointed.error().message();
    };
    std::vector<StagedWrite> first;
    for (int k = 10; k < 400; ++k) first.push_back(insert(table_id_, k, k % 7));
    ASSERT_TRUE(commit(std::move(first)).has_value());
    checkpoint();
    // The first run has to exist before w is added, or there would be no run lacking the column.
    ASSERT_FALSE(engine()->files().run_refs.empty());
    auto added = add_table_column(*database_, "t", "w", TypeId(TypeKind::Int64), ColumnFlags{ColumnFlags::kNullable},
                                  std::nullopt);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    auto with_w = [&](int k, std::optional<int64_t> w) {
        std::vector<Cell> cells{pipeline_test::cell(1, k), pipeline_test::cell(2, k % 5)};
        // A missing w is written as an explicit null cell, unlike the rows of the first run, which
        // were stored before the column existed.
        cells.push_back(Cell{3, w ? Value::int64(*w) : Value::null()});
        return StagedWrite{table_id_, staged_op::Insert{std::move(cells)}};
    };
    std::vector<StagedWrite> second;
    // Mixes nulls with values: 400 gets a null, 401 gets 2 and 402 gets 0.
    for (int k = 400; k < 700; ++k) second.push_back(with_w(k, k % 4 == 0 ? std::nullopt : std::optional<int64_t>(k % 3)));
    ASSERT_TRUE(commit(std::move(second)).has_value());
    checkpoint();
    // In memory: new rows, and deletions of a row of each run.
    const auto before = rows(table_id_);
    ASSERT_TRUE(commit({with_w(900, 2), with_w(901, std::nullopt), pipeline_test::remove(table_id_, before.at(11).first),
                        pipeline_test::remove(table_id_, before.at(401).first)})
                    .has_value());

    // Row ids by key bytes, from the whole rows a reader sees.
    auto expected_postings = [&](std::uint16_t column) {
        std::map<std::vector<uint8_t>, std::set<uint64_t>> out;
        for (const Row& row : visible_rows_in(*database_, table_id_)) {
            // Only an absent cell is skipped. A cell that is present and null is filed under its
            // own key bytes, and the bitmap must do the same.
            if (auto cell = row.columns.find(column); cell != row.columns.end()) {
                out[value_key_bytes(cell->second)].insert(row.row_id.value);
            }
        }
        return out;
    };
    // Column 2 is in both runs, column 3 only in the newer one. The builds are not published, so
    // the second starts from the same schema as the first.
    for (const std::uint16_t column : {std::uint16_t{2}, std::uint16_t{3}}) {
        SCOPED_TRACE(fmt::format("bitmap on column {}", column));
        IndexBuildWork work = create_work(IndexDef{fmt::format("c{}_bitmap", column), column, IndexKind::Bitmap,
                                                   std::nullopt, {}});
        IndexBuildState state;
        ASSERT_TRUE(build_index_step(*database_, work, state, running_job()));
        const auto& bitmap = bitmap_indexes(work.hidden_index->indexes).at(column);
        std::map<std::vector<uint8_t>, std::set<uint64_t>> built;
        // Goes by the bitmap's own keys instead of probing the expected ones, so a key that should
        // not be there fails the comparison too.
        for (const auto& key : bitmap.keys()) {
            for (uint64_t id : bitmap.get(key).to_vector()) built[key].insert(id);
        }
        const auto expected = expected_postings(column);
        EXPECT_EQ(built, expected);
        EXPECT_EQ(state.indexed_rows, before.size());
    }
}

// A build column without a native page form (an embedding) is read from
// the run once, not by decoding its page again for every row: reading a
// run's rows for a build decodes each page of it a bounded number of times.
TEST_F(IndexDdlFixture, ABuildReadsARunsEmbeddingPagesOnceEach) {
    constexpr std::uint32_t kDim = 4;
    // More rows than one page can take, so the embedding column needs at least two pages.
    constexpr int kRows = static_cast<int>(kMaxRowsPerPage) + 500;
    auto added = add_table_column(*database_, "t", "e", TypeId::embedding(kDim), ColumnFlags{ColumnFlags::kNullable},
                                  std::nullopt);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    std::vector<StagedWrite> writes;
    for (int k = 10; k < 10 + kRows; ++k) {
        std::vector<float> components(kDim);
        // Gives each row its own vector, such as 10, 10.125, 10.25, 10.375 for key 10, so a value
        // read from the wrong position in a page would not match.
        for (std::uint32_t d = 0; d < kDim; ++d) components[d] = static_cast<float>(k) + static_cast<float>(d) / 8.0f;
        std::vector<Cell> cells{pipeline_test::cell(1, k), pipeline_test::cell(2, k % 5)};
        cells.push_back(Cell{added->column_id, Value::embedding(std::move(components))});
        writes.push_back(StagedWrite{table_id_, staged_op::Insert{std::move(cells)}});
    }
    ASSERT_TRUE(commit(std::move(writes)).has_value());
    {
        TableLockGuard guard = lock_table(*core().mounted_tables().find(table_id_));
        table_engine_make_mut(guard).set_flush_threshold(1);
    }
    auto checkpointed = checkpoint_table(*database_, "t");
    ASSERT_TRUE(checkpointed.has_value()) << checkpointed.error().message();

    const auto table = engine();
    auto runs = kept_table_runs(*table);
    ASSERT_TRUE(runs.has_value());
    std::size_t pages = 0;
    std::size_t embedding_pages = 0;
    for (const auto& run : *runs) {
        for (const auto& column : run->schema().columns) {
            // A run may have no pages for a column, in which case the header is null and adds
            // nothing to the count.
            if (const ColumnPageHeader* header = run->column(column.id)) pages += header->pages.size();
        }
        if (const ColumnPageHeader* header = run->column(added->column_id)) embedding_pages += header->pages.size();
    }
    ASSERT_GE(embedding_pages, 2u) << "the rows must span several pages to show a page read per row";

    // Only the difference across the read counts. The visible rows are fetched after it is taken,
    // so pages decoded for that comparison stay out of it.
    const std::uint64_t before = decoded_page_count();
    // The definition serves to say which column to read; no bitmap is built from it.
    auto read = read_build_rows(*table, IndexDef{"e_rows", added->column_id, IndexKind::Bitmap, std::nullopt, {}});
    ASSERT_TRUE(read.has_value()) << read.error().message();
    const std::uint64_t decoded = decoded_page_count() - before;
    std::map<std::uint64_t, Value> expected;
    for (const Row& row : visible_rows_in(*database_, table_id_)) {
        if (auto cell = row.columns.find(added->column_id); cell != row.columns.end() && !cell->second.is_null()) {
            expected.emplace(row.row_id.value, cell->second);
        }
    }
    // The two rows from setup have no embedding, so the count is kRows and not kRows + 2.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kRows));
    auto walked = [&] {
        std::map<std::uint64_t, Value> cells;
        EXPECT_TRUE(read->for_each([&](const Row& row) -> Result<void> {
            auto cell = row.columns.find(added->column_id);
            if (cell != row.columns.end() && !cell->second.is_null()) cells.emplace(row.row_id.value, cell->second);
            return {};
        }));
        return cells;
    };
    EXPECT_EQ(walked(), expected);
    // The limit grows with the pages of all columns, not with the rows. Decoding a page again for
    // each row would cost at least kRows decodes and go far past it.
    EXPECT_LE(decoded, 2 * pages);
    // A walk lends the read cells out and takes them back: a second walk
    // reads the same rows.
    EXPECT_EQ(walked(), expected);
}

// ---- Column addition ----

TEST_F(IndexDdlFixture, AnAddedColumnIsInTheCatalogTheTableAndTheLogAcrossAReopen) {
    const std::uint64_t sequence = catalog_schema().schema_id;
    auto added = add_table_column(*database_, "t", "w", TypeId(TypeKind::Int64), ColumnFlags{ColumnFlags::kNullable},
                                  std::nullopt);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    // k and v hold ids 1 and 2, so the first added column gets 3.
    EXPECT_EQ(added->column_id, 3u);
    // Asks for another type on purpose: the name alone is enough for the refusal.
    auto again = add_table_column(*database_, "t", "w", TypeId(TypeKind::Bytes), ColumnFlags{ColumnFlags::kNullable},
                                  std::nullopt);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "schema error: column w already exists");

    // The crash pass runs on the database that the first pass closed and reopened. The sequence
    // must still be one above the start, so neither the refused addition nor a reopen may raise
    // it.
    for (const bool crashed : {false, true}) {
        SCOPED_TRACE(crashed ? "after a crash" : "after a close");
        if (crashed) {
            reopen_after_crash();
        } else {
            reopen();
        }
        const Schema in_catalog = catalog_schema();
        ASSERT_NE(in_catalog.find_column(3), nullptr);
        EXPECT_EQ(in_catalog.find_column(3)->name, "w");
        EXPECT_EQ(in_catalog.schema_id, sequence + 1);
        // Compares the whole schemas, so a column restored on one side with another type or flag
        // would fail as well.
        EXPECT_EQ(engine()->schema(), in_catalog);
    }
}

}  // namespace
}  // namespace rerazuder::core::index_ddl_test
