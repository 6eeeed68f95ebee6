// ALTER COLUMN committed as its own transaction: the table's identity checked
// again under the locks, nothing written for a change that changes nothing,
// a rename carried through the catalog, the log records of one alteration,
// and a change that is durable but not fully published poisons the database
// and comes back at the next open.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/src/catalog/log_texts.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/ddl/column_alteration.h"
#include "core/src/ddl/column_backfill.h"
#include "core/src/ddl/table_drop.h"
#include "core/src/ddl/table_renaming.h"
#include "core/src/execution/clock.h"
#include "core/src/wal/wal.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/commit/thread_signal.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using pipeline_test::insert;

ColumnChange renamed(std::string name) {
    ColumnChange change;
    change.name = std::move(name);
    return change;
}

class ColumnAlterationTest : public pipeline_test::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        table_id_ = create("t");
        commit_or_fail({insert(table_id_, 1, 10), insert(table_id_, 2, 20)});
    }

    ColumnAlteration alteration(ColumnChange change) const {
        return ColumnAlteration{*database_, "t", table_id_, *core().mounted_tables().find(table_id_), "v",
                                std::move(change), std::nullopt, nullptr, {}, {}};
    }

    std::vector<WalRecord> log() const {
        auto records = Wal::plan_recovery(core().root(), std::nullopt);
        EXPECT_TRUE(records.has_value()) << records.error().message();
        return records.value_or(std::vector<WalRecord>{});
    }

    // The name of column `id` in the catalog and in the mounted engine.
    std::pair<std::string, std::string> column_names(std::uint16_t id) const {
        const Catalog catalog = core().catalog().snapshot();
        std::string in_catalog;
        for (const CatalogEntry& entry : catalog.tables) {
            if (entry.table_id == table_id_) in_catalog = entry.schema.find_column(id)->name;
        }
        const auto guard = lock_table(*core().mounted_tables().find(table_id_));
        return {in_catalog, guard.table().schema().find_column(id)->name};
    }

    std::uint64_t table_id_ = 0;
};

TEST_F(ColumnAlterationTest, ATableRecreatedUnderTheSameNameIsAConflictAndNothingIsWritten) {
    const ColumnAlteration stale = alteration(renamed("w"));
    ASSERT_TRUE(drop_table(*database_, "t", false).has_value());
    table_id_ = create("t");
    const std::size_t records = log().size();
    const std::uint64_t visible = core().data_version();

    auto altered = commit_column_alteration(stale);
    ASSERT_FALSE(altered.has_value());
    EXPECT_EQ(altered.error().kind(), ErrorKind::Conflict);
    EXPECT_EQ(altered.error().message(), "transaction conflict: table t changed during ALTER");
    EXPECT_EQ(log().size(), records);
    EXPECT_EQ(core().data_version(), visible);
    EXPECT_EQ(column_names(2), std::make_pair(std::string("v"), std::string("v")));
}

TEST_F(ColumnAlterationTest, AChangeThatChangesNothingCommitsNothingAndReportsThePriorEpoch) {
    const std::size_t records = log().size();
    const std::uint64_t visible = core().data_version();
    ColumnAlteration same = alteration(renamed(" v "));
    same.prior_epoch = 7;

    auto altered = commit_column_alteration(same);
    ASSERT_TRUE(altered.has_value()) << altered.error().message();
    EXPECT_EQ(altered->epoch, 7u);
    EXPECT_EQ(altered->column.name, "v");
    EXPECT_EQ(log().size(), records);
    EXPECT_EQ(core().data_version(), visible);
}

TEST_F(ColumnAlterationTest, ARenameCarriesToColumnPermissionsRaisesTheSecurityVersionAndSurvivesReopen) {
    create("u");
    ASSERT_TRUE(create_role(*database_, "reader").has_value());
    ASSERT_TRUE(grant_permission(*database_, "reader", Permission::select_columns("t", {"k", "v"})).has_value());
    ASSERT_TRUE(grant_permission(*database_, "reader", Permission::update_columns("u", {"v"})).has_value());
    const std::uint64_t security_version = core().catalog().snapshot().security_version;

    auto altered = commit_column_alteration(alteration(renamed("w")));
    ASSERT_TRUE(altered.has_value()) << altered.error().message();
    EXPECT_EQ(altered->column.name, "w");
    EXPECT_EQ(altered->epoch, core().data_version());

    const auto check = [&](const char* when) {
        const Catalog catalog = core().catalog().snapshot();
        EXPECT_EQ(catalog.security_version, security_version + 1) << when;
        const std::vector<Permission> expected = {Permission::select_columns("t", {"k", "w"}),
                                                  Permission::update_columns("u", {"v"})};
        for (const RoleEntry& role : catalog.roles) {
            if (role.name == "reader") {
                EXPECT_EQ(role.permissions, expected) << when;
            }
        }
        EXPECT_EQ(column_names(2), std::make_pair(std::string("w"), std::string("w"))) << when;
        EXPECT_EQ(rows(table_id_).size(), 2u) << when;
    };
    check("after the alteration");
    reopen();
    check("after reopening");
}

