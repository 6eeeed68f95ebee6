#include "query/src/records/json_vectors.h"

#include <gtest/gtest.h>

#include <string>

namespace rerazuder::query {
namespace {

std::string dense(std::string_view text) {
    auto parsed = parse_json_f32_vector(text);
    if (!parsed) return "error: " + parsed.error();
    std::string out;
    for (float v : *parsed) out += std::to_string(v) + " ";
    return out;
}

std::string sparse(std::string_view text) {
    auto parsed = parse_json_sparse_vector(text);
    if (!parsed) return "error: " + parsed.error();
    std::string out;
    for (const auto& [index, weight] : *parsed) out += std::to_string(index) + ":" + std::to_string(weight) + " ";
    return out;
}

TEST(JsonVectorsTest, DenseVectors) {
    EXPECT_EQ(dense("[0.5, 2, -1e1]"), "0.500000 2.000000 -10.000000 ");
    EXPECT_EQ(dense(" [1,2] \t\n"), "1.000000 2.000000 ");
    EXPECT_EQ(dense("[]"), "");
    EXPECT_EQ(dense("[1,2] x"), "error: trailing characters at line 1 column 7");
    EXPECT_EQ(dense("[true]"), "error: invalid type: boolean `true`, expected f32");
    EXPECT_EQ(dense("{\"a\":1}"), "error: invalid type: map, expected a sequence");
    EXPECT_EQ(dense("[\"1\"]"), "error: invalid type: string \"1\", expected f32");
    EXPECT_NE(dense("").find("error: EOF while parsing a value"), std::string::npos);
}

TEST(JsonVectorsTest, SparseVectors) {
    EXPECT_EQ(sparse("[[1,0.5],[2,0.25]]"), "1:0.500000 2:0.250000 ");
    EXPECT_EQ(sparse("[[1,0.5,3]]"), "error: trailing characters");
    EXPECT_EQ(sparse("[[-1,0.5]]"), "error: invalid value: integer `-1`, expected u32");
    EXPECT_EQ(sparse("[[4294967296,0.5]]"), "error: invalid value: integer `4294967296`, expected u32");
    EXPECT_EQ(sparse("[[1.5,0.5]]"), "error: invalid type: floating point `1.5`, expected u32");
    EXPECT_EQ(sparse("[[1]]"), "error: invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(sparse("[1]"), "error: invalid type: integer `1`, expected a tuple of size 2");
}

}  // namespace
}  // namespace rerazuder::query
