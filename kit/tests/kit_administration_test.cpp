// Administration through the kit: users, roles and the authentication
// mode against the engine; stored routines through doubles and through the
// engine; online index jobs through their seam's double; the trigger policy
// of the open database.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/include/jobs.h"
#include "core/include/values.h"
#include "core/include/security/authentication_mode.h"
#include "core/include/security/user_accounts.h"
#include "core/include/routines/procedure_replacement.h"
#include "kit/src/db/index_jobs.h"
#include "kit/src/db/stored_routines.h"
#include "kit/tests/kit_test_support.h"

namespace rerazuder::kit {
namespace {

using testing::KitDatabaseFixture;
using testing::value;

// Adds nothing to the base fixture. It only gives these tests their own suite name; db_path() and
// create_db() are inherited.
class KitAdministrationTest : public KitDatabaseFixture {};

// Folds a void result into one string, so a single EXPECT_EQ checks either success or the exact
// error text, and a mismatch prints the message.
std::string outcome(const KitResult<void>& result) { return result ? "ok" : result.error().text(); }

// Works through successive handles on one path: the creating admin, then bob, then admin again,
// then a handle without credentials. Each block ends its handle's lifetime before the path is
// opened again, so what a later block sees must have been stored.
TEST_F(KitAdministrationTest, CredentialedDatabasesAnswerOnlyTheirAdministrators) {
    {
        auto admin = KitDatabase::create_with_credentials(db_path(), testing::two_table_schema(), "admin", "admin-pw");
        ASSERT_TRUE(admin) << admin.error().text();
        KitDatabase& db = **admin;
        EXPECT_TRUE(db.roles().empty());
        ASSERT_EQ(outcome(db.create_user("bob", "bob-pw")), "ok");
        ASSERT_EQ(outcome(db.create_role("readers")), "ok");
        ASSERT_EQ(outcome(db.grant_role("bob", "readers")), "ok");
        ASSERT_EQ(outcome(db.grant_permission("readers", core::Permission::select("users"))), "ok");
        // The comparison is order-sensitive: the creating admin is listed as a user beside bob,
        // while the role list was empty until readers was added.
        EXPECT_EQ(db.users(), (std::vector<std::string>{"admin", "bob"}));
        EXPECT_EQ(db.roles(), (std::vector<std::string>{"readers"}));

        auto bob = db.verify_user("bob", "bob-pw");
        ASSERT_TRUE(bob) << bob.error().text();
        ASSERT_TRUE(bob->has_value());
        EXPECT_EQ((*bob)->username, "bob");
        EXPECT_EQ((*bob)->roles, (std::vector<std::string>{"readers"}));
        // A wrong password and an unknown user give the same answer, a successful result holding
        // an empty optional. An error result is kept for calls that could not be carried out,
        // hence the two separate checks.
        for (const auto& [user, password] : {std::pair{"bob", "wrong"}, std::pair{"nobody", "bob-pw"}}) {
            auto none = db.verify_user(user, password);
            ASSERT_TRUE(none) << none.error().text();
            EXPECT_FALSE(none->has_value()) << user;
        }
        // A second enable is refused, so it cannot add or swap an administrator on a database that
        // already requires credentials.
        EXPECT_EQ(outcome(db.enable_auth("second", "pw")),
                  "validation error: database already has require_auth enabled");
    }
    {
        auto opened = KitDatabase::open_with_credentials(db_path(), "bob", "bob-pw");
        ASSERT_TRUE(opened) << opened.error().text();
        KitDatabase& bob = **opened;
        struct Refused {
            const char* what;
            KitResult<void> result;
        };
        // The calls run here, in list order, while the vector is being built, so all of them have
        // happened before the first assertion. verify_user has another result type, so its entry
        // is reduced to success or error; it is called twice because the first result is used up
        // by the condition.
        const std::vector<Refused> refused = {
            {"grant_permission", bob.grant_permission("readers", core::Permission::admin())},
            {"create_user", bob.create_user("eve", "pw")},
            {"disable_auth", bob.disable_auth()},
            {"verify_user of another user",
             bob.verify_user("admin", "admin-pw") ? KitResult<void>{} : kit_fail(bob.verify_user("admin", "admin-pw").error())},
        };
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.what);
            ASSERT_FALSE(r.result);
            // Compares the kind, not the text, since the four operations may word their refusals
            // differently.
            EXPECT_EQ(r.result.error().kind, KitErrorKind::PermissionDenied);
        }
        // The refused calls must also have left no trace: disable_auth did not switch the mode and
        // create_user did not add eve.
        EXPECT_TRUE(bob.require_auth_enabled());
        EXPECT_EQ(bob.users(), (std::vector<std::string>{"admin", "bob"}));
        // Its own password a handle may test.
        auto own = bob.verify_user("bob", "bob-pw");
        ASSERT_TRUE(own) << own.error().text();
        EXPECT_TRUE(own->has_value());
    }
    {
        auto opened = KitDatabase::open_with_credentials(db_path(), "admin", "admin-pw");
        ASSERT_TRUE(opened) << opened.error().text();
        KitDatabase& admin = **opened;
        ASSERT_EQ(outcome(admin.disable_auth()), "ok");
        // The open handle reports the new mode at once, without a reopen, and a repeated disable
        // is an error and not a silent success.
        EXPECT_FALSE(admin.require_auth_enabled());
        EXPECT_EQ(outcome(admin.disable_auth()), "validation error: database does not have require_auth enabled");
    }
    // Credentialless again: anyone may test a password.
    auto plain = KitDatabase::open(db_path());
    ASSERT_TRUE(plain) << plain.error().text();
    auto admin = (*plain)->verify_user("admin", "admin-pw");
    ASSERT_TRUE(admin) << admin.error().text();
    // The admin account outlives disable_auth: the mode is dropped, but the stored user and
    // password still verify.
    EXPECT_TRUE(admin->has_value());
}

