// Seeded random stored triggers and procedures: whatever the writers accept
// reads back equal from the text, from the tree and from the tree with every
// object's keys reversed (operands then hold their content before their kind
// and are read as buffered content); whatever holds a literal the readers
// could not read back (a literal that is not finite or a decimal out of range,
// text that is not UTF-8) is refused when written and when created.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/src/routines/routine_checksum.h"
#include "core/src/routines/stored_procedure_json.h"
#include "core/src/routines/stored_trigger_json.h"
#include "core/tests/embedding/sample_metadata.h"
#include "core/tests/routines/routine_test_support.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

class RandomRoutines {
public:
    explicit RandomRoutines(uint64_t seed) : rng_(seed) {}

    // Whether a literal that cannot be read back went into the last record.
    bool poisoned() const { return poisoned_; }

    StoredTrigger trigger() {
        poisoned_ = false;
        StoredTrigger t;
        t.name = text();
        t.version = number();
        t.target = {static_cast<TriggerTargetKind>(below(2)), text()};
        t.timing = static_cast<TriggerTiming>(below(3));
        t.event = static_cast<TriggerEvent>(below(3));
        t.update_of.resize(below(3));
        for (auto& column : t.update_of) column = text();
        t.target_columns.resize(below(3));
        for (auto& column : t.target_columns) column = column_def();
        if (chance(2)) t.when = expr(3);
        t.program.steps = trigger_steps(2);
        t.enabled = chance(2);
        t.checksum = text();
        t.created_epoch = number();
        t.updated_epoch = number();
        return t;
    }

    StoredProcedure procedure() {
        poisoned_ = false;
        StoredProcedure p;
        p.name = text();
        p.version = number();
        p.mode = static_cast<ProcedureMode>(below(2));
        p.params.resize(below(3));
        for (auto& param : p.params) {
            param.name = text();
            param.ty = type();
            param.nullable = chance(2);
            if (chance(2)) param.default_value = value();
        }
        p.body.steps.resize(below(4));
        for (auto& step : p.body.steps) step = procedure_step();
        p.body.return_value = procedure_value(3);
        p.checksum = text();
        p.created_epoch = number();
        p.updated_epoch = number();
        return p;
    }

private:
    uint64_t bits() { return rng_(); }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    bool chance(std::size_t one_in) { return below(one_in) == 0; }
    uint64_t number() { return chance(4) ? std::numeric_limits<uint64_t>::max() : bits() % 1000; }
    uint16_t column_id() { return chance(5) ? 0xFFFF : static_cast<uint16_t>(below(20)); }

