/*
 * Checks table creation, single and in batches, against four views that must agree: the catalog
 * snapshot, the mounted tables, the write-ahead log and what a reopen recovers. Most tests build a
 * database in a ScratchRoot, create tables, then go through reopen_or_fail so that the last
 * assertions see state rebuilt from disk. Failures are forced by arming a named fault point inside
 * an injection scope, or by killing a run at a publication step. Lookups by name go through
 * live_entry, whose result lasts only until its next call on the same thread.
 */
#include "core/src/ddl/table_creation.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/src/database/table_handle.h"
#include "core/src/ddl/catalog_commands.h"
#include "core/src/durable_file/directories.h"
#include "core/src/open/database_assembly.h"
#include "core/src/wal/wal.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "core/tests/open/open_test_support.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using open_test::ScratchRoot;
using open_test::test_key;

Schema table_schema() { return catalog_testing::catalog_table_schema(1); }

// Returns null when no live table has the name. The pointer refers to storage shared by calls on
// the same thread, so use one result before asking for the next.
const CatalogEntry* live_entry(const Database& database, const std::string& name) {
    // The snapshot is parked in a static so that the returned pointer outlives this call; a local
    // copy would leave it dangling. Being thread_local, it is not overwritten by lookups on other
    // threads.
    static thread_local Catalog catalog;
    catalog = database.core().catalog().snapshot();
    return find_live_table(catalog.tables, name);
}

// Records a failure and returns null rather than stopping, since GoogleTest's ASSERT macros need a
// function returning void. Callers therefore follow it with ASSERT_NE against nullptr before they
// dereference.
std::shared_ptr<Database> create_or_fail(ScratchRoot& root, const RootKeyCell& key) {
    auto created = root.create(key);
    EXPECT_TRUE(created.has_value()) << created.error().message();
    return created ? *created : nullptr;
}

// Takes the caller's pointer by reference and leaves it null, so that no reference held by the
// caller keeps the old database alive during the open. Anything still needed from the old database
// must be copied out first.
std::shared_ptr<Database> reopen_or_fail(ScratchRoot& root, std::shared_ptr<Database>& database,
                                         const RootKeyCell& key) {
    // A poisoned database is dropped rather than closed; the lease goes with it.
    if (!database->core().poison()->is_set()) {
        auto closed = close_database(database);
        EXPECT_TRUE(closed.has_value()) << closed.error().message();
    }
    // Must come before the open: on the poisoned path this reset is what drops the database and
    // its lease.
    database.reset();
    auto reopened = root.open(key);
    EXPECT_TRUE(reopened.has_value()) << reopened.error().message();
    return reopened ? *reopened : nullptr;
}

