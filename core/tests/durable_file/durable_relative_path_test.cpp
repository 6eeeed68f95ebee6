#include "core/src/durable_file/durable_relative_path.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rerazuder::core {
namespace {

using platform::IoErrorKind;

TEST(DurableRelativePathTest, AcceptsPlainNamesInEitherSeparatorForm) {
    struct Case {
        std::string rel;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"a", {"a"}},
        {"a/b", {"a", "b"}},
        {"a\\b", {"a", "b"}},
        {"a//b", {"a", "b"}},
        {"a/./b", {"a", "b"}},
        {"a/b/", {"a", "b"}},
        {"a/.", {"a"}},
        {"my dir/\xc3\xa9t\xc3\xa9", {"my dir", "\xc3\xa9t\xc3\xa9"}},
        {"Case/MiXeD", {"Case", "MiXeD"}},
        {"a/C:b", {"a", "C:b"}},
        {".hidden/..x", {".hidden", "..x"}},
    };
    for (const Case& c : cases) {
        auto names = parse_durable_relative_path(c.rel);
        ASSERT_TRUE(names.has_value()) << c.rel << ": " << names.error().text();
        EXPECT_EQ(*names, c.names) << c.rel;
    }
}

TEST(DurableRelativePathTest, RefusesAnythingThatCouldLeaveTheRoot) {
    const std::vector<std::string> refused = {
        "../a", "a/../b", "a/..", "/a", "\\a", "C:a", "C:\\a", "c:", "\\\\server\\share\\a",
        "\\\\?\\C:\\a", "./a", ".", "/", "//", std::string("a\0b", 3),
    };
    for (const std::string& rel : refused) {
        auto names = parse_durable_relative_path(rel);
        ASSERT_FALSE(names.has_value()) << rel;
        EXPECT_EQ(names.error().kind(), IoErrorKind::InvalidInput) << rel;
        EXPECT_EQ(names.error().text(), "invalid durable relative path " + rel) << rel;
    }
}

TEST(DurableRelativePathTest, EmptyPathHasItsOwnMessage) {
    auto names = parse_durable_relative_path("");
    ASSERT_FALSE(names.has_value());
    EXPECT_EQ(names.error().kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(names.error().text(), "durable relative path must not be empty");
}

TEST(DurableRelativePathTest, SplitsParentAndLastName) {
    auto deep = split_durable_parent("a\\b//c/");
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(deep->parent, "a/b");
    EXPECT_EQ(deep->name, "c");

    auto single = split_durable_parent("c");
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->parent, "");
    EXPECT_EQ(single->name, "c");

    EXPECT_FALSE(split_durable_parent("a/../c").has_value());
}

}  // namespace
}  // namespace rerazuder::core