TEST_F(ColumnAlterationTest, OneAlterationLogsItsTableRecordTheCatalogAndTheCommitMarkers) {
    auto altered = commit_column_alteration(alteration(renamed("w")));
    ASSERT_TRUE(altered.has_value()) << altered.error().message();

    const std::vector<WalRecord> records = log();
    ASSERT_FALSE(records.empty());
    std::vector<Op> ops;
    for (const WalRecord& record : records) {
        if (record.txn_id == records.back().txn_id) ops.push_back(record.op);
    }
    ASSERT_EQ(ops.size(), 4u);
    const auto* table = ops[0].get_if<Op::Ddl>();
    ASSERT_NE(table, nullptr);
    const auto* alter = std::get_if<DdlOp::AlterTable>(&table->op.value);
    ASSERT_NE(alter, nullptr);
    EXPECT_EQ(alter->table_id, table_id_);
    auto column = column_from_json_text(std::string(alter->column_json.begin(), alter->column_json.end()));
    ASSERT_TRUE(column.has_value()) << column.error().message();
    EXPECT_EQ(*column, altered->column);
    const auto* snapshot = ops[1].get_if<Op::Ddl>();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_TRUE(std::holds_alternative<DdlOp::CatalogSnapshot>(snapshot->op.value));
    const auto* stamped = ops[2].get_if<Op::CommitTimestamp>();
    ASSERT_NE(stamped, nullptr);
    // The commit time logged is the clock's, the one recorded for the epoch.
    const std::optional<types::HlcTimestamp> recorded = core().recorded_commit_timestamp(altered->epoch);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(stamped->unix_nanos, commit_timestamp_nanos(*recorded));
    const auto* marker = ops[3].get_if<Op::TxnCommit>();
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->epoch, altered->epoch);
    EXPECT_TRUE(marker->added_runs.empty());
}

// Every commit takes its timestamp from the database's clock in epoch order,
// DDL as well as rows, and the log keeps that order for the next open. The
// clock is put an hour ahead of the wall clock first, so a commit stamped by
// the wall clock instead would fall below the commits before it.
TEST_F(ColumnAlterationTest, CommitTimestampsRiseWithEpochsAcrossDdlAndRowCommitsAndAReopen) {
    const std::int64_t hour_micros = 3'600'000'000;
    core().clock()->update(
        types::HlcTimestamp{static_cast<std::uint64_t>(unix_nanos_now() / 1000 + hour_micros), 0, 0});
    std::vector<std::uint64_t> epochs;
    const auto row_commit = [&](std::int64_t key) {
        epochs.push_back(commit_or_fail({insert(table_id_, key, key)}).epoch);
    };
    const auto ddl = [&](Result<std::uint64_t> epoch) {
        ASSERT_TRUE(epoch.has_value()) << epoch.error().message();
        epochs.push_back(*epoch);
    };
    row_commit(3);
    auto altered = commit_column_alteration(alteration(renamed("w")));
    ASSERT_TRUE(altered.has_value()) << altered.error().message();
    epochs.push_back(altered->epoch);
    row_commit(4);
    ASSERT_NE(create("u"), 0u);
    epochs.push_back(core().data_version());
    row_commit(5);
    ddl(rename_table(*database_, "u", "u2", false));
    row_commit(6);
    ddl(drop_table(*database_, "u2", false));
    row_commit(7);

    const auto timestamps = [&] {
        std::vector<types::HlcTimestamp> out;
        for (const std::uint64_t epoch : epochs) {
            const std::optional<types::HlcTimestamp> ts = core().recorded_commit_timestamp(epoch);
            EXPECT_TRUE(ts.has_value()) << "epoch " << epoch;
            out.push_back(ts.value_or(types::HlcTimestamp{}));
        }
        return out;
    };
    const std::vector<types::HlcTimestamp> committed = timestamps();
    for (std::size_t i = 1; i < epochs.size(); ++i) {
        EXPECT_LT(epochs[i - 1], epochs[i]);
        EXPECT_LT(committed[i - 1], committed[i]) << "epoch " << epochs[i];
    }

    // Killed, so the log holds every commit; it keeps their times to the
    // microsecond.
    database_.reset();
    auto opened = root_.open();
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    database_ = *opened;
    const std::vector<types::HlcTimestamp> recovered = timestamps();
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        EXPECT_EQ(recovered[i].physical_micros, committed[i].physical_micros) << "epoch " << epochs[i];
        if (i > 0) EXPECT_LE(recovered[i - 1], recovered[i]) << "epoch " << epochs[i];
    }
}

ColumnChange not_null() {
    ColumnChange change;
    change.flags = ColumnFlags{};
    return change;
}