TEST(TableCreation, ATableCreatedIsLoggedMountedAndKeptAcrossAReopenPlainAndEncrypted) {
    // A null key cell makes a plain database and test_key(7) an encrypted one; each pass has its
    // own root, so neither sees the other's files.
    for (RootKeyCell key : {RootKeyCell{}, test_key(7)}) {
        SCOPED_TRACE(key ? "encrypted" : "plain");
        ScratchRoot root;
        std::shared_ptr<Database> database = create_or_fail(root, key);
        ASSERT_NE(database, nullptr);

        auto created = create_table(*database, "t", LiveTable{}, table_schema());
        ASSERT_TRUE(created.has_value()) << created.error().message();
        const CatalogEntry* entry = live_entry(*database, "t");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->table_id, *created);
        // Read straight after the creation with no other change in between, so this is the epoch
        // the creation committed at. The catalog entry and the commit marker in the log are both
        // held to it.
        const std::uint64_t epoch = database->core().data_version();
        EXPECT_EQ(entry->created_epoch, epoch);
        EXPECT_TRUE(database->core().mounted_tables().find(*created).has_value());

        // One transaction: the table's record, the whole catalog, the commit
        // time and the commit marker of the change's epoch (read from the
        // plain log).
        if (!key) {
            auto records = Wal::plan_recovery(database->core().root(), std::nullopt);
            ASSERT_TRUE(records.has_value()) << records.error().message();
            // An assertion rather than an expectation, because indexes 0 to 3 are read below. The
            // exact count also relies on the root being new: the log holds nothing but this
            // creation.
            ASSERT_EQ(records->size(), 4u);
            const auto* ddl = (*records)[0].op.get_if<Op::Ddl>();
            ASSERT_NE(ddl, nullptr);
            const auto* logged = std::get_if<DdlOp::CreateTable>(&ddl->op.value);
            ASSERT_NE(logged, nullptr);
            EXPECT_EQ(logged->table_id, *created);
            EXPECT_EQ(logged->name, "t");
            const auto* snapshot = (*records)[1].op.get_if<Op::Ddl>();
            ASSERT_NE(snapshot, nullptr);
            EXPECT_TRUE(std::holds_alternative<DdlOp::CatalogSnapshot>(snapshot->op.value));
            EXPECT_NE((*records)[2].op.get_if<Op::CommitTimestamp>(), nullptr);
            const auto* commit = (*records)[3].op.get_if<Op::TxnCommit>();
            ASSERT_NE(commit, nullptr);
            EXPECT_EQ(commit->epoch, epoch);
            // A shared transaction id is what ties the four records into one unit.
            for (const WalRecord& record : *records) EXPECT_EQ(record.txn_id, (*records)[0].txn_id);
        }
        std::shared_ptr<Database> reopened = reopen_or_fail(root, database, key);
        ASSERT_NE(reopened, nullptr);
        const CatalogEntry* kept = live_entry(*reopened, "t");
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->table_id, *created);
        std::optional<TableHandle> mounted = reopened->core().mounted_tables().find(*created);
        ASSERT_TRUE(mounted.has_value());
        // Compares two separately recovered copies of the schema, the one in the mounted table and
        // the one in the catalog entry.
        EXPECT_EQ(lock_table(*mounted).table().schema(), kept->schema);
        open_test::close_or_fail(reopened);
    }
}

