#include "core/src/routines/routine_checksum.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/src/routines/stored_procedure_json.h"
#include "core/src/routines/stored_trigger_json.h"
#include "core/tests/routines/routine_test_support.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

// The SHA-256 of exactly
// {"name":"audit","version":1,"target":{"kind":"table","name":"orders"},
// "timing":"after","event":"update","update_of":["qty"],"target_columns":[],
// "when":null,"program":{"steps":[{"kind":"insert","table":"log","cells":
// [{"column_id":0,"value":{"kind":"old_column","value":1}}]}]}}
// computed apart from this code base.
constexpr std::string_view kAuditChecksum = "1888e80057ae108f5bd18bf83f73665dee2129702e9003ba74070f59e0a05107";

StoredTrigger audit_trigger() {
    StoredTrigger trigger;
    trigger.name = "audit";
    trigger.version = 1;
    trigger.target = {TriggerTargetKind::Table, "orders"};
    trigger.timing = TriggerTiming::After;
    trigger.event = TriggerEvent::Update;
    trigger.update_of = {"qty"};
    trigger.program.steps = {TriggerStep::insert("log", {{0, TriggerValue::old_column(1)}})};
    return trigger;
}

// A caller's document for the same trigger, with bookkeeping the kit replaces.
const std::string kAuditDocument =
    R"({"name":"audit","version":7,"target":{"kind":"table","name":"orders"},"timing":"after",)"
    R"("event":"update","update_of":["qty"],"program":{"steps":[{"kind":"insert","table":"log",)"
    R"("cells":[{"column_id":0,"value":{"kind":"old_column","value":1}}]}]},"enabled":false,)"
    R"("checksum":"anything","created_epoch":9,"updated_epoch":10})";

TEST(RoutineChecksumTest, TriggerChecksumDigestsTheDefinitionWithWhenNull) {
    auto checksum = trigger_checksum(audit_trigger());
    ASSERT_TRUE(checksum) << checksum.error().message();
    EXPECT_EQ(*checksum, kAuditChecksum);
}

// The SHA-256 of exactly
// {"name":"t1","version":2,"target":{"kind":"table","name":"items"},
// "timing":"before","event":"insert","update_of":[],"target_columns":[],
// "when":null,"program":{"steps":[{"kind":"raise","action":"ignore",
// "message":{"kind":"literal","value":"Null"}}]}}
// computed apart from this code base; the version is covered, the epochs,
// the enabled flag and the stored checksum are not.
TEST(RoutineChecksumTest, TriggerChecksumCoversTheVersionButNotTheEpochs) {
    StoredTrigger trigger;
    trigger.name = "t1";
    trigger.version = 2;
    trigger.target = {TriggerTargetKind::Table, "items"};
    trigger.timing = TriggerTiming::Before;
    trigger.event = TriggerEvent::Insert;
    trigger.program.steps = {
        TriggerStep::raise(TriggerRaiseAction::Ignore, TriggerValue::literal_of(Value::null()))};
    trigger.enabled = true;
    trigger.checksum = "stale";
    trigger.created_epoch = 4;
    trigger.updated_epoch = 9;
    auto checksum = trigger_checksum(trigger);
    ASSERT_TRUE(checksum) << checksum.error().message();
    EXPECT_EQ(*checksum, "af42eafacb844f45c11aec03bb2ddada95edc5953336bbee6058219c80330ef7");
    trigger.version = 3;
    EXPECT_NE(trigger_checksum(trigger).value(), *checksum);
}

// The kit rebuilds a trigger read from a caller's document; the engine
// settles a trigger's fields and computes its checksum. Both reach the same
// digest for the same definition.
TEST(RoutineChecksumTest, KitAndEnginePathsGiveTheSameDigest) {
    auto document = json::read_json_text(kAuditDocument, &deserialize_stored_trigger);
    ASSERT_TRUE(document) << document.error().message;
    auto prepared = prepare_trigger_for_engine(*document);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(prepared->version, 1u);
    EXPECT_TRUE(prepared->enabled);
    EXPECT_EQ(prepared->created_epoch, 0u);
    EXPECT_EQ(prepared->updated_epoch, 0u);
    EXPECT_EQ(prepared->checksum, kAuditChecksum);

    StoredTrigger engine = audit_trigger();
    engine.enabled = true;
    engine.created_epoch = 12;
    auto engine_checksum = trigger_checksum(engine);
    ASSERT_TRUE(engine_checksum);
    EXPECT_EQ(*engine_checksum, prepared->checksum);

    // With a condition, both paths still agree.
    StoredTrigger with_when = *document;
    with_when.when = TriggerExpr::is_not_null(TriggerValue::new_column(2));
    auto kit = prepare_trigger_for_engine(with_when);
    ASSERT_TRUE(kit);
    with_when.version = 1;
    EXPECT_EQ(trigger_checksum(with_when).value(), kit->checksum);
    EXPECT_NE(kit->checksum, kAuditChecksum);
}

TEST(RoutineChecksumTest, TriggerChecksumIgnoresBookkeepingButNotTheVersion) {
    const std::string base = trigger_checksum(audit_trigger()).value();
    StoredTrigger changed = audit_trigger();
    changed.enabled = !changed.enabled;
    changed.created_epoch = 41;
    changed.updated_epoch = 42;
    changed.checksum = "stale";
    EXPECT_EQ(trigger_checksum(changed).value(), base);
    changed.version = 2;
    EXPECT_NE(trigger_checksum(changed).value(), base);
}