TEST_F(ColumnAlterationTest, ACommitNotYetVisibleToTheNullCheckMakesSetNotNullAConflict) {
    // A row with a Null v, applied to the table but not yet published when the
    // ALTER judges the rows: the check cannot see it, the commit record can.
    fault::testing::InjectionScope injection;
    testing::Signal applied;
    testing::Signal altered;
    fault::testing::arm("commit.publish.before",
                        fault::CallbackAction{std::make_shared<const std::function<void(std::string_view)>>(
                            [&](std::string_view) {
                                applied.raise();
                                EXPECT_TRUE(altered.wait()) << "the ALTER never finished";
                            })},
                        1);
    std::thread writer([&] {
        auto committed = commit({StagedWrite{table_id_, staged_op::Insert{{pipeline_test::cell(1, 3), Cell{2, Value::null()}}}}});
        EXPECT_TRUE(committed.has_value()) << committed.error().message();
    });
    ASSERT_TRUE(applied.wait()) << "the insert never reached its publication";
    auto refused = backfill_column(*database_, "t", "v", not_null());
    altered.raise();
    writer.join();

    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "transaction conflict: table t changed during ALTER");
    EXPECT_EQ(rows(table_id_).at(3).second, pipeline_test::kNullValue);
    const auto guard = lock_table(*core().mounted_tables().find(table_id_));
    EXPECT_TRUE(guard.table().schema().find_column(2)->flags.nullable());
}

// What keeps a durable alteration from being published.
enum class Blocker { CatalogSave, PublishBefore, PublishAfter, SchemaFile, Manifest };

struct PublicationCase {
    const char* name;
    Blocker blocker;
};

class ColumnPublicationFailureTest : public ColumnAlterationTest,
                                     public ::testing::WithParamInterface<PublicationCase> {
protected:
    // The table file a blocker keeps from being replaced; none for the others.
    std::optional<std::filesystem::path> blocked_file() const {
        const std::filesystem::path dir = std::filesystem::path(root_.path()) / "tables" / std::to_string(table_id_);
        if (GetParam().blocker == Blocker::SchemaFile) return dir / "schema.json";
        // The schema file is replaced first: the reopen finds it ahead of
        // the manifest, as after a crash between the two.
        if (GetParam().blocker == Blocker::Manifest) return dir / "_mf";
        return std::nullopt;
    }
};

TEST_P(ColumnPublicationFailureTest, ADurableAlterationThatFailsToPublishPoisonsAndComesBackAtReopen) {
    fault::testing::InjectionScope injection;
    std::string saved_bytes;
    switch (GetParam().blocker) {
        case Blocker::CatalogSave: fault::testing::arm("catalog.publish.before", fault::FailAction{}, 1); break;
        case Blocker::PublishBefore: fault::testing::arm("commit.publish.before", fault::FailAction{}, 1); break;
        case Blocker::PublishAfter: fault::testing::arm("commit.publish.after", fault::FailAction{}, 1); break;
        case Blocker::SchemaFile:
        case Blocker::Manifest: {
            // A directory where the file goes: the replacing rename fails.
            std::ifstream in(*blocked_file(), std::ios::binary);
            saved_bytes.assign(std::istreambuf_iterator<char>(in), {});
            std::filesystem::remove(*blocked_file());
            std::filesystem::create_directories(*blocked_file() / "occupied");
            break;
        }
    }
    const std::uint64_t epoch = core().data_version() + 1;

    auto altered = backfill_column(*database_, "t", "v", renamed("w"));
    ASSERT_FALSE(altered.has_value());
    EXPECT_EQ(altered.error().kind(), ErrorKind::DurableCommit) << altered.error().message();
    EXPECT_EQ(altered.error().epoch(), epoch);
    EXPECT_TRUE(core().poison()->is_set());
    EXPECT_FALSE(commit({insert(table_id_, 3, 30)}).has_value());

    fault::testing::reset();
    if (const auto blocked = blocked_file()) {
        std::filesystem::remove_all(*blocked);
        std::ofstream(*blocked, std::ios::binary) << saved_bytes;
    }
    reopen();
    EXPECT_EQ(column_names(2), std::make_pair(std::string("w"), std::string("w")));
    EXPECT_EQ(rows(table_id_).size(), 2u);
    EXPECT_GE(core().data_version(), epoch);
}

INSTANTIATE_TEST_SUITE_P(Blockers, ColumnPublicationFailureTest,
                         ::testing::Values(PublicationCase{"CatalogSave", Blocker::CatalogSave},
                                           PublicationCase{"PublishBefore", Blocker::PublishBefore},
                                           PublicationCase{"PublishAfter", Blocker::PublishAfter},
                                           PublicationCase{"SchemaFile", Blocker::SchemaFile},
                                           PublicationCase{"Manifest", Blocker::Manifest}),
                         [](const ::testing::TestParamInfo<PublicationCase>& info) { return info.param.name; });

}  // namespace
}  // namespace rerazuder::core