// Each refused call must leave no trace, so the state is captured once after the only successful
// creation and compared once after all the refusals.
TEST(TableCreation, RefusalsLeaveTheCatalogAndTheLogAsTheyWere) {
    ScratchRoot root;
    std::shared_ptr<Database> database = create_or_fail(root, nullptr);
    ASSERT_NE(database, nullptr);
    ASSERT_TRUE(create_table(*database, "t", LiveTable{}, table_schema()).has_value());
    // Taken after t exists, so that later differences can only come from the refused calls.
    const Catalog before = database->core().catalog().snapshot();
    auto records_before = Wal::plan_recovery(database->core().root(), std::nullopt);
    ASSERT_TRUE(records_before.has_value());

    // The message is matched as a substring, so any prefix the error adds in front does not
    // matter.
    struct Refusal {
        const char* what;
        std::string name;
        TableState state;
        Schema schema;
        const char* message;
    };
    // Only the first row fails on its own name. In the second, u is free and the dropped state is
    // refused; in the third, the build name is free too, but its state names t, which is already
    // live.
    const std::vector<Refusal> refusals = {
        {"name taken", "t", LiveTable{}, table_schema(), "table t already exists or is being built"},
        {"dropped state", "u", DroppedTable{3}, table_schema(), "cannot create a dropped table"},
        {"building table for a live name", "__rerazuder_ctas_build_u", BuildingTable{"t", "q", 0, std::nullopt},
         table_schema(), "table t changed or is already being built"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        auto refused = create_table(*database, r.name, r.state, r.schema);
        ASSERT_FALSE(refused.has_value());
        EXPECT_NE(refused.error().message().find(r.message), std::string::npos) << refused.error().message();
    }
    EXPECT_EQ(database->core().catalog().snapshot(), before);
    auto records_after = Wal::plan_recovery(database->core().root(), std::nullopt);
    ASSERT_TRUE(records_after.has_value());
    // An unchanged count shows that no refusal reached the log, not even with a record that
    // recovery would later discard.
    EXPECT_EQ(records_after->size(), records_before->size());
    EXPECT_FALSE(database->core().poison()->is_set());
    open_test::close_or_fail(database);
}

// Two refusals on separate cores, so that neither can hide the other: the first core is healthy
// but the principal lacks the right, the second has no principal and is poisoned.
TEST(TableCreation, APrincipalWithoutDdlAndAPoisonedDatabaseAreRefused) {
    database_test::CoreOptions options;
    options.catalog.require_auth = true;
    options.catalog.security_version = 1;
    // The role grants select on t alone. Naming the very table to be created shows that a right to
    // read it does not carry a right to create it.
    options.catalog.roles = {RoleEntry{"reader", {Permission::select("t")}, 0}};
    options.catalog.users = {database_test::user(1, "alice", {"reader"})};
    database_test::ScratchCore scratch(options);
    const Catalog before = scratch.core().catalog().snapshot();
    // The principal is built from the stored user and roles, so its rights are those the catalog
    // holds.
    const Database alice(scratch.shared(), build_principal(before.users[0], before.roles));

    auto refused = create_table(alice, "t", LiveTable{}, table_schema());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(error_kind_name(refused.error().kind()), "PermissionDenied");

    database_test::ScratchCore open_scratch;
    const Database anyone(open_scratch.shared(), std::nullopt);
    // Poisons the core directly, without a real sync failure. The exact message checked below
    // shows that the poison is what stopped the call.
    open_scratch.core().poison()->poison_by_fsync();
    auto poisoned = create_table(anyone, "t", LiveTable{}, table_schema());
    ASSERT_FALSE(poisoned.has_value());
    EXPECT_EQ(poisoned.error().message(), "database poisoned by fsync error");
    EXPECT_TRUE(open_scratch.core().catalog().snapshot().tables.empty());
}

// Each step of the publication failing once: what the call reports, whether
// it poisons, and whether the table is there after a reopen (none: either
// outcome is allowed, the log's sync having failed).
TEST(TableCreation, AFaultAtEachPublicationStepGivesTheOldOrTheNewCatalogAfterReopen) {
    // The last field has three states: true and false demand an outcome after the reopen, and an
    // empty optional leaves it open.
    struct Step {
        const char* point;
        const char* kind;
        std::optional<bool> present_after_reopen;
    };
    // The outcome turns on the log's sync. A failure in the append, before the sync, loses the
    // table; one after it reports DurableCommit, and the table must come back even if the catalog
    // was not yet published. Both groups poison the database.
    const Step steps[] = {
        {"wal.append.before", "CommitOutcomeUnknown", false},
        {"wal.append.after", "CommitOutcomeUnknown", false},
        {"wal.fsync.before", "CommitOutcomeUnknown", std::nullopt},
        {"catalog.publish.before", "DurableCommit", true},
        {"catalog.publish.after", "DurableCommit", true},
        {"commit.publish.before", "DurableCommit", true},
        {"commit.publish.after", "DurableCommit", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.point);
        ScratchRoot root;
        std::shared_ptr<Database> database = create_or_fail(root, nullptr);
        ASSERT_NE(database, nullptr);
        {
            // The scope ends with this block, so the second creation and the reopen below run
            // without injected faults.
            fault::testing::InjectionScope injection;
            fault::testing::arm(step.point, fault::FailAction{}, 1);
            auto created = create_table(*database, "t", LiveTable{}, table_schema());
            ASSERT_FALSE(created.has_value());
            EXPECT_EQ(error_kind_name(created.error().kind()), step.kind) << created.error().message();
        }
        EXPECT_TRUE(database->core().poison()->is_set());
        // Uses a new name, so a refusal cannot be blamed on t; it is the poison left by the failed
        // creation that blocks further changes.
        auto refused = create_table(*database, "u", LiveTable{}, table_schema());
        ASSERT_FALSE(refused.has_value());

        std::shared_ptr<Database> reopened = reopen_or_fail(root, database, nullptr);
        ASSERT_NE(reopened, nullptr);
        const CatalogEntry* entry = live_entry(*reopened, "t");
        // Tests whether an outcome is prescribed, not which one. For wal.append.before the
        // optional holds false, so the check runs and wants a null entry; for wal.fsync.before it
        // is empty and the check is skipped.
        if (step.present_after_reopen) {
            EXPECT_EQ(entry != nullptr, *step.present_after_reopen);
        }
        // Whichever outcome came about must be consistent: a table in the catalog is also mounted,
        // and a table that is missing can be created again.
        if (entry != nullptr) {
            EXPECT_TRUE(reopened->core().mounted_tables().find(entry->table_id).has_value());
        } else {
            // The leftover of the failed creation is gone: the same id takes
            // a fresh directory.
            auto again = create_table(*reopened, "t", LiveTable{}, table_schema());
            ASSERT_TRUE(again.has_value()) << again.error().message();
        }
        open_test::close_or_fail(reopened);
    }
}

// Here the fault hits while the table's files are being laid out, before any commit, so the
// failure must be undone on the spot and the database stays usable without a reopen.
TEST(TableCreation, AFailedCreationLeavesNothingTheNextCreationOfTheSameIdReuses) {
    ScratchRoot root;
    std::shared_ptr<Database> database = create_or_fail(root, nullptr);
    ASSERT_NE(database, nullptr);
    // The id the failed creation would take. It names the directory to look for and is the id the
    // retry must receive.
    const std::uint64_t next_id = database->core().catalog().snapshot().next_table_id;
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm("table.create.manifest", fault::FailAction{}, 1);
        auto failed = create_table(*database, "t", LiveTable{}, table_schema());
        ASSERT_FALSE(failed.has_value());
    }
    // Unlike the failures at the log and publication steps, this one leaves the database
    // unpoisoned, which is why the retry can use the same handle.
    EXPECT_FALSE(database->core().poison()->is_set());
    EXPECT_FALSE(open_durable_dir(database->core().root(), "tables/" + std::to_string(next_id)).has_value());
    EXPECT_EQ(live_entry(*database, "t"), nullptr);

    auto created = create_table(*database, "t", LiveTable{}, table_schema());
    ASSERT_TRUE(created.has_value()) << created.error().message();
    // The failed attempt spent no id, so the retry gets the same one and has to lay out the same
    // directory anew.
    EXPECT_EQ(*created, next_id);

    std::shared_ptr<Database> reopened = reopen_or_fail(root, database, nullptr);
    ASSERT_NE(reopened, nullptr);
    const CatalogEntry* entry = live_entry(*reopened, "t");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->table_id, next_id);
    EXPECT_TRUE(reopened->core().mounted_tables().find(next_id).has_value());
    open_test::close_or_fail(reopened);
}

