#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/src/sorted_run/run_assembly.h"
#include "core/src/sorted_run/run_layout_checks.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

using namespace testing;

constexpr std::array<uint8_t, 32> kKek{7};

// Pages of `bytes` bytes each, of varied contents, in place of the few the
// hand-made run holds: a body past a MiB takes the mapped assembler's other
// way to its digests.
RunToAssemble run_with_pages_of(std::size_t bytes) {
    RunToAssemble run = hand_made_run(2, 3);
    uint8_t next = 1;
    for (ColumnToWrite& column : run.columns) {
        for (std::vector<uint8_t>& page : column.pages) {
            page.resize(bytes);
            for (uint8_t& b : page) b = next = static_cast<uint8_t>(next * 13 + 7);
        }
    }
    return run;
}

TEST(RunAssembly, MappedAndBufferedWriteTheSameBytes) {
    RunScratch dir;
    const std::array<EncryptedColumn, 1> keys{{{1, 2}}};
    auto encryption = make_run_encryption(kKek, keys);
    ASSERT_TRUE(encryption);
    const std::vector<std::pair<const char*, RunToAssemble>> runs = {
        {"small", hand_made_run()},
        {"large", run_with_pages_of(200'000)},
        {"large, pages not page-aligned", run_with_pages_of(233'333)},
    };
    for (const auto& [what, run] : runs) {
        for (const RunEncryption* enc : {static_cast<const RunEncryption*>(nullptr), static_cast<const RunEncryption*>(&*encryption)}) {
            SCOPED_TRACE(fmt::format("{}, {}", what, enc ? "encrypted" : "plain"));
            const std::string path = dir.at(fmt::format("{}-{}.sr", what, enc ? "enc" : "plain"));
            auto file = platform::fs::open_file(path, platform::fs::FileOpen::CreateNewReadWrite);
            ASSERT_TRUE(file);
            auto mapped = assemble_run_mapped(file->get(), run, enc);
            ASSERT_TRUE(mapped) << describe(std::get<Error>(mapped.error()));
            auto buffered = assemble_run_buffered(run, enc);
            ASSERT_TRUE(buffered);
            const std::vector<uint8_t> bytes = read_file(path);
            EXPECT_EQ(bytes, buffered->bytes);
            EXPECT_EQ(*mapped, buffered->header);
            EXPECT_EQ(buffered->bytes.size(), mapped->footer_offset + (enc ? 80 : 48));
            // Both digests as an open takes them from the written file.
            const uint64_t body_end = mapped->directory_offset;
            EXPECT_EQ(mapped->content_hash,
                      platform::sha256(std::span(bytes).subspan(kRunHeaderRegion, body_end - kRunHeaderRegion)));
            auto verified = verify_run_file(file->get());
            ASSERT_TRUE(verified) << describe(verified.error());
            EXPECT_EQ(*verified, *mapped);
        }
    }
}

TEST(RunAssembly, UnmappableFilesFallBackToBufferedWrites) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    fault::testing::InjectionScope injection;
    fault::testing::arm("sorted_run.map.write", fault::FailAction{});

    // The failed map is its own case, told apart by its kind, not its text.
    auto file = platform::fs::open_file(dir.at("m.sr"), platform::fs::FileOpen::CreateNewReadWrite);
    ASSERT_TRUE(file);
    auto unmapped = assemble_run_mapped(file->get(), hand_made_run(), nullptr);
    ASSERT_FALSE(unmapped);
    EXPECT_TRUE(std::holds_alternative<WritableMapUnavailable>(unmapped.error()));

    auto fresh = platform::fs::open_file(dir.at("h.sr"), platform::fs::FileOpen::CreateNewReadWrite);
    ASSERT_TRUE(SortedRun::write_to_file(options_for(schema), std::move(*fresh), sample_rows(5)));
    ASSERT_TRUE(write_run_at(dir.at("p.sr"), options_for(schema), sample_rows(5)));
    fault::testing::arm("sorted_run.map.read", fault::FailAction{});
    for (const char* name : {"h.sr", "p.sr"}) {
        auto run = open_run(dir.at(name), schema);
        ASSERT_TRUE(run) << describe(run.error());
        EXPECT_EQ(run->map(), nullptr);
        EXPECT_TRUE(run->validate_rows());
    }
    EXPECT_EQ(read_file(dir.at("h.sr")), read_file(dir.at("p.sr")));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"h.sr", "m.sr", "p.sr"}));
}

TEST(RunAssembly, AFailedWriteLeavesNoFileBehind) {
    RunScratch dir;
    const std::string earlier = "an earlier file";
    dir.write("taken.sr", earlier);
    const DurableDir root = dir.root();
    const RunToAssemble too_many_pages = hand_made_run(1, 65536);
    struct Case {
        const char* what;
        std::string name;
        const RunToAssemble* run;
        ErrorKind kind;
    };
    const RunToAssemble run = hand_made_run();
    const std::vector<Case> cases = {
        // Found only at the rename, after the run was assembled.
        {"a taken name", "taken.sr", &run, ErrorKind::Io},
        // Found while assembling into the temporary.
        {"an encrypted column past its nonce space", "full.sr", &too_many_pages, ErrorKind::Full},
    };
    for (const Case& c : cases) {
        auto written = write_run_in(root, c.name, *c.run, KeyView(kKek), {});
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error().kind(), c.kind) << c.what << ": " << describe(written.error());
        if (c.kind == ErrorKind::Io) {
            EXPECT_EQ(written.error().io_error()->kind(), platform::IoErrorKind::AlreadyExists) << c.what;
        }
        EXPECT_EQ(dir.names(), std::vector<std::string>{"taken.sr"}) << c.what;
    }
    EXPECT_EQ(read_file(dir.at("taken.sr")), std::vector<uint8_t>(earlier.begin(), earlier.end()));
}

TEST(RunAssembly, EncryptedColumnsStopBeforeTheEnvelopeNonce) {
    // The refusal comes from the layout plan, before any page is sealed.
    auto encryption = make_run_encryption(kKek, {});
    RunToAssemble over = hand_made_run(1, 65536);
    over.columns[0].column_id = 0xAB;
    auto refused = assemble_run_buffered(over, &*encryption);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Full);
    EXPECT_EQ(refused.error().text(), "column 0xab exceeds 65534 pages; encrypted-run page-seq nonce space exhausted");
    EXPECT_TRUE(assemble_run_buffered(over, nullptr));
}

}  // namespace
}  // namespace rerazuder::core
