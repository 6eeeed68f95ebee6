#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/column_map.h"
#include "core/src/schema/row_cells_check.h"
#include "core/src/schema/row_validation.h"
#include "core/src/schema/value_fit.h"
#include "core/tests/support/column_fixture.h"

namespace rerazuder::core {
namespace {

ColumnDef column(uint16_t id, std::string name, TypeId ty, uint32_t bits = ColumnFlags::kNullable) {
    return testing::test_column(id, std::move(name), std::move(ty), bits);
}

Value bytes(std::string_view text) { return Value::bytes(std::vector<uint8_t>(text.begin(), text.end())); }

Value sparse(std::vector<std::pair<uint32_t, float>> entries, std::size_t drop_tail = 0) {
    std::vector<uint8_t> out;
    auto put = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(entries.size(), 8);
    for (auto [index, weight] : entries) {
        uint32_t bits;
        std::memcpy(&bits, &weight, 4);
        put(index, 4);
        put(bits, 4);
    }
    out.resize(out.size() - drop_tail);
    return Value::bytes(out);
}

Value with_trailing_byte(const Value& value) {
    std::vector<uint8_t> out = value.as_bytes();
    out.push_back(0);
    return Value::bytes(out);
}

// One schema exercising every per-cell rule: ids 1..9.
Schema fixture() {
    Schema s;
    s.columns = {column(1, "i8", TypeId(TypeKind::Int8)),
                 column(2, "u64", TypeId(TypeKind::UInt64)),
                 column(3, "ts", TypeId(TypeKind::TimestampNanos)),
                 column(4, "d64", TypeId(TypeKind::Date64)),
                 column(5, "mh", TypeId(TypeKind::Bytes)),
                 column(6, "sp", TypeId(TypeKind::Bytes)),
                 column(7, "fm", TypeId(TypeKind::Bytes), 0x01),
                 column(8, "emb", TypeId::embedding(4)),
                 column(9, "en", TypeId::enumeration({"a", "b"}))};
    s.indexes = {IndexDef{"b", 5, IndexKind::Bitmap, std::nullopt, {}},
                 IndexDef{"m", 5, IndexKind::MinHash, std::nullopt, {}},
                 IndexDef{"s", 6, IndexKind::Sparse, std::nullopt, {}},
                 IndexDef{"f", 7, IndexKind::FmIndex, std::nullopt, {}}};
    return s;
}

struct Case {
    const char* what;
    std::vector<Cell> cells;
    std::string expected;  // empty: passes
};

TEST(RowValidation, PerCellRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float subnormal = std::numeric_limits<float>::denorm_min();
    GeneratedEmbeddingValue generated;
    generated.vector = {1, 2, inf, 4};
    const std::vector<Case> cases = {
        {"unrange-checked int", {{1, Value::int64(300)}}, ""},
        {"int in uint64", {{2, Value::int64(1)}}, "invalid argument: column 'u64' (2) value Int64(1) does not match type UInt64"},
        {"null everywhere", {{1, Value()}, {2, Value()}, {5, Value()}, {6, Value()}, {8, Value()}}, ""},
        {"bytes in date64", {{4, bytes("x")}}, ""},
        {"bytes in timestamp", {{3, bytes("x")}}, "invalid argument: column 'ts' (3) value Bytes([120]) does not match type TimestampNanos"},
        {"unknown column", {{42, Value::int64(1)}}, "column not found: 42"},
        {"minhash empty", {{5, bytes("[]")}}, ""},
        {"minhash scalars", {{5, bytes("[1, \"a\", true]")}}, ""},
        {"minhash null member", {{5, bytes("[null]")}}, "invalid argument: MinHash column 'mh' members must be scalar"},
        {"minhash object", {{5, bytes("{}")}}, "invalid argument: MinHash column 'mh' requires a JSON array"},
        {"minhash not json", {{5, bytes("[1,")}}, "invalid argument: MinHash column 'mh' requires a JSON array"},
        {"sparse unordered", {{6, sparse({{9, 1.0f}, {2, 0.5f}})}}, ""},
        {"sparse empty", {{6, sparse({})}}, "invalid argument: sparse column 'sp' must be non-empty with finite weights"},
        {"sparse nan", {{6, sparse({{1, nan}})}}, "invalid argument: sparse column 'sp' must be non-empty with finite weights"},
        {"sparse short", {{6, sparse({{1, 1.0f}}, 1)}}, "invalid argument: sparse column 'sp' requires an encoded sparse vector"},
        {"sparse trailing byte", {{6, with_trailing_byte(sparse({{1, 1.0f}}))}}, "invalid argument: sparse column 'sp' requires an encoded sparse vector"},
        {"fm null when nullable", {{7, Value()}}, ""},
        {"embedding short", {{8, Value::embedding({1, 2, 3})}}, "invalid argument: embedding column 'emb' dimension must be 4, got 3"},
        {"embedding nan", {{8, Value::embedding({1, 2, nan, 4})}}, "invalid argument: embedding column 'emb' values must be finite"},
        {"embedding edge finite", {{8, Value::embedding({-0.0f, subnormal, 1, 2})}}, ""},
        {"generated checked", {{8, Value::generated_embedding(generated)}}, "invalid argument: embedding column 'emb' values must be finite"},
        {"enum member", {{9, bytes("b")}}, ""},
        {"enum non-member", {{9, bytes("c\xff")}}, "invalid argument: column 'en' (9) enum value \"c\xEF\xBF\xBD\" is not one of [\"a\", \"b\"]"},
        {"enum wrong kind", {{9, Value::int64(1)}}, "invalid argument: column 'en' (9) enum requires a string/bytes value, got Int64(1)"},
    };
    const Schema schema = fixture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Cell> cells = c.cells;
        if (std::none_of(cells.begin(), cells.end(), [](const Cell& x) { return x.first == 7; })) {
            cells.emplace_back(7, bytes("text"));
        }
        auto result = validate_row_values(schema, cells);
        // The check of many rows judges each as the row check does.
        const auto many = row_cells_check::RowsCheck(schema).check(cells);
        EXPECT_EQ(many ? "" : many.error().message(), result ? "" : result.error().message());
        if (c.expected.empty()) {
            EXPECT_TRUE(result.has_value()) << result.error().message();
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message(), c.expected);
        }
    }
}