// The order matters to callers: ids are handed out in it, and c comes last so that a clash on c is
// met after two names that are free.
std::vector<std::pair<std::string, Schema>> three_tables() {
    return {{"a", table_schema()}, {"b", table_schema()}, {"c", table_schema()}};
}

// Tables made together are one change: one transaction in the log carrying
// every creation record and one catalog snapshot, ids in the order given,
// all of them kept across a reopen.
TEST(TableCreation, TablesCreatedTogetherAreOneLoggedChangeKeptAcrossAReopen) {
    ScratchRoot root;
    std::shared_ptr<Database> database = create_or_fail(root, nullptr);
    ASSERT_NE(database, nullptr);
    // With next_id = n, the batch must return n, n + 1 and n + 2 for a, b and c.
    const std::uint64_t next_id = database->core().catalog().snapshot().next_table_id;
    auto records_before = Wal::plan_recovery(database->core().root(), std::nullopt);
    ASSERT_TRUE(records_before.has_value());

    auto created = create_live_tables(*database, three_tables());
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_EQ(*created, (std::vector<std::uint64_t>{next_id, next_id + 1, next_id + 2}));

    auto records = Wal::plan_recovery(database->core().root(), std::nullopt);
    ASSERT_TRUE(records.has_value()) << records.error().message();
    // Six new records for three tables: three creations, one catalog snapshot, one commit time and
    // one commit marker. Three separate creations would have added 3 * 4 = 12.
    ASSERT_EQ(records->size(), records_before->size() + 6);
    // A view of just this change's records. It points into records, which must stay alive and
    // unmodified while the view is used.
    const std::span<const WalRecord> change(records->data() + records_before->size(), 6);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto* ddl = change[i].op.get_if<Op::Ddl>();
        ASSERT_NE(ddl, nullptr);
        const auto* logged = std::get_if<DdlOp::CreateTable>(&ddl->op.value);
        ASSERT_NE(logged, nullptr);
        // The creation records stand in the log in the same order as the ids returned to the
        // caller.
        EXPECT_EQ(logged->table_id, (*created)[i]);
    }
    const auto* snapshot = change[3].op.get_if<Op::Ddl>();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_TRUE(std::holds_alternative<DdlOp::CatalogSnapshot>(snapshot->op.value));
    EXPECT_NE(change[5].op.get_if<Op::TxnCommit>(), nullptr);
    for (const WalRecord& record : change) EXPECT_EQ(record.txn_id, change[0].txn_id);

    std::shared_ptr<Database> reopened = reopen_or_fail(root, database, nullptr);
    ASSERT_NE(reopened, nullptr);
    const char* names[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < 3; ++i) {
        const CatalogEntry* kept = live_entry(*reopened, names[i]);
        ASSERT_NE(kept, nullptr) << names[i];
        EXPECT_EQ(kept->table_id, (*created)[i]);
        EXPECT_TRUE(reopened->core().mounted_tables().find(kept->table_id).has_value());
    }
    open_test::close_or_fail(reopened);
}

