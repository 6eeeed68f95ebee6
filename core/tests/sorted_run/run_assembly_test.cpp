#include <gtest/gtest.h>

#include "core/src/sorted_run/run_assembly.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "fault/src/testing.h"

namespace rerazuder::core {
namespace {

using namespace testing;

constexpr std::array<uint8_t, 32> kKek{7};

RunToAssemble small_run(std::size_t columns = 2, std::size_t pages_per_column = 2) {
    RunToAssemble run;
    run.run_id = 9;
    run.row_count = pages_per_column;
    run.max_row_id = pages_per_column - 1;
    for (std::size_t c = 0; c < columns; ++c) {
        ColumnToWrite column;
        column.column_id = static_cast<uint16_t>(c);
        column.encoding = 6;
        for (std::size_t p = 0; p < pages_per_column; ++p) {
            column.pages.push_back(std::vector<uint8_t>(3 + p % 4, static_cast<uint8_t>(c)));
            PageStat stat;
            stat.row_count = 1;
            stat.min = std::vector<uint8_t>{static_cast<uint8_t>(p)};
            column.stats.push_back(stat);
        }
        run.columns.push_back(std::move(column));
    }
    run.row_id_index = std::vector<uint8_t>(16, 0);
    return run;
}

TEST(RunAssembly, MappedAndBufferedWriteTheSameBytes) {
    RunScratch dir;
    const RunToAssemble run = small_run();
    const std::array<EncryptedColumn, 1> keys{{{1, 2}}};
    auto encryption = make_run_encryption(kKek, keys);
    ASSERT_TRUE(encryption);
    for (const RunEncryption* enc : {static_cast<const RunEncryption*>(nullptr), static_cast<const RunEncryption*>(&*encryption)}) {
        const std::string path = dir.at(enc ? "enc.sr" : "plain.sr");
        auto mapped = create_run_file_mapped(path, run, enc);
        ASSERT_TRUE(mapped) << describe(mapped.error());
        auto buffered = assemble_run_buffered(run, enc);
        ASSERT_TRUE(buffered);
        EXPECT_EQ(read_file(path), buffered->bytes);
        EXPECT_EQ(*mapped, buffered->header);
        EXPECT_EQ(buffered->bytes.size(), mapped->footer_offset + (enc ? 80 : 48));
    }
}

TEST(RunAssembly, UnmappableFilesFallBackToBufferedWrites) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    fault::testing::InjectionScope injection;
    fault::testing::arm("sorted_run.map.write", fault::FailAction{});

    auto marker = create_run_file_mapped(dir.at("gone.sr"), small_run(), nullptr);
    ASSERT_FALSE(marker);
    EXPECT_TRUE(marker.error().text().starts_with(kMmapUnavailableMarker));
    EXPECT_FALSE(std::filesystem::exists(dir.at("gone.sr")));

    auto file = platform::fs::open_file(dir.at("h.sr"), platform::fs::FileOpen::CreateNewReadWrite);
    ASSERT_TRUE(SortedRun::write_to_file(options_for(schema), std::move(*file), sample_rows(5)));
    ASSERT_TRUE(SortedRun::write(RunOutput(dir.at("p.sr")), options_for(schema), sample_rows(5)));
    fault::testing::arm("sorted_run.map.read", fault::FailAction{});
    for (const char* name : {"h.sr", "p.sr"}) {
        auto run = open_run(dir.at(name), schema);
        ASSERT_TRUE(run) << describe(run.error());
        EXPECT_EQ(run->map(), nullptr);
        EXPECT_TRUE(run->validate_rows());
    }
    EXPECT_EQ(read_file(dir.at("h.sr")), read_file(dir.at("p.sr")));
}

TEST(RunAssembly, EncryptedColumnsStopBeforeTheEnvelopeNonce) {
    // The refusal comes from the layout plan, before any page is sealed.
    auto encryption = make_run_encryption(kKek, {});
    RunToAssemble over = small_run(1, 65536);
    over.columns[0].column_id = 0xAB;
    auto refused = assemble_run_buffered(over, &*encryption);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Full);
    EXPECT_EQ(refused.error().text(), "column 0xab exceeds 65534 pages; encrypted-run page-seq nonce space exhausted");
    EXPECT_TRUE(assemble_run_buffered(over, nullptr));
}

}  // namespace
}  // namespace rerazuder::core
