#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/include/database.h"
#include "core/include/routines.h"
#include "core/include/security.h"
#include "query/src/arrow/array.h"
#include "query/src/arrow/record_batch.h"
#include "query/src/commands/security_change.h"
#include "query/src/commands/trigger_body.h"
#include "query/src/commands/trigger_when.h"
#include "query/src/parser/parser.h"
#include "query/src/session/sql_session.h"
#include "query/src/session/statement_execution.h"
#include "query/tests/support/scratch_database.h"

namespace rerazuder::query {
namespace {

// Sessions on one scratch database, as the kit opens them.
class TriggerAndSecurityStatements : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.db);
        first = open();
        second = open();
        ok(first, "CREATE TABLE t (id BIGINT PRIMARY KEY, owner TEXT, c TEXT, n BIGINT)");
        ok(first, "CREATE TABLE log (id BIGINT PRIMARY KEY, note TEXT)");
    }

    std::shared_ptr<SqlSession> open() {
        auto opened = open_sql_session(scratch.db);
        EXPECT_TRUE(opened.has_value()) << to_string(opened.error());
        return opened ? *opened : nullptr;
    }

    static void ok(const std::shared_ptr<SqlSession>& session, std::string_view text) {
        auto done = execute_nested_sql(session, text);
        ASSERT_TRUE(done.has_value()) << text << ": " << to_string(done.error());
    }

    static std::string error_of(const std::shared_ptr<SqlSession>& session, std::string_view text) {
        auto done = execute_nested_sql(session, text);
        return done ? "succeeded" : to_string(done.error());
    }

    RegisteredQuery executing(SqlSession& session) {
        auto query = register_query(*session.registry, session.observer, {}).value();
        EXPECT_TRUE(query.control->transition(QueryState::Queued, QueryState::Planning));
        EXPECT_TRUE(query.control->transition(QueryState::Planning, QueryState::Executing));
        return query;
    }

    std::vector<std::string> mask_names() const {
        std::vector<std::string> out;
        for (const core::ColumnMask& mask : core::security_catalog(*scratch.db).masks) out.push_back(mask.name);
        return out;
    }

    std::vector<std::string> policy_names() const {
        std::vector<std::string> out;
        for (const core::RowPolicy& policy : core::security_catalog(*scratch.db).policies) out.push_back(policy.name);
        return out;
    }

    // A security change of `first` that lets `rival` run on `second` between
    // its copy and its write.
    QueryResult<void> mask_with_rival(std::string name, std::string_view rival) {
        auto query = executing(*first);
        commands::SecurityChange change{
            .statement = "CREATE MASK",
            .table = "t",
            .edit = [&](core::SecurityCatalog& security) -> QueryResult<bool> {
                security.masks.push_back(core::ColumnMask{.name = name,
                                                          .table = "t",
                                                          .column = 3,
                                                          .strategy = core::MaskStrategy::null(),
                                                          .exempt_subjects = {}});
                return true;
            },
            .before_write = [&] { ok(second, rival); },
        };
        return commands::change_security_catalog(*first, *scratch.db, query, change);
    }

    test::ScratchDatabase scratch;
    std::shared_ptr<SqlSession> first;
    std::shared_ptr<SqlSession> second;
};

TEST_F(TriggerAndSecurityStatements, SecurityChangesInTurnAllSurvive) {
    ok(first, "CREATE POLICY p1 ON t USING (owner = 'a')");
    ok(second, "CREATE MASK m ON t(c) USING NULL");
    ok(first, "CREATE MASK m2 ON t(c) USING REDACT 'x'");
    EXPECT_EQ(policy_names(), std::vector<std::string>{"p1"});
    EXPECT_EQ(mask_names(), (std::vector<std::string>{"m", "m2"}));
}

TEST_F(TriggerAndSecurityStatements, AnInterleavedSecurityChangeIsRefusedNotLost) {
    const std::uint64_t before = scratch.db->core().catalog().security_version();
    auto interleaved = mask_with_rival("m", "CREATE POLICY p1 ON t USING (owner = 'a')");
    ASSERT_FALSE(interleaved.has_value());
    EXPECT_EQ(to_string(interleaved.error()), "rerazuder error: transaction conflict: security policy changed during CREATE MASK");
    // The rival's policy stays; the refused mask wrote nothing.
    EXPECT_EQ(policy_names(), std::vector<std::string>{"p1"});
    EXPECT_TRUE(mask_names().empty());
    EXPECT_EQ(scratch.db->core().catalog().security_version(), before + 1);
    // Run again with nothing in between, it goes through.
    ok(first, "CREATE MASK m ON t(c) USING NULL");
    EXPECT_EQ(mask_names(), std::vector<std::string>{"m"});
}

class EventLog final : public core::SqlExecutionObserver {
public:
    void notify(std::uint8_t event) override { events.push_back(event); }
    std::vector<std::uint8_t> events;
};