TEST(RowValidation, NotNullLooksAtFirstCellAndSparesAutoIncrement) {
    Schema s;
    s.columns = {column(1, "id", TypeId(TypeKind::Int64), 0x22), column(2, "n", TypeId(TypeKind::Int64), 0)};
    EXPECT_TRUE(validate_row_values(s, {{2, Value::int64(1)}}).has_value());
    EXPECT_EQ(validate_row_values(s, {}).error().message(),
              "invalid argument: column 'n' (2) is NOT NULL but was omitted");
    EXPECT_EQ(validate_row_values(s, {{2, Value()}, {2, Value::int64(1)}}).error().message(),
              "invalid argument: column 'n' (2) is NOT NULL but got NULL");
}

// A schema whose columns ask only for kinds and NOT NULL: rows of every
// column in its order are judged by their values' kinds alone, any other
// row by the row check. Each row is judged alike either way.
TEST(RowValidation, ManyRowsCheckOfPlainColumns) {
    Schema s;
    s.columns = {column(1, "id", TypeId(TypeKind::Int64), ColumnFlags::kPrimaryKey),
                 column(2, "t", TypeId(TypeKind::Bytes)),
                 column(3, "r", TypeId(TypeKind::Float64)),
                 column(4, "n", TypeId(TypeKind::Int32), ColumnFlags::kAutoIncrement)};
    const std::vector<Case> cases = {
        {"every column in order", {{1, Value::int64(1)}, {2, bytes("x")}, {3, Value::float64(0.5)}, {4, Value::int64(2)}}, ""},
        {"nulls where allowed", {{1, Value::int64(1)}, {2, Value()}, {3, Value()}, {4, Value()}}, ""},
        {"null key in order", {{1, Value()}, {2, bytes("x")}, {3, Value::float64(0.5)}, {4, Value::int64(2)}},
         "invalid argument: column 'id' (1) is NOT NULL but got NULL"},
        {"real in an integer column", {{1, Value::float64(1.5)}, {2, bytes("x")}, {3, Value::float64(0.5)}, {4, Value::int64(2)}},
         "invalid argument: column 'id' (1) value Float64(1.5) does not match type Int64"},
        {"integer in a bytes column", {{1, Value::int64(1)}, {2, Value::int64(7)}, {3, Value()}, {4, Value()}},
         "invalid argument: column 't' (2) value Int64(7) does not match type Bytes"},
        {"json text in a bytes column", {{1, Value::int64(1)}, {2, Value::json("{}")}, {3, Value()}, {4, Value()}},
         "invalid argument: column 't' (2) value Json(\"{}\") does not match type Bytes"},
        {"bool last", {{1, Value::int64(1)}, {2, Value()}, {3, Value()}, {4, Value::boolean(true)}},
         "invalid argument: column 'n' (4) value Bool(true) does not match type Int32"},
        {"columns out of order", {{2, bytes("x")}, {1, Value::int64(1)}, {4, Value()}, {3, Value()}}, ""},
        {"out of order, null key", {{2, bytes("x")}, {1, Value()}, {4, Value()}, {3, Value()}},
         "invalid argument: column 'id' (1) is NOT NULL but got NULL"},
        {"a column omitted", {{1, Value::int64(1)}, {2, bytes("x")}, {3, Value()}}, ""},
        {"key omitted", {{2, bytes("x")}, {3, Value()}, {4, Value()}},
         "invalid argument: column 'id' (1) is NOT NULL but was omitted"},
        {"an unknown column in the last place", {{1, Value::int64(1)}, {2, bytes("x")}, {3, Value()}, {9, Value()}},
         "column not found: 9"},
        {"a column twice, the first decides", {{1, Value::int64(1)}, {1, Value()}, {3, Value()}, {4, Value()}}, ""},
        {"a column twice, each cell typed", {{1, Value::int64(1)}, {1, bytes("x")}, {3, Value()}, {4, Value()}},
         "invalid argument: column 'id' (1) value Bytes([120]) does not match type Int64"},
    };
    const row_cells_check::RowsCheck many(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto one = validate_row_values(s, c.cells);
        const auto judged = many.check(c.cells);
        EXPECT_EQ(judged ? "" : judged.error().message(), c.expected);
        EXPECT_EQ(one ? "" : one.error().message(), c.expected);
        // A stored row's cells, by column id and each column once, judged alike.
        const ColumnMap stored(c.cells.begin(), c.cells.end());
        const auto of_stored = many.check(stored);
        const auto as_pairs = validate_row_values(s, std::vector<Cell>(stored.begin(), stored.end()));
        EXPECT_EQ(of_stored ? "" : of_stored.error().message(), as_pairs ? "" : as_pairs.error().message());
    }
}