// Makes the change on one open handle. Before it there are no users and disabling fails; after it
// the named user is the only one listed and a second enable fails, although it names a different
// user.
TEST_F(KitAdministrationTest, EnableAuthTurnsACredentiallessDatabaseCredentialed) {
    auto db = create_db();
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->users().empty());
    EXPECT_EQ(outcome(db->disable_auth()), "validation error: database does not have require_auth enabled");
    ASSERT_EQ(outcome(db->enable_auth("root", "root-pw")), "ok");
    EXPECT_TRUE(db->require_auth_enabled());
    EXPECT_EQ(db->users(), (std::vector<std::string>{"root"}));
    EXPECT_EQ(outcome(db->enable_auth("root2", "pw")), "validation error: database already has require_auth enabled");
}

// Stores what it is given and records the calls.
class RecordingRoutines final : public StoredRoutines {
public:
    // Hands the trigger back unchanged, so the caller's result shows exactly what the kit code
    // prepared before it reached this seam. The logged prefix shows which replace flag arrived.
    KitResult<core::StoredTrigger> put_trigger(const KitDatabase&, core::StoredTrigger trigger,
                                               bool replace) const override {
        calls.push_back(std::string(replace ? "replace " : "create ") + trigger.name);
        return trigger;
    }
    KitResult<void> drop_trigger(const KitDatabase&, const std::string& name) const override {
        calls.push_back("drop " + name);
        return {};
    }
    // Neither procedure storage nor procedure removal is logged here, so a test cannot use calls
    // to prove that they happened.
    KitResult<core::StoredProcedure> put_procedure(const KitDatabase&, core::StoredProcedure procedure,
                                                   bool) const override {
        return procedure;
    }
    KitResult<void> drop_procedure(const KitDatabase&, const std::string&) const override { return {}; }
    // Keeps the converted arguments for inspection. The parameter hides the member of the same
    // name, so the assignment needs this->; a later call overwrites the earlier arguments.
    KitResult<core::ProcedureCallResult> run_procedure(const KitDatabase&, const std::string& name,
                                                       const std::map<std::string, core::Value>& args) const override {
        calls.push_back("call " + name);
        this->args = args;
        return core::ProcedureCallResult{};
    }
    // Mutable because the interface's methods are const, yet the double has to record from inside
    // them.
    mutable std::vector<std::string> calls;
    mutable std::map<std::string, core::Value> args;
};

