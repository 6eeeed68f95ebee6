// Whole-table reads of Database outside a transaction pass the read gates
// like every read shown to a caller: a principal under a row policy sees
// its own rows only, whichever path the batched scan takes.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/include/security/security_catalog.h"
#include "core/include/security/security_catalog_replacement.h"
#include "core/include/security/user_accounts.h"
#include "kit-python/src/classes.h"
#include "kit-python/src/module_init.h"
#include "kit-python/tests/module_fixtures.h"
#include "kit/include/database/engine_table_access.h"
#include "kit/include/database/kit_database.h"
#include "core/include/ddl/catalog_commands.h"

namespace rerazuder::kitpy {
namespace {

constexpr const char* kDocs =
    R"({"tables":[{"id":1,"name":"docs","columns":[)"
    R"({"id":1,"name":"id","storage_type":"int64","application_type":"int64","nullable":false,"primary_key":true,)"
    R"("default":null,"generated":false},)"
    R"({"id":2,"name":"owner","storage_type":"text","application_type":"text","nullable":true,"primary_key":false,)"
    R"("default":null,"generated":false}],"primary_key":["id"]}]})";

core::SecurityCatalog own_rows_only() {
    core::RowPolicy policy;
    policy.name = "own_rows";
    policy.table = "docs";
    policy.command = core::PolicyCommand::Select;
    policy.permissive = true;
    policy.using_ = core::SecurityExpr::column_eq_current_user(2);
    core::SecurityCatalog security;
    security.rls_tables = {"docs"};
    security.policies = {policy};
    return security;
}

class DatabaseScansTest : public testing::ModuleTest {
protected:
    DatabaseScansTest() : root_(fresh_root("scans")) {
        bind_text("root", root_.string());
        bind_text("schema", kDocs);
    }
    ~DatabaseScansTest() override { std::filesystem::remove_all(root_); }

    void bind_text(const char* name, const std::string& text) {
        PyRef value = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        bind(name, value.get());
    }

    // docs rows 1 (dave's) and 2 (erin's) under a policy that shows each
    // user its own rows; flushed into runs when `flushed`.
    void make_docs(bool flushed) {
        ASSERT_EQ(run("db = rz.Database.create_with_credentials(root, schema, 'admin', 'admin-pw')\n"
                      "db.set_spill_threshold(1)\n"
                      "db.create_role('reader')\n"
                      "db.grant_permission('reader', 'select:docs')\n"
                      "for name in ('dave', 'erin'):\n"
                      "    db.create_user(name, 'pw')\n"
                      "    db.grant_role(name, 'reader')\n"
                      "txn = db.begin()\n"
                      "txn.insert_many_py('docs', [{'id': 1, 'owner': 'dave'}, {'id': 2, 'owner': 'erin'}])\n"
                      "txn.commit()\n"),
                  "");
        PyObject* db = PyDict_GetItemString(globals_.get(), "db");
        const core::Database& engine = *DatabaseObject::from(db).payload.kit->engine();
        auto secured = core::set_security_policy(engine, own_rows_only());
        ASSERT_TRUE(secured) << secured.error().message();
        if (flushed) {
            ASSERT_EQ(run("db.flush()\nassert db.table_run_count('docs') == 1"), "");
        }
        ASSERT_EQ(run("db.close()\ndave = rz.Database.open_with_credentials(root, 'dave', 'pw')"), "");
    }

    std::filesystem::path root_;
};

TEST_F(DatabaseScansTest, PrincipalUnderARowPolicyReadsOnlyItsRows) {
    for (bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "in runs" : "in memory");
        std::filesystem::remove_all(root_);
        make_docs(flushed);
        EXPECT_EQ(run("seen = []\n"
                      "assert dave.scan_batched('docs', 0, seen.extend) is None\n"
                      "assert seen == [{'id': 1, 'owner': 'dave'}], seen\n"
                      "assert dave.rows_at_epoch('docs', dave.snapshot_epoch()) == seen\n"
                      "assert dave.export_tsv('docs') == 'id\\towner\\n1\\tdave\\n'\n"),
                  "");
        EXPECT_EQ(run("dave.close()"), "");
    }
}

}  // namespace
}  // namespace rerazuder::kitpy
