/*
 * Checks identical_values in two ways: on pairs of short JSON texts read by parse_json, and on
 * trees built directly in memory. The text pairs are compared in both directions, so an answer
 * that depends on argument order fails.
 */
#include "platform/src/json/identical_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/src/json/json_reader.h"

namespace rerazuder::platform::json {
namespace {

JsonValue parsed(const std::string& text) {
    auto value = parse_json(text);
    EXPECT_TRUE(value) << text;
    // A failed read is recorded above without stopping the test, so a default value stands in here
    // rather than dereferencing an empty result.
    return value ? std::move(*value) : JsonValue();
}

TEST(IdenticalValues, SameDocumentsOnly) {
    struct Case {
        std::string a;
        std::string b;
        bool identical;
    };
    // Number kind, zero's sign and member order all count; spelling does not, since escapes and
    // repeated keys are resolved before comparison.
    const std::vector<Case> cases = {
        {R"({"a":[1,-2,3.5,"x",true,null,{}],"b":{"c":[[]]}})", R"({"a":[1,-2,3.5,"x",true,null,{}],"b":{"c":[[]]}})",
         true},
        {"0.0", "-0.0", false},
        {"0.0", "0e0", true},
        {"1", "1.0", false},
        {"-1", "-1.0", false},
        {"18446744073709551615", "18446744073709551615", true},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1})", R"({"b":1})", false},
        {"[1,2]", "[1,2,3]", false},
        {"[1,[2,[3]]]", "[1,[2,[4]]]", false},
        {"null", "false", false},
        {"false", "true", false},
        {R"("a")", R"("\u0061")", true},
        {R"("a")", R"("b")", false},
        {"[]", "{}", false},
        {R"({"a":1,"a":2})", R"({"a":2})", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(identical_values(parsed(c.a), parsed(c.b)), c.identical) << c.a << " / " << c.b;
        EXPECT_EQ(identical_values(parsed(c.b), parsed(c.a)), c.identical) << c.b << " / " << c.a;
    }
}

TEST(IdenticalValues, DeepTreesBuiltInMemoryCompare) {
    // Wraps the leaf in one array per level, so nested(2, 1) gives [[1]]; parse_json refuses
    // nesting this deep.
    const auto nested = [](int levels, int leaf) {
        JsonValue value(leaf);
        for (int i = 0; i < levels; ++i) {
            JsonArray around;
            around.push_back(std::move(value));
            value = JsonValue(std::move(around));
        }
        return value;
    };
    const JsonValue deep = nested(5000, 1);
    EXPECT_TRUE(identical_values(deep, nested(5000, 1)));
    EXPECT_FALSE(identical_values(deep, nested(5000, 2)));
    // After 4999 arrays are peeled off both, [1] meets 1.
    EXPECT_FALSE(identical_values(deep, nested(4999, 1)));
}

}  // namespace
}  // namespace rerazuder::platform::json