// The audit trigger of the engine's checksum test, stamped by a caller.
constexpr std::string_view kAuditDocument =
    R"({"name":"audit","version":7,"target":{"kind":"table","name":"orders"},"timing":"after","event":"update",)"
    R"("update_of":["qty"],"target_columns":[],"program":{"steps":[{"kind":"insert","table":"log","cells":)"
    R"([{"column_id":0,"value":{"kind":"old_column","value":1}}]}]},"enabled":false,"checksum":"abc",)"
    R"("created_epoch":4,"updated_epoch":5})";
// The checksum expected after restamping. The document itself carries abc, so a match shows that
// the value was computed and not copied.
constexpr std::string_view kAuditChecksum = "1888e80057ae108f5bd18bf83f73665dee2129702e9003ba74070f59e0a05107";

// The caller's stamps must not survive: version 7 becomes 1, enabled false becomes true, abc
// becomes the computed checksum, and epochs 4 and 5 become 0.
TEST_F(KitAdministrationTest, TriggerDocumentsAreRestampedEnabled) {
    auto db = create_db();
    ASSERT_TRUE(db);
    RecordingRoutines routines;
    auto stored = put_trigger_document(*db, value(kAuditDocument), false, routines);
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(stored->version, 1u);
    EXPECT_TRUE(stored->enabled);
    EXPECT_EQ(stored->checksum, kAuditChecksum);
    EXPECT_EQ(stored->created_epoch, 0u);
    EXPECT_EQ(stored->updated_epoch, 0u);
    EXPECT_EQ(routines.calls, (std::vector<std::string>{"create audit"}));

    // A document with only a name fails while it is being read. The call count stays at 1, which
    // shows that the routines were not reached.
    auto malformed = put_trigger_document(*db, value(R"({"name":"audit"})"), true, routines);
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().kind, KitErrorKind::Storage);
    EXPECT_EQ(routines.calls.size(), 1u);

    // The database's own operations ask the engine, which judges the
    // trigger against its catalog (there is no table "orders").
    EXPECT_EQ(db->create_trigger(value(kAuditDocument)).error().text(),
              "trigger validation error: trigger audit references unknown target table orders");
    EXPECT_EQ(outcome(db->drop_procedure("p")), "integrity error: procedure p not found");
    // The refused create stored nothing, and looking up a missing trigger is a success with an
    // empty optional, unlike dropping a missing procedure, which is an error.
    auto none = db->trigger("audit");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
}

// A read-only procedure returning its argument, stored and called through
// the engine, replaced, dropped; it survives a reopen in between.
constexpr std::string_view kEchoDocument =
    R"({"name":"echo","version":9,"mode":"read_only","params":[{"name":"n","ty":{"kind":"int64"},)"
    R"("nullable":false}],"body":{"steps":[],"return_value":{"kind":"param","value":"n"}},)"
    R"("checksum":"x","created_epoch":0,"updated_epoch":0})";

