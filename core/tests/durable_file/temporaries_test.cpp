#include "core/src/durable_file/publish.h"

#include <gtest/gtest.h>

#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core {
namespace {

using testing::ScratchDir;

TEST(PublishTemporaryNameTest, RecognisesOnlyTheTemporaryForm) {
    const std::vector<std::string> temporaries = {
        ".storage-mode.tmp-4242-0123456789abcdef",
        ".a.tmp-1-ffffffffffffffff",
        ".x.tmp-5.tmp-77-0000000000000000",
    };
    const std::vector<std::string> others = {
        "storage-mode.tmp-4242-0123456789abcdef",   // no leading dot
        "..tmp-4242-0123456789abcdef",              // no target name
        ".a.tmp--0123456789abcdef",                 // no process id
        ".a.tmp-42-0123456789ABCDEF",               // upper-case digits
        ".a.tmp-42-0123456789abcde",                // fifteen digits
        ".a.tmp-4x-0123456789abcdef",
        ".a.tmp-42-0123456789abcdef0",
        "0000000000000001.bin.tmp",
        "catalog",
    };
    for (const std::string& name : temporaries) EXPECT_TRUE(is_publish_temporary_name(name)) << name;
    for (const std::string& name : others) EXPECT_FALSE(is_publish_temporary_name(name)) << name;
}

TEST(PublishTemporarySweepTest, RemovesTemporaryFilesOnly) {
    ScratchDir dir;
    dir.write("_meta/catalog", "c");
    dir.write("_meta/.catalog.tmp-9-00000000000000aa", "partial");
    dir.write("_meta/.catalog.tmp-9-00000000000000bb", "partial");
    dir.write("outside/.x.tmp-1-0000000000000000", "not ours");
    dir.mkdirs("_meta/.dir.tmp-1-0000000000000000");
    dir.link(dir.at("outside/.x.tmp-1-0000000000000000"), "_meta/.y.tmp-1-0000000000000000");
    dir.write(".root.tmp-3-0123456789abcdef", "partial");
    DurableDir root = dir.root();

    auto swept = remove_stale_publish_temporaries(root, "_meta");
    ASSERT_TRUE(swept.has_value());
    EXPECT_EQ(*swept, 2u);
    EXPECT_EQ(dir.names("_meta"), (std::vector<std::string>{".dir.tmp-1-0000000000000000",
                                                            ".y.tmp-1-0000000000000000", "catalog"}));
    EXPECT_TRUE(dir.has("outside/.x.tmp-1-0000000000000000"));

    EXPECT_EQ(remove_stale_publish_temporaries(root, "").value(), 1u);
    EXPECT_EQ(remove_stale_publish_temporaries(root, "missing").value(), 0u);
}

}  // namespace
}  // namespace rerazuder::core
