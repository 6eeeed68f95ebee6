#include "core/src/ddl/catalog_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/commands/command_log.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/wal/wal.h"
#include "core/src/wal/wal_record.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/database/database_test_support.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using database_test::CoreOptions;
using database_test::ScratchCore;
using database_test::user;

// alice reads table t; root administers; the roles writer and spare are unheld.
CoreOptions secured(bool replica = false) {
    CoreOptions options;
    options.catalog.db_epoch = 1;
    options.catalog.security_version = 1;
    options.catalog.require_auth = true;
    options.catalog.roles = {RoleEntry{"reader", {Permission::select("t")}, 1},
                             RoleEntry{"writer", {Permission::all()}, 1}, RoleEntry{"spare", {}, 1}};
    options.catalog.users = {user(1, "alice", {"reader"}), user(2, "root", {}, true)};
    // A catalog the publication's validation accepts: every user has a
    // password, ids below next_user_id, the table the grants name exists.
    for (UserEntry& entry : options.catalog.users) entry.password_hash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA";
    options.catalog.next_user_id = 3;
    options.catalog.tables = {catalog_testing::live_table(1, "t", 1)};
    options.catalog.next_table_id = 2;
    options.read_only_replica = replica;
    return options;
}

std::optional<Principal> principal_of(const Catalog& catalog, const std::string& name) {
    for (const UserEntry& entry : catalog.users) {
        if (entry.username == name) return build_principal(entry, catalog.roles);
    }
    return std::nullopt;
}

const UserEntry* find_user(const Catalog& catalog, const std::string& name) {
    auto it = std::find_if(catalog.users.begin(), catalog.users.end(),
                           [&](const UserEntry& u) { return u.username == name; });
    return it == catalog.users.end() ? nullptr : &*it;
}

const RoleEntry* find_role(const Catalog& catalog, const std::string& name) {
    auto it = std::find_if(catalog.roles.begin(), catalog.roles.end(),
                           [&](const RoleEntry& r) { return r.name == name; });
    return it == catalog.roles.end() ? nullptr : &*it;
}

