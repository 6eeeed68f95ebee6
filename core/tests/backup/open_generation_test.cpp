#include "core/src/backup/open_generation.h"

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

TEST(OpenGenerationTest, RoundTripsAsEightLittleEndianBytes) {
    ScratchDir dir;
    DurableDir root = dir.root();
    EXPECT_EQ(read_open_generation(root).value(), std::nullopt);

    ASSERT_TRUE(write_open_generation(root, 0x0102030405060708ull).has_value());
    EXPECT_EQ(dir.read("_meta/generation"), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
    EXPECT_EQ(read_open_generation(root).value(), 0x0102030405060708ull);

    for (std::uint64_t generation : {std::uint64_t{0}, ~std::uint64_t{0}}) {
        ASSERT_TRUE(write_open_generation(root, generation).has_value());
        EXPECT_EQ(read_open_generation(root).value(), generation);
    }
    EXPECT_EQ(dir.names("_meta"), std::vector<std::string>{"generation"});
}

TEST(OpenGenerationTest, RefusesAFileOfAnyOtherLength) {
    for (std::size_t length : {0, 7, 9}) {
        ScratchDir dir;
        dir.write("_meta/generation", std::string(length, '\x01'));
        auto read = read_open_generation(dir.root());
        ASSERT_FALSE(read.has_value()) << length;
        EXPECT_TRUE(read.error().is(ErrorKind::Other));
        EXPECT_EQ(read.error().message(),
                  "invalid open-generation length: got " + std::to_string(length) + ", expected 8");
    }
}

TEST(OpenGenerationTest, RefusesALinkAndADirectory) {
    ScratchDir dir;
    dir.write("outside", std::string(8, '\0'));
    dir.mkdirs("a/_meta/generation");
    dir.mkdirs("b/_meta");
    dir.link(dir.at("outside"), "b/_meta/generation");

    for (const char* db : {"a", "b"}) {
        auto root = open_durable_root(dir.at(db));
        ASSERT_TRUE(root.has_value());
        auto read = read_open_generation(*root);
        ASSERT_FALSE(read.has_value()) << db;
        EXPECT_TRUE(read.error().is(ErrorKind::Io)) << read.error().message();
    }
}

}  // namespace
}  // namespace rerazuder::core