// Of every plain column type, NOT NULL or not, a one-column row passes on
// its value's kind alone exactly when the kind fits the type (Null only
// where the column allows it).
TEST(RowValidation, ManyRowsCheckPassesExactlyTheKindsThatFit) {
    GeneratedEmbeddingValue generated;
    generated.vector = {1, 2};
    const std::vector<Value> samples = {Value(), Value::boolean(true), Value::int64(1), Value::float64(0.5),
                                        bytes("x"), Value::embedding({1, 2}), Value::decimal(Int128{3}),
                                        Value::interval(Interval{1, 2, 3}), Value::uuid(Uuid{}), Value::json("{}"),
                                        Value::generated_embedding(generated)};
    ASSERT_EQ(samples.size(), kValueKindCount);
    for (std::size_t t = 0; t < kTypeKindCount; ++t) {
        const TypeId type(static_cast<TypeKind>(t));
        for (const Value& value : samples) {
            SCOPED_TRACE(type.debug() + " " + value_debug(value));
            const bool fits = kind_fits_type(value.kind(), type);
            EXPECT_EQ(((kinds_fitting_type(type) >> static_cast<std::uint32_t>(value.kind())) & 1u) != 0, fits);
            if (type.kind() == TypeKind::Embedding || type.kind() == TypeKind::Enum) continue;
            for (const uint32_t flags : {ColumnFlags::kNullable, std::uint32_t{0}}) {
                Schema schema;
                schema.columns = {column(1, "c", type, flags)};
                const std::vector<Cell> cells = {{1, value}};
                const bool allowed = value.is_null() ? flags == ColumnFlags::kNullable : fits;
                EXPECT_EQ(row_cells_check::RowsCheck(schema).passes_on_kinds(cells), allowed) << "flags " << flags;
            }
        }
    }
}

