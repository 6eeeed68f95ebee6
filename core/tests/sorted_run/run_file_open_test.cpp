#include "core/src/manifest/run_file_open.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/tests/sorted_run/run_test_support.h"

namespace rerazuder::core {
namespace {

using namespace testing;

TEST(OpenRunFile, OpensRegularRunFilesOnly) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    ASSERT_TRUE(SortedRun::write(RunOutput(dir.at("r-1.sr")), options_for(schema), sample_rows(4)));
    auto run = open_run_file(dir.at("r-1.sr"), schema, {});
    ASSERT_TRUE(run) << describe(run.error());
    EXPECT_EQ(run->header().row_count, 4u);

    std::filesystem::create_directory(dir.at("r-2.sr"));
    std::filesystem::create_symlink(dir.at("r-1.sr"), dir.at("r-3.sr"));
    struct Case {
        std::string name;
        ErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {"r-2.sr", ErrorKind::InvalidArgument, "refuses non-regular file " + dir.at("r-2.sr")},
        {"r-3.sr", ErrorKind::InvalidArgument, "refuses reparse point " + dir.at("r-3.sr")},
        {"r-4.sr", ErrorKind::Io, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = open_run_file(dir.at(c.name), schema, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(refused.error().text(), c.text);
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
