#include <string>
#include <vector>

#include "kit-python/src/classes.h"
#include "kit-python/src/invariant_failure.h"
#include "kit-python/tests/embedded_python.h"

namespace rerazuder::kitpy {
namespace {

// The kit's objects do not exist here: the payloads hold stand-in pointers
// whose deleters record the order in which things are let go.
std::vector<std::string> released;
char stand_in;

template <class T>
std::shared_ptr<T> recorded(const char* name) {
    return std::shared_ptr<T>(reinterpret_cast<T*>(&stand_in), [name](T*) { released.emplace_back(name); });
}

void roll_back(kit::KitTransaction*) { released.emplace_back("rollback"); }
void roll_back_broken(kit::KitTransaction*) { throw InvariantFailure("rollback found no log"); }

class ClassesTest : public testing::PythonTest {
protected:
    ClassesTest() { released.clear(); }

    PyRef database(const char* kit_name) { return *new_database_object(recorded<kit::KitDatabase>(kit_name)); }
};

TEST_F(ClassesTest, InstancesTakeNoAttributesNorWeakReferences) {
    PyRef db = database("kit");
    bind("db", db.get());
    EXPECT_EQ(eval("type(db).__name__, type(db).__module__"), "ok: ('Database', 'builtins')");
    EXPECT_EQ(run("db.name = 1"), "AttributeError: 'builtins.Database' object has no attribute 'name'");
    EXPECT_EQ(run("import weakref\nweakref.ref(db)"),
              "TypeError: cannot create weak reference to 'builtins.Database' object");
    EXPECT_EQ(run("type(db)()"), "TypeError: cannot create 'builtins.Database' instances");
}

TEST_F(ClassesTest, DeallocationReleasesPayloadsInOrder) {
    PyRef db = database("database's kit");
    TransactionPayload payload;
    payload.transaction = OpenKitTransaction(reinterpret_cast<kit::KitTransaction*>(&stand_in), roll_back);
    payload.database = std::move(db);  // the transaction keeps the last reference
    payload.kit = recorded<kit::KitDatabase>("transaction's kit");
    PyRef transaction = *new_transaction_object(std::move(payload));
    EXPECT_TRUE(released.empty());
    transaction.reset();
    EXPECT_EQ(released, (std::vector<std::string>{"rollback", "transaction's kit", "database's kit"}));

    released.clear();
    PyRef handle = *new_sql_query_handle_object(SqlQueryHandlePayload{recorded<SqlQueryState>("statement")});
    handle.reset();
    EXPECT_EQ(released, (std::vector<std::string>{"statement"}));
}

TEST_F(ClassesTest, PanicWhileReleasingIsReportedAsUnraisable) {
    ASSERT_EQ(run("import sys\n"
                  "reports = []\n"
                  "sys.unraisablehook = lambda u: reports.append((u.exc_type.__name__, str(u.exc_value)))\n"),
              "");
    TransactionPayload payload;
    payload.transaction = OpenKitTransaction(reinterpret_cast<kit::KitTransaction*>(&stand_in), roll_back_broken);
    payload.kit = recorded<kit::KitDatabase>("kit");
    PyRef transaction = *new_transaction_object(std::move(payload));
    PyObject* kept = transaction.get();
    // Deallocation stops at the panic: the rest of the payload stays held.
    transaction.reset();
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(eval("reports"), "ok: [('PanicException', 'rollback found no log')]");
    run("sys.unraisablehook = sys.__unraisablehook__");
    // What the stopped release kept, let go here so the leak check stays quiet.
    TransactionObject::from(kept).payload.kit.reset();
}

TEST_F(ClassesTest, DowncastAcceptsOnlyDatabases) {
    PyRef db = database("kit");
    auto accepted = downcast_database(db.get());
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ((*accepted)->as_object(), db.get());

    PyRef one = PyRef::steal(PyLong_FromLong(1));
    EXPECT_EQ(error_text(downcast_database(one.get()).error()),
              "TypeError: 'int' object is not an instance of 'Database'");
    PyRef transaction = *new_transaction_object(TransactionPayload{});
    EXPECT_EQ(error_text(downcast_database(transaction.get()).error()),
              "TypeError: 'Transaction' object is not an instance of 'Database'");
}

}  // namespace
}  // namespace rerazuder::kitpy