// All or none: a name taken refuses every table before anything is written;
// a storage failure takes back the directories already laid out; a log
// append that fails leaves none of them after a reopen, and their ids are
// taken again by a fresh creation.
TEST(TableCreation, TablesCreatedTogetherAreAllOrNone) {
    ScratchRoot root;
    std::shared_ptr<Database> database = create_or_fail(root, nullptr);
    ASSERT_NE(database, nullptr);
    // Makes c taken, so that the batch of three fails on its last name although a and b are free.
    ASSERT_TRUE(create_table(*database, "c", LiveTable{}, table_schema()).has_value());
    // Read after c was created, so it is the id that a would take in each batch below.
    const std::uint64_t next_id = database->core().catalog().snapshot().next_table_id;
    const Catalog before = database->core().catalog().snapshot();

    auto taken = create_live_tables(*database, three_tables());
    ASSERT_FALSE(taken.has_value());
    EXPECT_NE(taken.error().message().find("table c already exists"), std::string::npos) << taken.error().message();
    // The name x is not in the catalog; the clash lies within the request itself, which must be
    // refused just the same.
    auto twice = create_live_tables(*database, {{"x", table_schema()}, {"x", table_schema()}});
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(database->core().catalog().snapshot(), before);
    {
        fault::testing::InjectionScope injection;
        fault::testing::arm("table.create.manifest", fault::FailAction{}, 1);
        // Leaves c out, since it exists by now and would cause a refusal before the armed fault is
        // reached.
        auto failed = create_live_tables(*database, {{"a", table_schema()}, {"b", table_schema()}});
        ASSERT_FALSE(failed.has_value());
    }
    EXPECT_FALSE(database->core().poison()->is_set());
    // Compared with the snapshot from before the refusals, so all three failed batches together
    // must have changed nothing.
    EXPECT_EQ(database->core().catalog().snapshot(), before);
    EXPECT_FALSE(open_durable_dir(database->core().root(), "tables/" + std::to_string(next_id)).has_value());

    {
        fault::testing::InjectionScope injection;
        // This fault strikes after the directories are laid out, at the log append. The caller is
        // told the outcome is unknown, and the reopen settles it.
        fault::testing::arm("wal.append.before", fault::FailAction{}, 1);
        auto failed = create_live_tables(*database, {{"a", table_schema()}, {"b", table_schema()}});
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(error_kind_name(failed.error().kind()), "CommitOutcomeUnknown") << failed.error().message();
    }
    std::shared_ptr<Database> reopened = reopen_or_fail(root, database, nullptr);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(live_entry(*reopened, "a"), nullptr);
    EXPECT_EQ(live_entry(*reopened, "b"), nullptr);
    auto again = create_live_tables(*reopened, {{"a", table_schema()}, {"b", table_schema()}});
    ASSERT_TRUE(again.has_value()) << again.error().message();
    // Neither failed batch used up an id: the same next_id read before them goes to a, and the one
    // after it to b.
    EXPECT_EQ(*again, (std::vector<std::uint64_t>{next_id, next_id + 1}));
    open_test::close_or_fail(reopened);
}