TEST(RowValidation, StoredRowsTakeDefaultPlaceholders) {
    auto not_null = [](uint16_t id, const char* name, TypeId ty, std::optional<DefaultExpr> d) {
        ColumnDef c = column(id, name, std::move(ty), 0);
        c.default_value = std::move(d);
        return c;
    };
    struct DefaultCase {
        const char* what;
        ColumnDef col;
        std::vector<IndexDef> indexes;
        std::string expected;
    };
    const std::vector<DefaultCase> cases = {
        {"now timestamp", not_null(1, "t", TypeId(TypeKind::TimestampNanos), DefaultExpr::now()), {}, ""},
        {"now bytes", not_null(1, "t", TypeId(TypeKind::Bytes), DefaultExpr::now()), {}, ""},
        {"static int", not_null(1, "n", TypeId(TypeKind::Int64), DefaultExpr::static_value(Value::int64(7))), {}, ""},
        {"uuid uuid", not_null(1, "u", TypeId(TypeKind::Uuid), DefaultExpr::uuid()), {}, ""},
        // The placeholder's 16 zero bytes declare no entries and then carry 8
        // more: not an encoded sparse vector.
        {"uuid under sparse", not_null(1, "u", TypeId(TypeKind::Bytes), DefaultExpr::uuid()),
         {IndexDef{"s", 1, IndexKind::Sparse, std::nullopt, {}}},
         "invalid argument: sparse column 'u' requires an encoded sparse vector"},
        {"no default", not_null(1, "n", TypeId(TypeKind::Int64), std::nullopt), {},
         "invalid argument: column 'n' (1) is NOT NULL but "},
    };
    for (const DefaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        Schema s;
        s.columns = {c.col};
        s.indexes = c.indexes;
        for (const std::vector<Cell>& cells : {std::vector<Cell>{}, std::vector<Cell>{{1, Value()}}}) {
            auto result = validate_row_with_defaults(s, cells);
            if (c.expected.empty()) {
                EXPECT_TRUE(result.has_value()) << result.error().message();
            } else {
                ASSERT_FALSE(result.has_value());
                EXPECT_TRUE(result.error().message().starts_with(c.expected)) << result.error().message();
            }
        }
    }
    // A nullable column with a default stays omitted: the Bool default would
    // not fit the Int64 column if it were filled in.
    Schema s;
    s.columns = {column(1, "n", TypeId(TypeKind::Int64))};
    s.columns[0].default_value = DefaultExpr::static_value(Value::boolean(true));
    EXPECT_TRUE(validate_row_with_defaults(s, {}).has_value());
    // A row holding its defaulted columns' values is judged on those values.
    Schema given;
    given.columns = {column(1, "n", TypeId(TypeKind::Int64), 0), column(2, "b", TypeId(TypeKind::Bytes), 0)};
    given.columns[0].default_value = DefaultExpr::static_value(Value::int64(7));
    given.columns[1].default_value = DefaultExpr::static_value(bytes("d"));
    EXPECT_TRUE(validate_row_with_defaults(given, {{1, Value::int64(3)}, {2, bytes("x")}}).has_value());
    EXPECT_EQ(validate_row_with_defaults(given, {{2, bytes("x")}, {1, bytes("y")}}).error().message(),
              "invalid argument: column 'n' (1) value Bytes([121]) does not match type Int64");
    EXPECT_EQ(validate_row_with_defaults(given, {{1, Value::int64(3)}, {2, bytes("x")}, {5, Value()}}).error().message(),
              "column not found: 5");
}

TEST(RowValidation, CloneSharesNothing) {
    GeneratedEmbeddingValue g;
    g.vector = {1, 2};
    Value source = Value::generated_embedding(g);
    Value copy = clone_value(source);
    EXPECT_EQ(copy, source);
    EXPECT_NE(&copy.as_generated_embedding().vector, &source.as_generated_embedding().vector);
}

}  // namespace
}  // namespace rerazuder::core