TEST(RoutineChecksumTest, ProcedureChecksumDigestsTheDefinition) {
    // {"name":"get","version":1,"mode":"read_only","params":[{"name":"id",
    // "ty":{"kind":"int64"},"nullable":false}],"body":{"steps":[],
    // "return_value":{"kind":"param","value":"id"}}}
    constexpr std::string_view expected = "fcf68ec007f8df3117373276b2ada0b3d2c14fbf0d220580a8a75fc5871a1b01";
    StoredProcedure procedure;
    procedure.name = "get";
    procedure.version = 9;
    procedure.params = {{"id", TypeId(TypeKind::Int64), false, std::nullopt}};
    procedure.body.return_value = ProcedureValue::param("id");
    procedure.checksum = "old";
    procedure.created_epoch = 5;
    procedure.updated_epoch = 6;
    auto prepared = prepare_procedure_for_engine(procedure);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(prepared->version, 1u);
    EXPECT_EQ(prepared->created_epoch, 0u);
    EXPECT_EQ(prepared->updated_epoch, 0u);
    EXPECT_EQ(prepared->checksum, expected);
    EXPECT_EQ(procedure_checksum(*prepared).value(), expected);
}

// Values written must read back: a literal the readers would refuse is
// refused when the routine is created, and so by the checksum.
TEST(RoutineChecksumTest, CreationRefusesLiteralsThatCannotBeReadBack) {
    const Value unreadable[] = {
        Value::float64(std::numeric_limits<double>::infinity()),
        Value::decimal(static_cast<Int128>(std::numeric_limits<uint64_t>::max()) + 1),
    };
    for (const Value& literal : unreadable) {
        StoredTrigger trigger = audit_trigger();
        trigger.when = TriggerExpr::compare(TriggerExprKind::Eq, TriggerValue::new_column(1),
                                            TriggerValue::literal_of(literal));
        auto prepared = prepare_trigger_for_engine(trigger);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_TRUE(prepared.error().text().starts_with("trigger 'audit': value cannot be stored in JSON"))
            << prepared.error().text();
        auto checksum = trigger_checksum(trigger);
        ASSERT_FALSE(checksum);
        EXPECT_EQ(checksum.error().kind(), ErrorKind::Other);
        EXPECT_TRUE(checksum.error().text().starts_with("trigger checksum serialize: trigger 'audit': "))
            << checksum.error().text();

        StoredProcedure procedure;
        procedure.name = "p";
        procedure.body.return_value = ProcedureValue::literal_of(literal);
        auto refused = prepare_procedure_for_engine(procedure);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_TRUE(procedure_checksum(procedure).error().text().starts_with("procedure checksum serialize: "));
    }
}

// Decimals inside routines are read as buffered content (trigger operands
// whose content comes before their kind, values inside procedure steps).
// They read back through the tree's integer form, -2^63 to 2^64-1; wider
// decimals are refused when the routine is created (above).
TEST(RoutineChecksumTest, DecimalsWithinTheReadableRangeReadBackInEveryManner) {
    const Int128 edges[] = {static_cast<Int128>(std::numeric_limits<int64_t>::min()), -1, 0,
                            static_cast<Int128>(std::numeric_limits<uint64_t>::max())};
    for (Int128 edge : edges) {
        const Value decimal = Value::decimal(edge);
        StoredTrigger trigger = audit_trigger();
        trigger.when = TriggerExpr::of(TriggerValue::literal_of(decimal));
        trigger.program.steps.push_back(TriggerStep::raise(TriggerRaiseAction::Abort, TriggerValue::literal_of(decimal)));
        auto prepared = prepare_trigger_for_engine(trigger);
        ASSERT_TRUE(prepared) << prepared.error().message();
        auto tree = stored_trigger_to_json_value(*prepared);
        ASSERT_TRUE(tree);
        EXPECT_EQ(deserialize_stored_trigger(*tree).value(), *prepared);

        // Every object's keys reversed: operands hold their content before
        // their kind, so it is read as buffered content.
        const json::JsonValue reversed = testing::reversed_members(*tree);
        EXPECT_EQ(deserialize_stored_trigger(reversed).value(), *prepared);

        StoredProcedure procedure;
        procedure.name = "p";
        ProcedureStep put;
        put.kind = ProcedureStepKind::Put;
        put.id = "s";
        put.table = "t";
        put.cells = {{1, ProcedureValue::literal_of(decimal)}};
        procedure.body.steps = {put};
        procedure.body.return_value = ProcedureValue::literal_of(decimal);
        auto ready = prepare_procedure_for_engine(procedure);
        ASSERT_TRUE(ready);
        const json::JsonValue written = stored_procedure_to_json_value(*ready).value();
        EXPECT_EQ(deserialize_stored_procedure(written).value(), *ready);
        const json::JsonValue written_reversed = testing::reversed_members(written);
        EXPECT_EQ(deserialize_stored_procedure(written_reversed).value(), *ready);
    }
}

}  // namespace
}  // namespace rerazuder::core
