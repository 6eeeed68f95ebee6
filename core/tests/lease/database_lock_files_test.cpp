#include "core/src/lease/database_lock_files.h"

#include <gtest/gtest.h>

#include <regex>

namespace rerazuder::core {
namespace {

TEST(SiblingLockFile, TheNameDependsOnTheCanonicalRootPathAlone) {
    const std::string name = sibling_lock_file_name("/srv/data/db");
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.rerazuder-[0-9a-f]{16}\.lock)"))) << name;
    // Separators and "." components are not part of the path's names.
    EXPECT_EQ(sibling_lock_file_name("//srv/./data//db/"), name);
    // Neighbours, and names that differ only in where they are split, differ.
    for (const char* other : {"/srv/data/db2", "/srv/data/DB", "/srv/datadb", "/srv/data/d/b"}) {
        EXPECT_NE(sibling_lock_file_name(other), name) << other;
    }
}

TEST(SiblingLockFile, EveryNameSpellsItsHashInSixteenLowercaseHexDigits) {
    // Some of these roots' hashes start with zero digits: their names still
    // spell all sixteen, as every opener must find the same file.
    std::size_t leading_zero = 0;
    for (int i = 0; i < 256; ++i) {
        const std::string name = sibling_lock_file_name("/srv/data/db" + std::to_string(i));
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.rerazuder-[0-9a-f]{16}\.lock)"))) << name;
        if (name[11] == '0') ++leading_zero;
    }
    EXPECT_GT(leading_zero, 0u);
}

}  // namespace
}  // namespace rerazuder::core
