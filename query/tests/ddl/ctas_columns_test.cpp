// The columns CREATE TABLE AS SELECT gives a query's result: every type
// the typer can produce maps to a column its extracted values fit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/include/schema.h"
#include "query/src/ddl/ctas_columns.h"

namespace rerazuder::query::ddl {
namespace {

using arrow::ArrowType;

TEST(CtasColumns, EachResultTypeMapsToAColumnItsValuesFit) {
    // Gives a kind as its enum number in text, so that a mapped kind and a refusal's message fit
    // the same expected column.
    const auto kind = [](core::TypeKind k) { return std::to_string(static_cast<int>(k)); };
    // The integers listed here become Int64, except int32, which like float32 keeps its own width.
    // Null, time64 and decimal128 must be refused with the Arrow type's own name in the message.
    const std::vector<std::pair<ArrowType, std::string>> cases = {
        {ArrowType::boolean(), kind(core::TypeKind::Bool)},
        {ArrowType::int8(), kind(core::TypeKind::Int64)},
        {ArrowType::int16(), kind(core::TypeKind::Int64)},
        {ArrowType::int32(), kind(core::TypeKind::Int32)},
        {ArrowType::int64(), kind(core::TypeKind::Int64)},
        {ArrowType::uint8(), kind(core::TypeKind::Int64)},
        {ArrowType::uint32(), kind(core::TypeKind::Int64)},
        {ArrowType::uint64(), kind(core::TypeKind::Int64)},
        {ArrowType::float32(), kind(core::TypeKind::Float32)},
        {ArrowType::float64(), kind(core::TypeKind::Float64)},
        {ArrowType::timestamp_ns(), kind(core::TypeKind::TimestampNanos)},
        {ArrowType::date32(), kind(core::TypeKind::Date32)},
        {ArrowType::utf8(), kind(core::TypeKind::Bytes)},
        {ArrowType::binary(), kind(core::TypeKind::Bytes)},
        {ArrowType::null(), "schema error: CREATE TABLE AS SELECT does not support Arrow type " +
                                ArrowType::null().to_string()},
        {ArrowType::time64_ns(), "schema error: CREATE TABLE AS SELECT does not support Arrow type " +
                                     ArrowType::time64_ns().to_string()},
        {ArrowType::decimal128(10, 2), "schema error: CREATE TABLE AS SELECT does not support Arrow type " +
                                           ArrowType::decimal128(10, 2).to_string()},
    };
    for (const auto& [type, expected] : cases) {
        auto mapped = ctas_column_type(type);
        // A kind can be read on success alone; a refusal is compared by its full text.
        const std::string outcome = mapped ? kind(mapped->kind()) : to_string(mapped.error());
        EXPECT_EQ(outcome, expected) << type.to_string();
    }
}

TEST(CtasColumns, TheFirstColumnIsTheNotNullKeyAndTheRestAreNullable) {
    // The fields are marked nullable in the result, so the key's missing nullable bit below has to
    // come from its position and not from the query.
    const arrow::Schema result({{"id", ArrowType::int64(), true}, {"count(*)", ArrowType::int64(), true},
                                {"s", ArrowType::utf8(), true}});
    auto schema = infer_ctas_schema(result);
    ASSERT_TRUE(schema) << to_string(schema.error());
    ASSERT_EQ(schema->columns.size(), 3u);
    EXPECT_EQ(schema->schema_id, 0u);
    EXPECT_EQ(schema->columns[0].flags.bits, core::ColumnFlags::kPrimaryKey);
    // Ids start at 1 while positions start at 0: columns[0] has id 1 and columns[2] has id 3.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(schema->columns[i].id, i + 1);
    // An expression's text is kept as the column name, without being turned into an identifier.
    EXPECT_EQ(schema->columns[1].name, "count(*)");
    EXPECT_EQ(schema->columns[2].flags.bits, core::ColumnFlags::kNullable);

    // With no fields there is nothing to become the key, so inference refuses instead of returning
    // an empty schema.
    auto empty = infer_ctas_schema(arrow::Schema(std::vector<arrow::Field>{}));
    ASSERT_FALSE(empty);
    EXPECT_EQ(to_string(empty.error()), "schema error: CREATE TABLE AS SELECT requires at least one result column");
    // A null type in first place gets a message about the key, not the unsupported type message
    // that ctas_column_type gives for it.
    auto null_key = infer_ctas_schema(arrow::Schema({{"id", ArrowType::null(), true}}));
    ASSERT_FALSE(null_key);
    EXPECT_EQ(to_string(null_key.error()), "schema error: CREATE TABLE AS SELECT inferred a NULL primary key");
}

}  // namespace
}  // namespace rerazuder::query::ddl
