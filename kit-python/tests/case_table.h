#pragma once

// A table of cases: an input and the text it should give.

#include <cstddef>

#include <gtest/gtest.h>

namespace rerazuder::kitpy::testing {

struct Case {
    const char* input;
    const char* expected;
};

// Each case's input through `text_of`; a mismatch names its input.
template <std::size_t N, class TextOf>
void expect_cases(const Case (&cases)[N], TextOf text_of) {
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(c.input), c.expected) << c.input;
    }
}

}  // namespace rerazuder::kitpy::testing