bool holds(const std::vector<Permission>& permissions, const Permission& permission) {
    return std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

std::string catalog_text(const Catalog& catalog) {
    auto text = encode_catalog_envelope(catalog);
    return text ? *text : text.error().message();
}

// The CATALOG file's catalog as text, or what went wrong.
std::string catalog_file_text(const ScratchCore& scratch) {
    auto root = open_durable_root(scratch.dir().path());
    if (!root) return "no root";
    auto file = open_durable_file_for_read(*root, kCatalogFileName);
    if (!file) return "no file";
    auto loaded = load_catalog(std::move(*file), nullptr);
    if (!loaded || !*loaded) return "unreadable";
    return catalog_text(**loaded);
}

// The committed log records, in order.
std::vector<WalRecord> logged(const ScratchCore& scratch) {
    auto records = Wal::plan_recovery(scratch.core().root(), std::nullopt);
    EXPECT_TRUE(records.has_value()) << records.error().message();
    return records ? *records : std::vector<WalRecord>{};
}

// The catalog a logged CatalogSnapshot carries, as text.
std::string snapshot_text(const WalRecord& record) {
    const auto* ddl = record.op.get_if<Op::Ddl>();
    if (ddl == nullptr) return "not a DDL record";
    const auto* snapshot = std::get_if<DdlOp::CatalogSnapshot>(&ddl->op.value);
    if (snapshot == nullptr) return "not a catalog snapshot";
    auto parsed = parse_catalog_json(snapshot->catalog_json);
    return parsed ? catalog_text(*parsed) : parsed.error().message();
}

using Issue = std::function<Result<std::uint64_t>(const Database&)>;
using Check = std::function<bool(const Catalog&)>;

struct EntryCase {
    const char* entry;
    Issue issue;
    Check changed;
};

const std::vector<EntryCase>& entry_cases() {
    static const std::vector<EntryCase> cases = {
        {"grant_role", [](const Database& db) { return grant_role(db, "alice", "writer"); },
         [](const Catalog& c) { return find_user(c, "alice")->roles == std::vector<std::string>{"reader", "writer"}; }},
        {"revoke_role", [](const Database& db) { return revoke_role(db, "alice", "reader"); },
         [](const Catalog& c) { return find_user(c, "alice")->roles.empty(); }},
        {"set_user_admin", [](const Database& db) { return set_user_admin(db, "alice", true); },
         [](const Catalog& c) { return find_user(c, "alice")->is_admin; }},
        {"grant_permission", [](const Database& db) { return grant_permission(db, "reader", Permission::insert("t")); },
         [](const Catalog& c) { return holds(find_role(c, "reader")->permissions, Permission::insert("t")); }},
        {"revoke_permission",
         [](const Database& db) { return revoke_permission(db, "reader", Permission::select("t")); },
         [](const Catalog& c) { return !holds(find_role(c, "reader")->permissions, Permission::select("t")); }},
        {"drop_role", [](const Database& db) { return drop_role(db, "spare"); },
         [](const Catalog& c) { return find_role(c, "spare") == nullptr; }},
        {"drop_user", [](const Database& db) { return drop_user(db, "alice"); },
         [](const Catalog& c) { return find_user(c, "alice") == nullptr; }},
    };
    return cases;
}

TEST(CatalogCommandsTest, EachEntryChangesPublishesAndLogsItsCommand) {
    for (const EntryCase& c : entry_cases()) {
        SCOPED_TRACE(c.entry);
        ScratchCore scratch(secured());
        const Catalog before = scratch.core().catalog().snapshot();
        const Database database(scratch.shared(), principal_of(before, "root"));

        auto issued = c.issue(database);
        ASSERT_TRUE(issued.has_value()) << issued.error().message();

        const Catalog after = scratch.core().catalog().snapshot();
        EXPECT_TRUE(c.changed(after));
        EXPECT_EQ(after.catalog_version, before.catalog_version + 1);
        ASSERT_EQ(after.command_log.size(), before.command_log.size() + 1);
        EXPECT_EQ(scratch.core().catalog().published_security_version(), after.security_version);
        // Durable: the file holds exactly the catalog now current.
        EXPECT_EQ(catalog_file_text(scratch), catalog_text(after));

        // One transaction: the whole catalog, the commit time and the
        // commit marker of the epoch the call returned.
        const std::vector<WalRecord> records = logged(scratch);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(snapshot_text(records[0]), catalog_text(after));
        EXPECT_NE(records[1].op.get_if<Op::CommitTimestamp>(), nullptr);
        const auto* commit = records[2].op.get_if<Op::TxnCommit>();
        ASSERT_NE(commit, nullptr);
        EXPECT_TRUE(commit->added_runs.empty());
        EXPECT_EQ(records[0].txn_id, records[2].txn_id);
        EXPECT_EQ(commit->epoch, *issued);
        EXPECT_EQ(after.db_epoch, *issued);
        EXPECT_EQ(scratch.core().data_version(), *issued);
    }
}

// What a refused command must leave: the same catalog in memory, no file, an
// empty log and no epoch spent.
void expect_untouched(const ScratchCore& scratch, const Catalog& before) {
    EXPECT_EQ(catalog_text(scratch.core().catalog().snapshot()), catalog_text(before));
    EXPECT_EQ(catalog_file_text(scratch), "no file");
    EXPECT_TRUE(logged(scratch).empty());
    EXPECT_EQ(scratch.core().data_version(), 0u);
}

TEST(CatalogCommandsTest, EachEntryIsRefusedWithoutPermissionOnAReplicaAndOnAPoisonedCore) {
    struct Refusal {
        const char* what;
        bool replica;
        const char* session;
        bool poisoned;
        const char* kind;
    };
    const Refusal refusals[] = {
        {"no admin permission", false, "alice", false, "PermissionDenied"},
        {"no principal", false, nullptr, false, "AuthRequired"},
        {"read-only replica", true, "root", false, "ReadOnlyReplica"},
        {"poisoned core", false, "root", true, "Other"},
    };
    for (const Refusal& r : refusals) {
        for (const EntryCase& c : entry_cases()) {
            SCOPED_TRACE(std::string(r.what) + " / " + c.entry);
            ScratchCore scratch(secured(r.replica));
            const Catalog before = scratch.core().catalog().snapshot();
            if (r.poisoned) scratch.core().poison()->poison_by_fsync();
            const Database database(scratch.shared(),
                                    r.session ? principal_of(before, r.session) : std::nullopt);

            auto issued = c.issue(database);
            ASSERT_FALSE(issued.has_value());
            EXPECT_EQ(error_kind_name(issued.error().kind()), r.kind) << issued.error().message();
            if (r.poisoned) {
                EXPECT_EQ(issued.error().message(), "database poisoned by fsync error");
            }
            expect_untouched(scratch, before);
        }
    }
}

TEST(CatalogCommandsTest, AnInvalidCommandLeavesCatalogFileAndLogUnchanged) {
    ScratchCore scratch(secured());
    const Catalog before = scratch.core().catalog().snapshot();
    const Database database(scratch.shared(), principal_of(before, "root"));

    auto missing_role = grant_role(database, "nobody", "ghost");
    ASSERT_FALSE(missing_role.has_value());
    EXPECT_EQ(missing_role.error().message(), "not found: role ghost not found");
    // Refused by its dry run: no epoch taken.
    expect_untouched(scratch, before);
    // Refused on the copy after its epoch was reserved: the epoch is
    // abandoned, so the visible epoch moves past it.
    auto missing_user = drop_user(database, "nobody");
    ASSERT_FALSE(missing_user.has_value());
    EXPECT_EQ(catalog_text(scratch.core().catalog().snapshot()), catalog_text(before));
    EXPECT_EQ(catalog_file_text(scratch), "no file");
    EXPECT_TRUE(logged(scratch).empty());
    EXPECT_EQ(scratch.core().data_version(), 1u);

    // The refusals spent no catalog version.
    auto granted = grant_role(database, "alice", "writer");
    ASSERT_TRUE(granted.has_value()) << granted.error().message();
    EXPECT_EQ(*granted, 2u);
    EXPECT_EQ(scratch.core().data_version(), 2u);
    EXPECT_EQ(scratch.core().catalog().snapshot().catalog_version, before.catalog_version + 1);
}

TEST(CatalogCommandsTest, ACatalogThatCannotBeSavedAfterTheLoggedCommandPoisonsTheCore) {
    ScratchCore scratch(secured());
    const Catalog before = scratch.core().catalog().snapshot();
    const Database database(scratch.shared(), principal_of(before, "root"));
    fault::testing::InjectionScope injection;
    fault::testing::arm("catalog.publish.before", fault::FailAction{});

    auto issued = grant_role(database, "alice", "writer");
    ASSERT_FALSE(issued.has_value());
    EXPECT_EQ(error_kind_name(issued.error().kind()), "DurableCommit");
    EXPECT_TRUE(scratch.core().poison()->is_set());
    // The change is durable in the log, so memory already shows it.
    const Catalog after = scratch.core().catalog().snapshot();
    EXPECT_NE(catalog_text(after), catalog_text(before));
    const std::vector<WalRecord> records = logged(scratch);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(snapshot_text(records[0]), catalog_text(after));
    fault::testing::disarm("catalog.publish.before");
    EXPECT_FALSE(revoke_role(database, "alice", "reader").has_value());
}

TEST(CatalogCommandsTest, ACommandThatChangesNothingTakesNoEpochAndWritesNothing) {
    ScratchCore scratch(secured());
    const Catalog before = scratch.core().catalog().snapshot();
    const Database database(scratch.shared(), principal_of(before, "root"));

    auto granted = grant_role(database, "alice", "reader");
    ASSERT_TRUE(granted.has_value()) << granted.error().message();
    EXPECT_EQ(*granted, 0u);
    expect_untouched(scratch, before);

    // The next change takes the epoch after the last published one.
    auto next = grant_role(database, "alice", "writer");
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(*next, 1u);
}

TEST(CatalogCommandsTest, ARoleIsCreatedAtTheEpochOfItsChange) {
    ScratchCore scratch(secured());
    const Catalog before = scratch.core().catalog().snapshot();
    const Database root(scratch.shared(), principal_of(before, "root"));
    const Database alice(scratch.shared(), principal_of(before, "alice"));

    auto refused = create_role(alice, "auditor");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(error_kind_name(refused.error().kind()), "PermissionDenied");
    expect_untouched(scratch, before);

    auto created = create_role(root, "auditor");
    ASSERT_TRUE(created.has_value()) << created.error().message();
    const Catalog after = scratch.core().catalog().snapshot();
    const RoleEntry* role = find_role(after, "auditor");
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(role->created_epoch, *created);
    EXPECT_EQ(catalog_file_text(scratch), catalog_text(after));
}

TEST(CatalogCommandsTest, AFailingDurableWriteHookWritesNothingAndSpendsNoVisibleEpoch) {
    ScratchCore scratch(secured());
    const Catalog before = scratch.core().catalog().snapshot();
    const Database database(scratch.shared(), principal_of(before, "root"));

    const DurableWriteHook refuse = [] { return Result<void>(fail(Error::cancelled())); };
    auto hooked = create_role(database, "auditor", refuse);
    ASSERT_FALSE(hooked.has_value());
    EXPECT_EQ(error_kind_name(hooked.error().kind()), "Cancelled");
    EXPECT_EQ(catalog_text(scratch.core().catalog().snapshot()), catalog_text(before));
    EXPECT_TRUE(logged(scratch).empty());

    // Its epoch was abandoned: the next change becomes visible at once.
    auto created = create_role(database, "auditor");
    ASSERT_TRUE(created.has_value()) << created.error().message();
    EXPECT_EQ(*created, 2u);
    EXPECT_EQ(scratch.core().data_version(), 2u);
}

TEST(CatalogCommandsTest, AFailedLogAppendLeavesTheOutcomeUnknownAndPoisons) {
    ScratchCore scratch(secured());
    const Catalog before = scratch.core().catalog().snapshot();
    const Database database(scratch.shared(), principal_of(before, "root"));
    fault::testing::InjectionScope injection;
    fault::testing::arm("wal.append.before", fault::FailAction{});

    auto issued = create_role(database, "auditor");
    ASSERT_FALSE(issued.has_value());
    EXPECT_EQ(error_kind_name(issued.error().kind()), "CommitOutcomeUnknown");
    EXPECT_EQ(catalog_text(scratch.core().catalog().snapshot()), catalog_text(before));
    fault::testing::disarm("wal.append.before");

    auto refused = create_role(database, "other");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "database poisoned by fsync error");
}

}  // namespace
}  // namespace rerazuder::core