// A creation killed at each step of each of its publications, tables laid
// out together among them: the root is a database again after a create or
// an open, holding all the tables or none, and a retry makes the ones it
// lacks.
TEST(TableCreation, ACreationWithTablesKilledAtAnyPublicationStepLeavesAllTheTablesOrNone) {
    // Counts the runs that were really killed, for the check at the end.
    int cases = 0;
    for (PublishStep step : testing::kEveryPublishStep) {
        // Has no upper bound of its own: it moves the kill to the next publication each time and
        // ends when a run completes without being killed.
        for (int publication = 1;; ++publication) {
            SCOPED_TRACE(testing::publish_step_case(step, publication));
            ScratchRoot root;
            // The creation of the root is inside the killed body too, so a kill can land before
            // there is a database at all.
            const bool killed = testing::killed_at_publish_step(step, publication, [&] {
                auto created = root.create();
                if (created) (void)create_live_tables(**created, three_tables());
            });
            // This step occurs fewer than publication times in the whole run, so later numbers
            // would not be reached either; go on to the next step.
            if (!killed) break;
            ++cases;
            // Tried before open because the kill may have come before the root became a database.
            // If it did not, the create must be refused for that very reason, and the root is then
            // opened instead.
            auto db = root.create();
            if (!db) {
                ASSERT_NE(db.error().message().find("database already exists at"), std::string::npos)
                    << db.error().message();
                db = root.open();
            }
            ASSERT_TRUE(db.has_value()) << db.error().message();
            std::shared_ptr<Database> database = std::move(*db);
            std::size_t present = 0;
            // Each pointer is compared with null at once, so it does no harm that the next lookup
            // overwrites its storage.
            for (const auto& [name, schema] : three_tables()) present += live_entry(*database, name) != nullptr ? 1 : 0;
            // A count of 1 or 2 would mean that a batch had been split by the kill.
            ASSERT_TRUE(present == 0 || present == 3) << present << " of the three tables";
            if (present == 0) {
                auto again = create_live_tables(*database, three_tables());
                ASSERT_TRUE(again.has_value()) << again.error().message();
            }
            // Reopened in both cases, so tables that survived the kill and tables made by the
            // retry pass the same final checks.
            std::shared_ptr<Database> reopened = reopen_or_fail(root, database, nullptr);
            ASSERT_NE(reopened, nullptr);
            for (const auto& [name, schema] : three_tables()) {
                const CatalogEntry* entry = live_entry(*reopened, name);
                ASSERT_NE(entry, nullptr) << name;
                EXPECT_TRUE(reopened->core().mounted_tables().find(entry->table_id).has_value()) << name;
            }
            open_test::close_or_fail(reopened);
        }
    }
    // The creation's own publications and each table's schema file and
    // manifest are among those killed.
    EXPECT_GE(cases, 4 * (6 + 3 * 2));
}

}  // namespace
}  // namespace rerazuder::core
