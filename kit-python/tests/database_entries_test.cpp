#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kit-python/src/classes.h"
#include "kit-python/src/kit_claim.h"
#include "kit-python/src/method_entry.h"
#include "kit-python/src/migration_driver.h"
#include "kit-python/src/module_init.h"
#include "kit-python/src/sql_query_handle.h"
#include "kit-python/tests/module_fixtures.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/database/kit_database.h"
#include "kit/include/transaction/kit_transaction.h"
#include "kit/include/transaction/write_rules.h"

namespace rerazuder::kitpy {
namespace {

// A database made through the module, bound as `db`, with the module as `rz`.
class DatabaseEntriesTest : public testing::UsersDatabaseTest {
protected:
    DatabaseEntriesTest() : UsersDatabaseTest("entries") {}

    DatabaseObject& database() {
        PyObject* db = PyDict_GetItemString(globals_.get(), "db");
        return DatabaseObject::from(db);
    }
};

TEST_F(DatabaseEntriesTest, BusyHandleRefusesExclusiveCallsWithRuntimeError) {
    auto held = borrow(database().borrow, Borrow::Shared);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(run("rz.migrate(db, '[]')"), "RuntimeError: Already borrowed");
    EXPECT_EQ(run("db.migrate('[]')"), "RuntimeError: Already borrowed");
    EXPECT_EQ(run("db.close()"), "RuntimeError: Already borrowed");
    // The module function reads its text before it borrows the handle.
    EXPECT_EQ(run("rz.migrate(db, '[')").substr(0, 46), "rerazuder_kit_py.StorageError: storage error: ");
    // Shared calls proceed.
    EXPECT_EQ(run("db.begin().rollback()"), "");
}

TEST_F(DatabaseEntriesTest, ExclusivelyBorrowedHandleRefusesSharedCalls) {
    auto held = borrow(database().borrow, Borrow::Exclusive);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(run("db.begin()"), "RuntimeError: Already mutably borrowed");
    // Extraction comes before the borrow.
    EXPECT_EQ(run("db.migrate()"),
              "TypeError: Database.migrate() missing 1 required positional argument: 'migrations_json'");
}

// What the driver saw while it ran.
struct DriverView {
    bool handle_empty = false;
    long holders = 0;
    std::vector<int64_t> versions;
};
DriverView seen;
DatabaseObject* watched = nullptr;

kit::KitResult<void> recording_driver(kit::KitDatabase& db, std::vector<kit::Migration> migrations) {
    seen.handle_empty = !watched->payload.kit;
    seen.holders = db.shared_from_this().use_count() - 1;
    for (const kit::Migration& migration : migrations) seen.versions.push_back(migration.version);
    return kit::kit_fail(kit::KitError::with_message(kit::KitErrorKind::Migration, "from the double"));
}

kit::KitResult<void> succeeding_driver(kit::KitDatabase&, std::vector<kit::Migration>) { return {}; }

TEST_F(DatabaseEntriesTest, MigrateClaimsTheKitDatabaseForTheDriver) {
    watched = &database();
    seen = {};
    MigrationDriver previous = replace_migration_driver(&recording_driver);
    EXPECT_EQ(run("db.migrate('[{\"version\":2,\"name\":\"b\",\"ops\":[]},{\"version\":1,\"name\":\"a\",\"ops\":[]}]')"),
              "rerazuder_kit_py.MigrationError: migration error: from the double");
    // The handle's reference was the claim's alone while the driver ran.
    EXPECT_TRUE(seen.handle_empty);
    EXPECT_EQ(seen.holders, 1);
    EXPECT_EQ(seen.versions, (std::vector<int64_t>{2, 1}));
    // ... and is back afterwards.
    EXPECT_TRUE(database().payload.kit != nullptr);
    replace_migration_driver(&succeeding_driver);
    EXPECT_EQ(eval("rz.migrate(db, '[]')"), "ok: None");
    EXPECT_EQ(eval("db.migrate(migrations_json='[]')"), "ok: None");
    EXPECT_EQ(run("t = db.begin()"), "");
    EXPECT_EQ(run("db.migrate('[]')"),
              "RuntimeError: cannot mutate the database while a transaction is open");
    EXPECT_EQ(run("t.commit()"), "");
    EXPECT_EQ(eval("db.migrate('[]')"), "ok: None");
    replace_migration_driver(previous);
    EXPECT_EQ(eval("db.migrate('[]')"), "ok: None");
}

// Stages a row of users in `transaction`.
void stage_user(PyObject* transaction, int64_t id) {
    platform::json::JsonObject row;
    row.insert("id", platform::json::JsonValue(id));
    auto staged = TransactionObject::from(transaction).payload.transaction->stage_insert_row("users", std::move(row));
    ASSERT_TRUE(staged.has_value()) << staged.error().text();
}

std::size_t visible_users(PyObject* transaction) {
    auto rows = TransactionObject::from(transaction).payload.transaction->table_rows("users");
    EXPECT_TRUE(rows.has_value());
    return rows ? rows->size() : 0;
}

TEST_F(DatabaseEntriesTest, DroppedTransactionRollsBackAndCommittedOneStays) {
    ASSERT_EQ(run("t = db.begin()"), "");
    stage_user(PyDict_GetItemString(globals_.get(), "t"), 1);
    EXPECT_EQ(visible_users(PyDict_GetItemString(globals_.get(), "t")), 1u);
    ASSERT_EQ(run("del t\nt = db.begin()"), "");
    EXPECT_EQ(visible_users(PyDict_GetItemString(globals_.get(), "t")), 0u);
    stage_user(PyDict_GetItemString(globals_.get(), "t"), 2);
    // Closed before the commit: the transaction keeps the kit database.
    ASSERT_EQ(run("db.close()\nt.commit()"), "");
    ASSERT_EQ(run(fmt::format("db = rz.Database.open({:?})\nt = db.begin()", root_.string())), "");
    EXPECT_EQ(visible_users(PyDict_GetItemString(globals_.get(), "t")), 1u);
    ASSERT_EQ(run("t.rollback()"), "");
}

TEST_F(DatabaseEntriesTest, ClaimRefusesSharedAndClosedDatabasesAndPutsTheReferenceBack) {
    DatabasePayload& payload = database().payload;
    SharedKitDatabase& handle = payload.kit;
    kit::KitDatabase* kit = handle.get();
    // The refusal names what holds the database: query handles alone, or
    // anything else (a transaction among them).
    struct Holders {
        int query_handles;
        int others;
        const char* message;
    };
    for (const Holders& holders : {
             Holders{0, 1, "RuntimeError: cannot mutate the database while a transaction is open"},
             Holders{2, 0, "RuntimeError: cannot mutate the database while a SQL query handle is still running"},
             Holders{1, 1, "RuntimeError: cannot mutate the database while a transaction is open"},
         }) {
        std::vector<QueryHandleHold> held(static_cast<std::size_t>(holders.query_handles),
                                          QueryHandleHold{handle, payload.query_handles});
        std::vector<SharedKitDatabase> others(static_cast<std::size_t>(holders.others), handle);
        auto refused = KitClaim::take(payload);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(error_text(std::move(refused.error())), holders.message);
        EXPECT_EQ(handle.get(), kit);
    }
    {
        auto claim = KitClaim::take(payload);
        ASSERT_TRUE(claim.has_value());
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(&claim->db(), kit);
        // Nothing reachable from Python can share it meanwhile.
        EXPECT_EQ(run("db.begin()"), "RuntimeError: database already closed");
        KitClaim moved = std::move(*claim);
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(handle.get(), kit);
    EXPECT_EQ(handle.use_count(), 1);
    DatabasePayload none;
    auto closed = KitClaim::take(none);
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(error_text(std::move(closed.error())), "RuntimeError: database already closed");
}

// A read-only attribute through the guard: the shared borrow, then the body.
struct Probe {
    int value = 7;
    void release() {}
};
using ProbeObject = Instance<Probe>;

Outcome probe_value(ProbeObject& self) { return PyRef::steal(PyLong_FromLong(self.payload.value)); }

PyMethodDef probe_methods[] = {{nullptr, nullptr, 0, nullptr}};
PyGetSetDef probe_attributes[] = {
    read_only_attribute("value", &attribute_getter_entry<Borrow::Shared, probe_value>, nullptr),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

class AttributeEntryTest : public testing::PythonTest {};

TEST_F(AttributeEntryTest, ReadOnlyThroughTheGuard) {
    PyRef type = PyRef::steal(build_class<Probe>("builtins.Probe", probe_methods, probe_attributes));
    ASSERT_TRUE(type);
    Outcome made = new_instance(type.get(), Probe{});
    ASSERT_TRUE(made.has_value());
    bind("p", made->get());
    EXPECT_EQ(eval("p.value"), "ok: 7");
    EXPECT_EQ(run("p.value = 1"), "AttributeError: attribute 'value' of 'builtins.Probe' objects is not writable");
    auto held = borrow(ProbeObject::from(made->get()).borrow, Borrow::Exclusive);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(eval("p.value"), "RuntimeError: Already mutably borrowed");
}

}  // namespace
}  // namespace rerazuder::kitpy