TEST_F(KitAdministrationTest, ProceduresAreStoredCalledReplacedAndDroppedByTheEngine) {
    {
        auto db = create_db();
        ASSERT_TRUE(db);
        auto stored = db->create_procedure(value(kEchoDocument));
        ASSERT_TRUE(stored) << stored.error().text();
        // The document claims version 9 and epoch 0; the stored procedure starts at version 1 with
        // a positive epoch.
        EXPECT_EQ(stored->version, 1u);
        EXPECT_GT(stored->created_epoch, 0u);
        // Creating the same name again is refused even though the document is identical; changing
        // a stored procedure takes replace_procedure.
        auto again = db->create_procedure(value(kEchoDocument));
        ASSERT_FALSE(again);
        EXPECT_NE(again.error().text().find("procedure echo already exists"), std::string::npos)
            << again.error().text();
    }
    auto reopened = KitDatabase::open(db_path());
    ASSERT_TRUE(reopened) << reopened.error().text();
    KitDatabase& db = **reopened;
    auto called = db.call_procedure("echo", value(R"({"n":42})"));
    ASSERT_TRUE(called) << called.error().text();
    EXPECT_EQ(called->output.kind, core::ProcedureCallOutputKind::Scalar);
    EXPECT_EQ(called->output.scalar, core::Value::int64(42));
    // A read-only call commits nothing, so it reports no epoch.
    EXPECT_FALSE(called->epoch.has_value());
    // The parameter n is declared not nullable, so leaving it out fails the call and no null is
    // put in its place.
    auto unbound = db.call_procedure("echo", value(R"({})"));
    ASSERT_FALSE(unbound);
    EXPECT_NE(unbound.error().text().find("missing required procedure parameter n"), std::string::npos)
        << unbound.error().text();

    auto replaced = db.replace_procedure(value(kEchoDocument));
    ASSERT_TRUE(replaced) << replaced.error().text();
    // The version counts on from the stored 1, across the reopen, and again ignores the 9 in the
    // document.
    EXPECT_EQ(replaced->version, 2u);
    ASSERT_EQ(outcome(db.drop_procedure("echo")), "ok");
    // The second drop fails, which proves that the first one removed the procedure.
    EXPECT_EQ(outcome(db.drop_procedure("echo")), "integrity error: procedure echo not found");
}

TEST_F(KitAdministrationTest, ProcedureArgumentsAreScalarsConvertedBeforeTheCall) {
    auto db = create_db();
    ASSERT_TRUE(db);
    RecordingRoutines routines;
    // The valid argument a does not help: one array among the arguments refuses the whole call,
    // and the routines see nothing.
    auto refused = call_procedure_with(*db, "p", value(R"({"a":1,"n":[1,2]})"), routines);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "validation error: procedure args only support scalar JSON values");
    EXPECT_TRUE(routines.calls.empty());

    auto called = call_procedure_with(
        *db, "p", value(R"({"n":"x","big":9223372036854775808,"neg":-3,"top":9223372036854775807,"f":0.5,"t":true,"z":null})"),
        routines);
    ASSERT_TRUE(called) << called.error().text();
    EXPECT_EQ(routines.calls, (std::vector<std::string>{"call p"}));
    // Strings arrive as bytes. An integer stays int64 up to 9223372036854775807; one more, 2^63,
    // no longer fits and becomes float64. That power of two is exact in a double, so the equality
    // check is reliable.
    const std::map<std::string, core::Value> expected = {
        {"n", core::Value::bytes({'x'})},
        {"big", core::Value::float64(9223372036854775808.0)},
        {"neg", core::Value::int64(-3)},
        {"top", core::Value::int64(9223372036854775807)},
        {"f", core::Value::float64(0.5)},
        {"t", core::Value::boolean(true)},
        {"z", core::Value::null()},
    };
    EXPECT_EQ(routines.args, expected);
}