TEST_F(TriggerAndSecurityStatements, BodiesCompileToTheFourStepKindsAndAreStoredSealed) {
    auto observer = std::make_shared<EventLog>();
    first->observer.install(observer);
    ok(first, "CREATE TRIGGER r BEFORE INSERT ON t BEGIN SELECT RAISE(FAIL, NEW.c); END");
    // One body statement and two values: one compile checkpoint for each.
    EXPECT_EQ(std::count(observer->events.begin(), observer->events.end(), std::uint8_t{15}), 1);
    observer->events.clear();
    ok(first, "CREATE TRIGGER i AFTER INSERT ON t BEGIN INSERT INTO log VALUES (NEW.id, 'x'); END");
    EXPECT_EQ(std::count(observer->events.begin(), observer->events.end(), std::uint8_t{15}), 2);
    ok(first, "CREATE TRIGGER u AFTER UPDATE OF c, n ON t BEGIN UPDATE log SET note = NEW.c WHERE id = OLD.id; END");
    ok(first, "CREATE TRIGGER d AFTER DELETE ON t BEGIN DELETE FROM log WHERE 5 = id; END");
    struct Case {
        const char* name;
        core::TriggerStepKind kind;
    };
    for (const Case& c : {Case{"r", core::TriggerStepKind::Raise}, Case{"i", core::TriggerStepKind::Insert},
                          Case{"u", core::TriggerStepKind::UpdateByPk}, Case{"d", core::TriggerStepKind::DeleteByPk}}) {
        const auto stored = core::trigger_by_name(*scratch.db, c.name);
        ASSERT_TRUE(stored.has_value()) << c.name;
        ASSERT_EQ(stored->program.steps.size(), 1u) << c.name;
        EXPECT_EQ(stored->program.steps[0].kind, c.kind) << c.name;
        EXPECT_EQ(stored->version, 1u);
        EXPECT_TRUE(stored->enabled);
        auto checksum = core::trigger_checksum(*stored);
        ASSERT_TRUE(checksum.has_value());
        EXPECT_EQ(stored->checksum, *checksum) << c.name;
    }
    EXPECT_EQ(core::trigger_by_name(*scratch.db, "u")->update_of, (std::vector<std::string>{"c", "n"}));
    const auto deleting = core::trigger_by_name(*scratch.db, "d");
    EXPECT_EQ(deleting->program.steps[0].pk, core::TriggerValue::literal_of(core::Value::int64(5)));
}

// The WHEN compiler over t's columns, for an update trigger.
class WhenConditions : public ::testing::Test {
protected:
    void SetUp() override {
        auto column = [](std::uint16_t id, const char* name, core::TypeId type) {
            core::ColumnDef def;
            def.id = id;
            def.name = name;
            def.ty = std::move(type);
            return def;
        };
        target.columns = {column(1, "a", core::TypeId(core::TypeKind::Int64)),
                          column(2, "u", core::TypeId(core::TypeKind::Uuid)),
                          column(3, "d", core::TypeId::decimal128(10, 2)),
                          column(4, "e", core::TypeId::decimal128(10, 3))};
        target.event = core::TriggerEvent::Update;
    }

    std::string compiled(std::string_view text) {
        auto expression = sql::parse_expression(text);
        if (!expression) return "parse error";
        auto condition = commands::compile_when_condition(*expression, target);
        if (!condition) return to_string(condition.error());
        return std::string(core::kTriggerExprKindNames[static_cast<std::size_t>(condition->kind)]);
    }

    commands::TriggerTargetContext target;
};

TEST_F(WhenConditions, ShapesNegationAndRefusals) {
    struct Case {
        std::string_view text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"(((NEW.a IS NULL)))", "is_null"},
        {"NOT (NEW.a = 1)", "not_eq"},
        {"NOT NEW.a IS NULL", "is_not_null"},
        {"NOT NOT (NEW.a <> 1)", "not_eq"},
        {"NOT TRUE", "value"},
        {"NEW.a > 5", "schema error: unsupported trigger WHEN operator >"},
        {"NEW.a = 1 AND NEW.a = 2", "schema error: unsupported trigger WHEN operator AND"},
        {"NOT NEW.a",
         "schema error: trigger WHEN NOT only supports comparisons, IS NULL, IS NOT NULL, or boolean literals; got "
         "NewColumn(1)"},
        {"NEW.zz = 1", "schema error: unknown trigger column zz"},
        {"NEW.u = '00000000-0000-0000-0000-000000000001'", "eq"},
        {"NEW.d = OLD.e", "schema error: trigger WHEN compares decimals of different scales: NEW.d = OLD.e"},
    };
    for (const Case& c : cases) EXPECT_EQ(compiled(c.text), c.expected) << c.text;
}

TEST_F(WhenConditions, ALiteralFacingAColumnTakesItsTypeAndCompares) {
    core::Uuid uuid{};
    uuid[15] = 1;
    const core::TriggerRow same = {{2, core::Value::uuid(uuid)}, {3, core::Value::decimal(150)}};
    const core::TriggerOperands rows{.old_row = &same, .new_row = &same, .selected = nullptr};
    struct Case {
        std::string_view text;
        bool fires;
    };
    const std::vector<Case> cases = {
        {"NEW.u = OLD.u", true},
        {"NEW.u <> OLD.u", false},
        {"NEW.u = '00000000-0000-0000-0000-000000000001'", true},
        {"'00000000-0000-0000-0000-000000000002' = NEW.u", false},
        {"NEW.d = OLD.d", true},
        {"NEW.d = 1.5", true},
    };
    for (const Case& c : cases) {
        auto expression = sql::parse_expression(c.text);
        ASSERT_TRUE(expression.has_value()) << c.text;
        auto condition = commands::compile_when_condition(*expression, target);
        ASSERT_TRUE(condition.has_value()) << c.text << ": " << to_string(condition.error());
        auto fires = core::evaluate_trigger_expr(*condition, rows);
        ASSERT_TRUE(fires.has_value()) << c.text;
        EXPECT_EQ(*fires, c.fires) << c.text;
    }
}

}  // namespace
}  // namespace rerazuder::query
