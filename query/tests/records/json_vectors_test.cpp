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
    EXPECT_EQ(dense("[true]"), "error: invalid type: boolean `true`, expected f32 at line 1 column 5");
    EXPECT_EQ(dense("{\"a\":1}"), "error: invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(dense("[\"1\"]"), "error: invalid type: string \"1\", expected f32 at line 1 column 4");
    EXPECT_NE(dense("").find("error: EOF while parsing a value"), std::string::npos);
    // Beyond the 32-bit range a number becomes an infinity of its sign.
    EXPECT_EQ(dense("[1e40,-1e40]"), "inf -inf ");
}

TEST(JsonVectorsTest, SparseVectors) {
    EXPECT_EQ(sparse("[[1,0.5],[2,0.25]]"), "1:0.500000 2:0.250000 ");
    EXPECT_EQ(sparse("[[1,0.5,3]]"), "error: trailing characters at line 1 column 9");
    EXPECT_EQ(sparse("[[-1,0.5]]"), "error: invalid value: integer `-1`, expected u32 at line 1 column 4");
    EXPECT_EQ(sparse("[[4294967296,0.5]]"), "error: invalid value: integer `4294967296`, expected u32 at line 1 column 12");
    EXPECT_EQ(sparse("[[1.5,0.5]]"), "error: invalid type: floating point `1.5`, expected u32 at line 1 column 5");
    EXPECT_EQ(sparse("[[1]]"), "error: invalid length 1, expected a tuple of size 2 at line 1 column 4");
    EXPECT_EQ(sparse("[1]"), "error: invalid type: integer `1`, expected a tuple of size 2 at line 1 column 2");
    EXPECT_EQ(sparse("[{\"i\":1,\"w\":2}]"), "error: invalid type: map, expected a tuple of size 2 at line 1 column 1");
}

TEST(JsonVectorsTest, SparseVectorsFromBytes) {
    const std::string text = "[[3,0.5]]";
    auto read = parse_json_sparse_vector_bytes(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0], (SparsePair{3, 0.5f}));
}

TEST(JsonVectorsTest, SetMembers) {
    auto members = parse_json_set_members(R"(["x", 1, true, -2.5])");
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 4u);
    EXPECT_EQ((*members)[0], core::SetMember(std::string("x")));
    EXPECT_EQ((*members)[2], core::SetMember(true));
    EXPECT_TRUE(std::holds_alternative<platform::json::JsonNumber>((*members)[3]));

    for (std::string_view bad : {"[null]", "[[1]]", "[{}]"}) {
        auto read = parse_json_set_members(bad);
        ASSERT_FALSE(read) << bad;
        EXPECT_EQ(read.error().rfind("data did not match any variant of untagged enum SetMember at line 1 column ", 0), 0u)
            << read.error();
    }
}

}  // namespace
}  // namespace rerazuder::query
