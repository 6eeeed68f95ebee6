// The golden files' folding: an indented form that is its compact line laid
// out again is stored as one line, and read back byte for byte.

#include <gtest/gtest.h>

#include <string>

#include "core/tests/support/golden_files.h"

namespace rerazuder::core::goldens {
namespace {

TEST(GoldenFilesTest, FoldsOnlyTheIndentedFormsTheCompactLineGivesAgain) {
    const std::string derivable = "{\"a\":[1,2],\"b\":{}}\ntext: same\ntree: same\n{\n  \"a\": [\n    1,\n    2\n  ],\n"
                                  "  \"b\": {}\n}";
    EXPECT_EQ(folded_golden(derivable), "{\"a\":[1,2],\"b\":{}}\ntext: same\ntree: same\nindented: same");
    EXPECT_EQ(unfolded_golden(folded_golden(derivable)), derivable);
    // Another layout, a scalar and a text that is no record stay as written.
    for (const std::string kept : {std::string("{\"a\":1}\n{ \"a\": 1 }"), std::string("3\n3"),
                                   std::string("error refused\n{\"a\":1}")}) {
        EXPECT_EQ(folded_golden(kept), kept);
        EXPECT_EQ(unfolded_golden(kept), kept);
    }
    // Two records, each followed by its own layout.
    const std::string two = "[1]\n[\n  1\n]\n{\"x\":true}\n{\n  \"x\": true\n}";
    EXPECT_EQ(folded_golden(two), "[1]\nindented: same\n{\"x\":true}\nindented: same");
    EXPECT_EQ(unfolded_golden(folded_golden(two)), two);
}

}  // namespace
}  // namespace rerazuder::core::goldens