TEST_F(KitAdministrationTest, TheTriggerPolicyIsOneRecordOfTheOpenDatabase) {
    {
        auto db = create_db();
        ASSERT_TRUE(db);
        const core::TriggerConfig defaults{32, 10000, false};
        EXPECT_EQ(db->trigger_config(), defaults);
        // A refused configuration is refused as a whole: the depth of 0 is the fault, and neither
        // 77 nor true may slip in, as the next check shows.
        EXPECT_EQ(outcome(db->set_trigger_config({0, 77, true})),
                  "validation error: trigger max_depth must be greater than 0");
        EXPECT_EQ(db->trigger_config(), defaults);
        ASSERT_EQ(outcome(db->set_trigger_config({5, 20, true})), "ok");
        EXPECT_EQ(db->trigger_config(), (core::TriggerConfig{5, 20, true}));
        // Changes only the last field; the 5 and 20 set just before must stay.
        db->set_recursive_triggers(false);
        EXPECT_EQ(db->trigger_config(), (core::TriggerConfig{5, 20, false}));
    }
    auto reopened = KitDatabase::open(db_path());
    ASSERT_TRUE(reopened) << reopened.error().text();
    // The policy belongs to the open handle and is not stored with the database, so a reopen
    // brings back the defaults.
    EXPECT_EQ((*reopened)->trigger_config(), (core::TriggerConfig{32, 10000, false}));
}

// Jobs the test lays out; a running job's wait of 0 ns fails at once with
// the registry's deadline error.
class ScriptedBuilds final : public OnlineIndexBuilds {
public:
    // Returns 41 where start_replace returns 42, so the id alone tells which of the two was
    // called.
    KitResult<std::uint64_t> start_create(const KitDatabase&, const std::string& table,
                                          core::IndexDef definition) const override {
        calls.push_back("create " + table + " " + definition.name);
        return 41;
    }
    KitResult<std::uint64_t> start_replace(const KitDatabase&, const std::string& table, const std::string& old_name,
                                           core::IndexDef definition) const override {
        calls.push_back("replace " + table + " " + old_name + " by " + definition.name);
        return 42;
    }
    // An unknown id is a success with an empty optional here, but an error in wait_for_job.
    // Turning the empty answer into an error is therefore left to the caller.
    KitResult<std::optional<core::JobRecord>> get_job(const KitDatabase&, std::uint64_t id) const override {
        const auto found = jobs.find(id);
        if (found == jobs.end()) return std::optional<core::JobRecord>();
        return std::optional<core::JobRecord>(found->second);
    }
    KitResult<core::JobRecord> wait_for_job(const KitDatabase&, std::uint64_t id,
                                            std::chrono::nanoseconds timeout) const override {
        const auto found = jobs.find(id);
        if (found == jobs.end()) return kit_fail(kit_error_from_job_error(core::JobError::not_found(id)));
        // The double never sleeps: a running job with a nonzero timeout is returned at once, still
        // running.
        if (found->second.state == core::JobState::Running && timeout == std::chrono::nanoseconds(0)) {
            return kit_fail(kit_error_from_job_error(core::JobError::timeout(id)));
        }
        return found->second;
    }
    KitResult<void> cancel_job(const KitDatabase&, std::uint64_t) const override { return {}; }
    KitResult<void> resume_build(const KitDatabase&, std::uint64_t) const override { return {}; }

    // Filled directly by the test and only read by the const methods, so it needs no mutable,
    // unlike calls.
    std::map<std::uint64_t, core::JobRecord> jobs;
    mutable std::vector<std::string> calls;
};

Index index_on(std::string name, std::vector<std::string> columns) {
    Index index;
    index.name = std::move(name);
    index.columns = std::move(columns);
    return index;
}