    std::string text() {
        static const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\\", "\n", "\t",
                                                        std::string(1, '\0'), "\x1f", "é", "😀", "kind"};
        std::string out;
        for (std::size_t n = below(4); n > 0; --n) out += pieces[below(pieces.size())];
        // Now and then a byte that is not UTF-8, which the reader refuses.
        if (chance(200)) {
            poisoned_ = true;
            out += "\xc3";
        }
        return out;
    }

    double finite_double() {
        switch (below(4)) {
            case 0: return chance(2) ? -0.0 : 1e16;
            case 1: return static_cast<double>(static_cast<int64_t>(bits() % 2001) - 1000) / 8;
            default: {
                double d = std::bit_cast<double>(bits());
                return std::isfinite(d) ? d : 0.5;
            }
        }
    }

    std::vector<float> finite_floats() {
        std::vector<float> out(below(4));
        for (float& f : out) {
            f = std::bit_cast<float>(static_cast<uint32_t>(bits()));
            if (!std::isfinite(f)) f = 1e13f;
        }
        return out;
    }

    std::vector<uint8_t> bytes() {
        std::vector<uint8_t> out(below(5));
        for (auto& b : out) b = static_cast<uint8_t>(bits());
        return out;
    }

    // One literal in twelve cannot be read back: not finite, or a decimal
    // outside -2^63 .. 2^64-1.
    Value value() {
        if (chance(12)) {
            poisoned_ = true;
            switch (below(3)) {
                case 0: return Value::float64(chance(2) ? std::numeric_limits<double>::quiet_NaN()
                                                        : -std::numeric_limits<double>::infinity());
                case 1: return Value::embedding({1.0f, std::numeric_limits<float>::infinity()});
                default:
                    return Value::decimal(chance(2) ? static_cast<Int128>(std::numeric_limits<uint64_t>::max()) + 1
                                                    : static_cast<Int128>(std::numeric_limits<int64_t>::min()) - 1);
            }
        }
        switch (static_cast<ValueKind>(below(kValueKindCount))) {
            case ValueKind::Null: return Value::null();
            case ValueKind::Bool: return Value::boolean(chance(2));
            case ValueKind::Int64: return Value::int64(static_cast<int64_t>(bits()));
            case ValueKind::Float64: return Value::float64(finite_double());
            case ValueKind::Bytes: return Value::bytes(bytes());
            case ValueKind::Embedding: return Value::embedding(finite_floats());
            case ValueKind::Decimal:
                switch (below(3)) {
                    case 0: return Value::decimal(static_cast<Int128>(std::numeric_limits<uint64_t>::max()));
                    case 1: return Value::decimal(static_cast<Int128>(std::numeric_limits<int64_t>::min()));
                    default: return Value::decimal(static_cast<Int128>(static_cast<int64_t>(bits())));
                }
            case ValueKind::Interval:
                return Value::interval({static_cast<int64_t>(bits()), static_cast<int32_t>(bits()),
                                        static_cast<int64_t>(bits())});
            case ValueKind::Uuid: {
                Uuid uuid{};
                for (auto& b : uuid) b = static_cast<uint8_t>(bits());
                return Value::uuid(uuid);
            }
            case ValueKind::Json: return Value::json(bytes());
            case ValueKind::GeneratedEmbedding:
                return Value::generated_embedding({finite_floats(), testing::sample_metadata()});
        }
        return Value::null();
    }

    TypeId type() {
        switch (below(5)) {
            case 0: return TypeId(TypeKind::Int64);
            case 1: return TypeId::decimal128(38, -2);
            case 2: return TypeId::enumeration({"a", text()});
            case 3: return TypeId::embedding(4);
            default: return TypeId(TypeKind::Bytes);
        }
    }

    ColumnDef column_def() {
        ColumnDef column;
        column.id = column_id();
        column.name = text();
        column.ty = type();
        column.flags.bits = static_cast<uint32_t>(bits());
        if (chance(2)) column.default_value = chance(2) ? DefaultExpr::static_value(value()) : DefaultExpr::now();
        return column;
    }

    TriggerValue trigger_value() {
        switch (below(4)) {
            case 0: return TriggerValue::literal_of(value());
            case 1: return TriggerValue::new_column(column_id());
            case 2: return TriggerValue::old_column(column_id());
            default: return TriggerValue::selected_column(column_id());
        }
    }

    std::vector<TriggerCell> trigger_cells() {
        std::vector<TriggerCell> cells(below(3));
        for (auto& cell : cells) cell = {column_id(), trigger_value()};
        return cells;
    }

    TriggerCondition condition(std::size_t depth) {
        const auto kind = static_cast<TriggerConditionKind>(below(depth == 0 ? 9 : 12));
        switch (kind) {
            case TriggerConditionKind::Pk: return TriggerCondition::pk(trigger_value());
            case TriggerConditionKind::IsNull: return TriggerCondition::is_null(column_id());
            case TriggerConditionKind::IsNotNull: return TriggerCondition::is_not_null(column_id());
            case TriggerConditionKind::And:
            case TriggerConditionKind::Or:
                return TriggerCondition::junction(kind, condition(depth - 1), condition(depth - 1));
            case TriggerConditionKind::Not: return TriggerCondition::negate(condition(depth - 1));
            default: return TriggerCondition::compare(kind, column_id(), trigger_value());
        }
    }

    std::vector<TriggerCondition> conditions(std::size_t depth) {
        std::vector<TriggerCondition> out(below(3));
        for (auto& c : out) c = condition(depth);
        return out;
    }

    std::vector<TriggerStep> trigger_steps(std::size_t depth) {
        std::vector<TriggerStep> steps(below(4));
        for (auto& step : steps) {
            switch (static_cast<TriggerStepKind>(below(depth == 0 ? 5 : 9))) {
                case TriggerStepKind::SetNew: step = TriggerStep::set_new(trigger_cells()); break;
                case TriggerStepKind::Insert: step = TriggerStep::insert(text(), trigger_cells()); break;
                case TriggerStepKind::UpdateByPk:
                    step = TriggerStep::update_by_pk(text(), trigger_value(), trigger_cells());
                    break;
                case TriggerStepKind::DeleteByPk: step = TriggerStep::delete_by_pk(text(), trigger_value()); break;
                case TriggerStepKind::Select: step = TriggerStep::select(text(), text(), conditions(2)); break;
                case TriggerStepKind::Foreach: step = TriggerStep::foreach(text(), trigger_steps(depth - 1)); break;
                case TriggerStepKind::DeleteWhere: step = TriggerStep::delete_where(text(), conditions(2)); break;
                case TriggerStepKind::UpdateWhere:
                    step = TriggerStep::update_where(text(), conditions(2), trigger_cells());
                    break;
                case TriggerStepKind::Raise:
                    step = TriggerStep::raise(static_cast<TriggerRaiseAction>(below(4)), trigger_value());
                    break;
            }
        }
        return steps;
    }

    TriggerExpr expr(std::size_t depth) {
        const auto kind = static_cast<TriggerExprKind>(below(depth == 0 ? 9 : 12));
        switch (kind) {
            case TriggerExprKind::Value: return TriggerExpr::of(trigger_value());
            case TriggerExprKind::IsNull: return TriggerExpr::is_null(trigger_value());
            case TriggerExprKind::IsNotNull: return TriggerExpr::is_not_null(trigger_value());
            case TriggerExprKind::And:
            case TriggerExprKind::Or: return TriggerExpr::junction(kind, expr(depth - 1), expr(depth - 1));
            case TriggerExprKind::Not: return TriggerExpr::negate(expr(depth - 1));
            default: return TriggerExpr::compare(kind, trigger_value(), trigger_value());
        }
    }

    ProcedureValue procedure_value(std::size_t depth) {
        const auto kind = static_cast<ProcedureValueKind>(below(depth == 0 ? 5 : 7));
        switch (kind) {
            case ProcedureValueKind::Literal: return ProcedureValue::literal_of(value());
            case ProcedureValueKind::Param: return ProcedureValue::param(text());
            case ProcedureValueKind::Object: {
                std::vector<ProcedureObjectEntry> entries(below(3));
                for (auto& entry : entries) entry = {chance(3) ? "same" : text(), procedure_value(depth - 1)};
                return ProcedureValue::object(std::move(entries));
            }
            case ProcedureValueKind::Array: {
                std::vector<ProcedureValue> elements(below(3));
                for (auto& element : elements) element = procedure_value(depth - 1);
                return ProcedureValue::array(std::move(elements));
            }
            default: return ProcedureValue::step_output(kind, text());
        }
    }

    std::vector<ProcedureValue> procedure_values() {
        std::vector<ProcedureValue> out(below(3));
        for (auto& v : out) v = procedure_value(2);
        return out;
    }

    std::vector<ProcedureCell> procedure_cells() {
        std::vector<ProcedureCell> cells(below(3));
        for (auto& cell : cells) cell = {column_id(), procedure_value(2)};
        return cells;
    }

    ProcedureCondition procedure_condition() {
        ProcedureCondition c;
        c.kind = static_cast<ProcedureConditionKind>(below(8));
        if (c.kind != ProcedureConditionKind::Pk) c.column_id = column_id();
        switch (c.kind) {
            case ProcedureConditionKind::Pk:
            case ProcedureConditionKind::BitmapEq: c.value = procedure_value(2); break;
            case ProcedureConditionKind::BitmapIn: c.values = procedure_values(); break;
            case ProcedureConditionKind::RangeF64:
                c.lo_inclusive = chance(2);
                c.hi_inclusive = chance(2);
                [[fallthrough]];
            case ProcedureConditionKind::Range:
                c.lo = procedure_value(2);
                c.hi = procedure_value(2);
                break;
            case ProcedureConditionKind::IsNull:
            case ProcedureConditionKind::IsNotNull: break;
            case ProcedureConditionKind::FmContains: c.pattern = procedure_value(2); break;
        }
        return c;
    }

    ProcedureStep procedure_step() {
        ProcedureStep s;
        s.kind = static_cast<ProcedureStepKind>(below(6));
        s.id = text();
        if (s.kind != ProcedureStepKind::SqlQuery) s.table = text();
        switch (s.kind) {
            case ProcedureStepKind::NativeQuery:
                s.conditions.resize(below(3));
                for (auto& c : s.conditions) c = procedure_condition();
                if (chance(2)) {
                    s.projection = std::vector<uint16_t>(below(3));
                    for (auto& column : *s.projection) column = column_id();
                }
                if (chance(2)) s.limit = number();
                break;
            case ProcedureStepKind::Upsert:
                if (chance(2)) s.update_cells = procedure_cells();
                [[fallthrough]];
            case ProcedureStepKind::Put:
                s.cells = procedure_cells();
                s.returning = chance(2);
                break;
            case ProcedureStepKind::DeleteByPk: s.pk = procedure_value(2); break;
            case ProcedureStepKind::DeleteRows: s.row_ids = procedure_value(2); break;
            case ProcedureStepKind::SqlQuery:
                s.sql = text();
                s.params = procedure_values();
                break;
        }
        return s;
    }

    std::mt19937_64 rng_;
    bool poisoned_ = false;
};

// Reads `tree`, and the same tree with every object's keys reversed, with
// `reader`, expecting `record` both times.
template <class T, class R>
void expect_tree_reads(const json::JsonValue& tree, R reader, const T& record, const std::string& text) {
    auto direct = reader(tree);
    ASSERT_TRUE(direct) << direct.error().message << "\n" << text;
    EXPECT_EQ(*direct, record) << text;
    const json::JsonValue reversed = testing::reversed_members(tree);
    auto buffered = reader(reversed);
    ASSERT_TRUE(buffered) << buffered.error().message << "\n" << json::to_json_string(reversed);
    EXPECT_EQ(*buffered, record) << json::to_json_string(reversed);
}

TEST(RoutineRoundTripTest, TriggersReadBackEqualOrAreRefusedWhenWritten) {
    RandomRoutines random(0x7219'0001);
    int written = 0;
    int refused = 0;
    for (int i = 0; i < 600; ++i) {
        const StoredTrigger trigger = random.trigger();
        std::string text;
        json::JsonWriter writer(text);
        auto status = serialize_stored_trigger(trigger, writer);
        if (random.poisoned()) {
            ++refused;
            EXPECT_FALSE(status);
            EXPECT_EQ(text, "");
            EXPECT_FALSE(stored_trigger_to_json_value(trigger));
            EXPECT_FALSE(prepare_trigger_for_engine(trigger));
            continue;
        }
        ++written;
        ASSERT_TRUE(status) << status.error().message();

        auto from_text = json::read_json_text(text, &deserialize_stored_trigger);
        ASSERT_TRUE(from_text) << from_text.error().message << "\n" << text;
        EXPECT_EQ(*from_text, trigger) << text;
        EXPECT_EQ(testing::written_text(*from_text, &serialize_stored_trigger), text)
            << "the writer is deterministic";

        auto tree = stored_trigger_to_json_value(trigger);
        ASSERT_TRUE(tree);
        expect_tree_reads(*tree, &deserialize_stored_trigger, trigger, text);
        EXPECT_EQ(trigger_checksum(*from_text).value(), trigger_checksum(trigger).value());
    }
    EXPECT_GT(written, 300);
    EXPECT_GT(refused, 20);
}

TEST(RoutineRoundTripTest, ProceduresReadBackEqualOrAreRefusedWhenWritten) {
    RandomRoutines random(0x7219'0002);
    int written = 0;
    int refused = 0;
    for (int i = 0; i < 600; ++i) {
        const StoredProcedure procedure = random.procedure();
        std::string text;
        json::JsonWriter writer(text);
        auto status = serialize_stored_procedure(procedure, writer);
        if (random.poisoned()) {
            ++refused;
            EXPECT_FALSE(status);
            EXPECT_EQ(text, "");
            EXPECT_FALSE(stored_procedure_to_json_value(procedure));
            EXPECT_FALSE(prepare_procedure_for_engine(procedure));
            continue;
        }
        ++written;
        ASSERT_TRUE(status) << status.error().message();

        auto from_text = json::read_json_text(text, &deserialize_stored_procedure);
        ASSERT_TRUE(from_text) << from_text.error().message << "\n" << text;
        EXPECT_EQ(*from_text, procedure) << text;
        EXPECT_EQ(testing::written_text(*from_text, &serialize_stored_procedure), text)
            << "the writer is deterministic";

        auto tree = stored_procedure_to_json_value(procedure);
        ASSERT_TRUE(tree);
        expect_tree_reads(*tree, &deserialize_stored_procedure, procedure, text);
        EXPECT_EQ(procedure_checksum(*from_text).value(), procedure_checksum(procedure).value());
    }
    EXPECT_GT(written, 200);
    EXPECT_GT(refused, 20);
}

}  // namespace
}  // namespace rerazuder::core