TEST_F(KitAdministrationTest, OnlineIndexJobsNeedOneColumnAndAnIndexBuildJob) {
    Schema schema = testing::two_table_schema();
    std::vector<Table> tables = schema.tables();
    // The index goes onto a copy of the table list, so the schema has to be rebuilt from it below.
    // The replace case later looks up old on pairs, so this position must be that table.
    tables[1].indexes.push_back(index_on("old", {"b"}));
    auto with_index = Schema::from_tables(tables);
    ASSERT_TRUE(with_index);
    auto db = create_db(*with_index);
    ASSERT_TRUE(db);
    ScriptedBuilds builds;

    struct Case {
        const char* what;
        KitResult<std::uint64_t> result;
        std::string expected;
    };
    // Each start call runs while the list is built, and expected holds either the error text or
    // the returned id. The unknown old index case also passes two columns, yet the missing index
    // is reported, which fixes the order of those checks.
    const std::vector<Case> cases = {
        {"two columns", start_create_index_with(*db, "pairs", index_on("ab", {"a", "b"}), builds),
         "validation error: online index jobs require exactly one column; index ab has 2"},
        {"no column", start_create_index_with(*db, "pairs", index_on("none", {}), builds),
         "validation error: online index jobs require exactly one column; index none has 0"},
        {"unknown table", start_create_index_with(*db, "nope", index_on("ia", {"a"}), builds),
         "validation error: table nope not found"},
        {"unknown old index", start_replace_index_with(*db, "pairs", "gone", index_on("ab", {"a", "b"}), builds),
         "validation error: index gone not found on table pairs"},
        {"create", start_create_index_with(*db, "pairs", index_on("ia", {"a"}), builds), "41"},
        {"replace", start_replace_index_with(*db, "pairs", "old", index_on("new", {"a"}), builds), "42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result ? std::to_string(*c.result) : c.result.error().text(), c.expected);
    }
    // Only the two accepted cases reach the double. The names arrive with their column appended:
    // ia on a becomes ia_a, and the existing old on b is addressed as old_b.
    EXPECT_EQ(builds.calls, (std::vector<std::string>{"create pairs ia_a", "replace pairs old_b by new_a"}));

    // The kind is left at its default, which index_build_with accepts as an index build; the
    // backfill job sets another kind in order to be refused.
    core::JobRecord running;
    running.job_id = 7;
    running.state = core::JobState::Running;
    core::JobRecord backfill;
    backfill.job_id = 8;
    backfill.kind = core::JobKind::ColumnBackfill;
    builds.jobs = {{7, running}, {8, backfill}};
    EXPECT_EQ(index_build_with(*db, 5, builds).error().text(), "validation error: job 5 not found");
    EXPECT_EQ(index_build_with(*db, 8, builds).error().text(), "validation error: job 8 is not an index build");
    auto record = index_build_with(*db, 7, builds);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->job_id, 7u);
    auto waited = wait_index_build_with(*db, 7, 0, 0, builds);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().kind, KitErrorKind::Storage);
    // Waiting does not check the kind: job 8 is returned here although index_build_with refused
    // it. Its state is left at a default other than Running, or this zero wait would fail as it
    // did for job 7.
    EXPECT_EQ(wait_index_build_with(*db, 8, 0, 0, builds).value().job_id, 8u);

    // The database's own jobs: a build runs to its end and is then read,
    // waited for and refused a cancel or a resume.
    auto started = db->start_create_index("pairs", index_on("ia", {"a"}));
    ASSERT_TRUE(started) << started.error().text();
    auto done = db->wait_index_build(*started, 60, 0);
    ASSERT_TRUE(done) << done.error().text();
    // A successful wait only means that the job ended in time. Whether the build worked is in the
    // state, and the job's own error is printed if it did not.
    EXPECT_EQ(done->state, core::JobState::Succeeded) << done->error.value_or("");
    auto read = db->index_build(*started);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->state, core::JobState::Succeeded);
    EXPECT_EQ(db->index_build(*started + 100).error().text(),
              fmt::format("validation error: job {} not found", *started + 100));
    // Only the refusal is checked, not its wording: a finished job can be neither cancelled nor
    // resumed.
    EXPECT_NE(outcome(db->cancel_index_build(*started)), "ok");
    EXPECT_NE(outcome(db->resume_index_build(*started)), "ok");
}

}  // namespace
}  // namespace rerazuder::kit
