#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include "core/src/sorted_run/run_layout_checks.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "fault/include/testing.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using namespace testing;

// A file kind's mutation: how to damage a valid run, whether to re-seal the
// digests so the damage reaches the check behind them, and the refusal.
struct Mutation {
    std::string name;
    std::function<void(std::vector<uint8_t>&)> apply;
    enum Reseal { None, Footer, Both } reseal;
    ErrorKind kind;
    std::string message;
};

RunHeader header_of(const std::vector<uint8_t>& bytes) { return *decode_run_header(bytes); }

void rewrite_header(std::vector<uint8_t>& bytes, const std::function<void(RunHeader&)>& change) {
    RunHeader h = header_of(bytes);
    change(h);
    const auto encoded = encode_run_header(h);
    std::copy(encoded.begin(), encoded.end(), bytes.begin());
}

void rewrite_directory(std::vector<uint8_t>& bytes, const std::function<void(ColumnDirectory&)>& change) {
    const RunHeader h = header_of(bytes);
    auto dir = decode_column_directory(std::span(bytes).subspan(h.directory_offset));
    change(*dir);
    const auto encoded = encode_column_directory(*dir);
    std::copy(encoded.begin(), encoded.end(), bytes.begin() + static_cast<std::ptrdiff_t>(h.directory_offset));
}

class RunMutations : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(write_run_at(dir_.at("base.sr"), options_for(schema_), sample_rows(40)));
        base_ = read_file(dir_.at("base.sr"));
    }

    void expect_refusals(const std::vector<Mutation>& table) {
        for (const Mutation& m : table) {
            SCOPED_TRACE(m.name);
            std::vector<uint8_t> bytes = base_;
            m.apply(bytes);
            if (m.reseal != Mutation::None) reseal_digests(bytes, m.reseal == Mutation::Both);
            write_file(dir_.at("m.sr"), bytes);
            auto run = open_run(dir_.at("m.sr"), schema_);
            ASSERT_FALSE(run);
            EXPECT_EQ(run.error().kind(), m.kind) << describe(run.error());
            if (!m.message.empty()) {
                EXPECT_EQ(run.error().message(), m.message);
            }
            // An open that keeps the runs it verified (a database's open)
            // checks the header first and verifies once: the same refusal.
            ValidatedRuns validated;
            RunOpenOptions keeping;
            keeping.validated = &validated;
            auto kept = open_run(dir_.at("m.sr"), schema_, keeping);
            ASSERT_FALSE(kept);
            EXPECT_EQ(kept.error().kind(), run.error().kind()) << describe(kept.error());
            EXPECT_EQ(kept.error().message(), run.error().message());
        }
    }

    RunScratch dir_;
    RunSchema schema_ = two_column_schema();
    std::vector<uint8_t> base_;
};

TEST_F(RunMutations, Header) {
    const uint64_t f = header_of(base_).footer_offset;
    const std::string unsupported = "invalid argument: unsupported or invalid sorted run header";
    expect_refusals({
        {"magic", [](auto& b) { b[0] = 'X'; }, Mutation::Both, ErrorKind::MagicMismatch, ""},
        {"version", [](auto& b) { rewrite_header(b, [](RunHeader& h) { h.version = 2; }); }, Mutation::Both,
         ErrorKind::InvalidArgument, unsupported},
        {"revision", [](auto& b) { rewrite_header(b, [](RunHeader& h) { h.revision = 1; }); }, Mutation::Both,
         ErrorKind::InvalidArgument, unsupported},
        {"flags", [](auto& b) { rewrite_header(b, [](RunHeader& h) { h.flags = 16; }); }, Mutation::Both,
         ErrorKind::InvalidArgument, unsupported},
        {"row bounds", [](auto& b) { rewrite_header(b, [](RunHeader& h) { h.min_row_id = h.max_row_id + 1; }); },
         Mutation::Both, ErrorKind::InvalidArgument, unsupported},
        {"padding", [](auto& b) { b[200] = 1; }, Mutation::Both, ErrorKind::InvalidArgument,
         "invalid argument: sorted run header has noncanonical bytes or nonzero padding"},
        {"footer offset", [](auto& b) { rewrite_header(b, [](RunHeader& h) { h.footer_offset += 1; }); },
         Mutation::None, ErrorKind::InvalidArgument,
         fmt::format("invalid argument: invalid sorted run layout: footer={} file={}", f + 1, f + 48)},
        {"footer overflow", [](auto& b) { rewrite_header(b, [](RunHeader& h) { h.footer_offset = UINT64_MAX - 8; }); },
         Mutation::None, ErrorKind::InvalidArgument, "invalid argument: sorted run length overflow"},
        {"directory before body", [](auto& b) { rewrite_header(b, [](RunHeader& h) { h.directory_offset = 100; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run metadata offsets are outside the file"},
        {"envelope overflow",
         [](auto& b) {
             rewrite_header(b, [](RunHeader& h) {
                 h.stats_envelope_offset = 300;
                 h.stats_envelope_len = UINT64_MAX;
             });
         },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run metadata offsets are outside the file"},
        {"directory without end",
         [](auto& b) {
             rewrite_header(b, [](RunHeader& h) {
                 h.directory_offset = h.footer_offset;
                 h.row_id_index_offset = 0;
             });
         },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run column directory has no end"},
        {"column count", [](auto& b) { rewrite_header(b, [](RunHeader& h) { h.column_count += 1; }); }, Mutation::Both,
         ErrorKind::InvalidArgument, "invalid argument: sorted run column count is invalid"},
        {"appended bytes", [](auto& b) { b.resize(b.size() + 32, 0); }, Mutation::None, ErrorKind::InvalidArgument,
         fmt::format("invalid argument: invalid sorted run layout: footer={} file={}", f, f + 80)},
        {"short file", [](auto& b) { b.resize(200); }, Mutation::None, ErrorKind::Io,
         "io error: failed to fill whole buffer"},
    });
}

TEST_F(RunMutations, Directory) {
    const auto page0 = [](ColumnDirectory& d) -> PageStat& { return d[1].pages[0]; };
    expect_refusals({
        {"undecodable", [](auto& b) { put_u64(b, header_of(b).directory_offset, 1000); }, Mutation::Both,
         ErrorKind::InvalidArgument, "invalid argument: bad column dir: io error: failed to fill whole buffer"},
        {"duplicate id", [](auto& b) { rewrite_directory(b, [](ColumnDirectory& d) { d[1].column_id = d[0].column_id; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run column directory identity is invalid"},
        {"encrypted flag", [](auto& b) { rewrite_directory(b, [](ColumnDirectory& d) { d[0].encrypted = 2; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run column directory identity is invalid"},
        {"page count", [](auto& b) { rewrite_directory(b, [](ColumnDirectory& d) { d[0].page_count = 2; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run column directory identity is invalid"},
        {"region overflow", [](auto& b) { rewrite_directory(b, [](ColumnDirectory& d) { d[0].region_len = UINT64_MAX; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: run page region overflows"},
        {"region in header", [](auto& b) { rewrite_directory(b, [](ColumnDirectory& d) { d[0].region_offset = 100; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run page region is outside its body"},
        {"page overflow",
         [&](auto& b) { rewrite_directory(b, [&](ColumnDirectory& d) { page0(d).offset = UINT64_MAX - 1; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: run page offset overflows"},
        {"page empty", [&](auto& b) { rewrite_directory(b, [&](ColumnDirectory& d) { page0(d).compressed_len = 0; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run page metadata is outside its region"},
        {"page too long",
         [&](auto& b) { rewrite_directory(b, [&](ColumnDirectory& d) { page0(d).compressed_len = 67108897; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run page metadata is outside its region"},
        {"page rows", [&](auto& b) { rewrite_directory(b, [&](ColumnDirectory& d) { page0(d).row_count = 65537; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run page metadata is outside its region"},
        {"page moved", [&](auto& b) { rewrite_directory(b, [&](ColumnDirectory& d) { page0(d).offset += 1; }); },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run page metadata is outside its region"},
        {"rows differ", [&](auto& b) { rewrite_directory(b, [&](ColumnDirectory& d) { page0(d).row_count -= 1; }); },
         Mutation::Both, ErrorKind::InvalidArgument,
         "invalid argument: sorted run page region length or row count is inconsistent"},
        {"region too long",
         [&](auto& b) { rewrite_directory(b, [&](ColumnDirectory& d) { d[0].region_len += 1; }); },
         Mutation::Both, ErrorKind::InvalidArgument,
         "invalid argument: sorted run page region length or row count is inconsistent"},
        {"overlap",
         [&](auto& b) {
             rewrite_directory(b, [&](ColumnDirectory& d) {
                 d[1].region_offset -= 1;
                 page0(d).offset -= 1;
             });
         },
         Mutation::Both, ErrorKind::InvalidArgument, "invalid argument: sorted run page regions overlap"},
    });
}

TEST_F(RunMutations, PagesAndFooter) {
    const auto flip_body = [](auto& b) { b[300] ^= 0x40; };
    expect_refusals({
        {"body byte", flip_body, Mutation::None, ErrorKind::ChecksumMismatch, ""},
        {"body byte, footer resealed", flip_body, Mutation::Footer, ErrorKind::ChecksumMismatch, ""},
        {"footer magic", [](auto& b) { b[header_of(b).footer_offset] ^= 1; }, Mutation::None, ErrorKind::MagicMismatch,
         ""},
        {"footer digest", [](auto& b) { b[header_of(b).footer_offset + 40] ^= 1; }, Mutation::None,
         ErrorKind::ChecksumMismatch, ""},
    });
}

TEST_F(RunMutations, MagicsNameTheRegion) {
    std::vector<uint8_t> bytes = base_;
    bytes[0] = 'X';
    reseal_digests(bytes, true);
    write_file(dir_.at("m.sr"), bytes);
    auto header = open_run(dir_.at("m.sr"), schema_);
    EXPECT_STREQ(header.error().static_text(), "sorted run");
    EXPECT_EQ(header.error().got_magic()[0], 'X');
    bytes = base_;
    bytes[header_of(bytes).footer_offset] = 'Y';
    write_file(dir_.at("m.sr"), bytes);
    EXPECT_STREQ(open_run(dir_.at("m.sr"), schema_).error().static_text(), "sorted run footer");
}

// Both digests whole, as the footer or header stores the one and the covered
// bytes give the other.
std::string digests_text(std::string_view what, std::span<const uint8_t> stored, std::span<const uint8_t> covered) {
    return fmt::format("{} (stored digest {:02x}, computed digest {:02x})", what, fmt::join(stored, ""),
                       fmt::join(platform::sha256(covered), ""));
}

std::string footer_digests(const std::vector<uint8_t>& bytes) {
    const uint64_t f = header_of(bytes).footer_offset;
    return digests_text("sorted run footer", std::span(bytes).subspan(f + 16, 32), std::span(bytes).first(f));
}

// The digests read a mapped run in place and a run that cannot be mapped in
// chunks: both refuse the same damage with the same words.
void without_map_when(bool read) {
    if (read) fault::testing::arm("sorted_run.map.read", fault::FailAction{});
}

TEST_F(RunMutations, DigestContexts) {
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "read" : "mapped");
    fault::testing::InjectionScope injection;
    without_map_when(read);
    std::vector<uint8_t> bytes = base_;
    bytes[300] ^= 0x40;
    write_file(dir_.at("m.sr"), bytes);
    EXPECT_EQ(open_run(dir_.at("m.sr"), schema_).error().text(), footer_digests(bytes));
    reseal_digests(bytes, false);
    write_file(dir_.at("m.sr"), bytes);
    const RunHeader h = header_of(bytes);
    EXPECT_EQ(open_run(dir_.at("m.sr"), schema_).error().text(),
              digests_text("sorted run content hash", h.content_hash,
                           std::span(bytes).subspan(kRunHeaderRegion, h.directory_offset - kRunHeaderRegion)));
    // With both digests rewritten the open passes and content validation
    // meets the damaged page.
    reseal_digests(bytes, true);
    write_file(dir_.at("m.sr"), bytes);
    auto run = open_run(dir_.at("m.sr"), schema_);
    ASSERT_TRUE(run) << describe(run.error());
    EXPECT_FALSE(run->validate_rows());
  }
}

// From 1 MiB up the two digests are taken on two threads: a damaged body or
// a body whose own digest no longer holds is refused as in a small run, the
// whole file's digest first.
TEST_F(RunMutations, DigestContextsOfALargeRun) {
    std::vector<Row> rows;
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (uint64_t i = 0; i < 24'000; ++i) {
        std::vector<uint8_t> noise(64);
        for (uint8_t& byte : noise) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<uint8_t>(state >> 56);
        }
        Row row;
        row.row_id = RowId{i + 1};
        row.committed_epoch = 3;
        row.columns[1] = Value::int64(static_cast<int64_t>(i));
        row.columns[2] = Value::bytes(std::move(noise));
        rows.push_back(std::move(row));
    }
    ASSERT_TRUE(write_run_at(dir_.at("large.sr"), options_for(schema_), rows));
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read ? "read" : "mapped");
    fault::testing::InjectionScope injection;
    without_map_when(read);
    std::vector<uint8_t> bytes = read_file(dir_.at("large.sr"));
    ASSERT_GE(bytes.size(), std::size_t{1} << 20);
    ASSERT_TRUE(open_run(dir_.at("large.sr"), schema_));
    const RunHeader h = header_of(bytes);
    bytes[h.directory_offset / 2] ^= 0x40;
    write_file(dir_.at("m.sr"), bytes);
    EXPECT_EQ(open_run(dir_.at("m.sr"), schema_).error().text(), footer_digests(bytes));
    reseal_digests(bytes, false);
    write_file(dir_.at("m.sr"), bytes);
    EXPECT_EQ(open_run(dir_.at("m.sr"), schema_).error().text(),
              digests_text("sorted run content hash", h.content_hash,
                           std::span(bytes).subspan(kRunHeaderRegion, h.directory_offset - kRunHeaderRegion)));
    // Both digests rewritten over the damage: the open's checks pass.
    reseal_digests(bytes, true);
    write_file(dir_.at("m.sr"), bytes);
    auto run = open_run(dir_.at("m.sr"), schema_);
    EXPECT_TRUE(run) << describe(run.error());
    if (read) {
        EXPECT_GE(fault::testing::hits("sorted_run.map.read").value_or(0), 1u);
    }
  }
}

TEST_F(RunMutations, DigestsSharingTheirFirstEightBytesAreTold) {
    // Only the stored footer digest's last byte differs: the numbers agree,
    // the message must still show two different digests.
    std::vector<uint8_t> bytes = base_;
    bytes.back() ^= 1;
    write_file(dir_.at("m.sr"), bytes);
    const Error mismatch = open_run(dir_.at("m.sr"), schema_).error();
    ASSERT_EQ(mismatch.kind(), ErrorKind::ChecksumMismatch) << describe(mismatch);
    EXPECT_EQ(mismatch.expected(), mismatch.actual());
    EXPECT_EQ(mismatch.message(), fmt::format("checksum mismatch for {}: expected {}, got {}", footer_digests(bytes),
                                              mismatch.expected(), mismatch.actual()));
}

TEST_F(RunMutations, TouchingRegionsAndLimitsAreAccepted) {
    ASSERT_TRUE(open_run(dir_.at("base.sr"), schema_));
    RunHeader h = header_of(base_);
    ColumnDirectory d = *decode_column_directory(std::span(base_).subspan(h.directory_offset));
    for (std::size_t i = 1; i < d.size(); ++i) EXPECT_EQ(d[i].region_offset, d[i - 1].region_offset + d[i - 1].region_len);
    d[0].pages[0].row_count = 65536;
    d[0].pages[0].uncompressed_len = 67108896;
    h.row_count = 65536;
    h.column_count = 1;
    EXPECT_TRUE(check_column_directory(h, {d[0]}));
}

TEST(RunOpen, ValidatedRunsSkipDigestsOnlyForTheSameTableAndFile) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    ASSERT_TRUE(write_run_at(dir.at("r.sr"), options_for(schema), sample_rows(10)));
    ValidatedRuns validated;
    RunOpenOptions table1;
    table1.validated = &validated;
    table1.table_id = 1;
    ASSERT_TRUE(open_run(dir.at("r.sr"), schema, table1));

    // Damage the body in place: same file, so table 1 trusts its earlier check.
    std::vector<uint8_t> bytes = read_file(dir.at("r.sr"));
    bytes[300] ^= 0x40;
    {
        std::fstream f(dir.at("r.sr"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(300);
        f.put(static_cast<char>(bytes[300]));
    }
    EXPECT_TRUE(open_run(dir.at("r.sr"), schema, table1));
    // A footer magic damaged in place is refused even for a trusted run:
    // the cheap checks stand for the digests the trust skips.
    {
        const RunHeader h = header_of(bytes);
        std::fstream f(dir.at("r.sr"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(h.footer_offset + 3));
        f.put(static_cast<char>(bytes[h.footer_offset + 3] ^ 0x01));
    }
    EXPECT_EQ(open_run(dir.at("r.sr"), schema, table1).error().kind(), ErrorKind::MagicMismatch);
    {
        const RunHeader h = header_of(bytes);
        std::fstream f(dir.at("r.sr"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(h.footer_offset + 3));
        f.put(static_cast<char>(bytes[h.footer_offset + 3]));
    }
    EXPECT_TRUE(open_run(dir.at("r.sr"), schema, table1));
    RunOpenOptions table2 = table1;
    table2.table_id = 2;
    EXPECT_EQ(open_run(dir.at("r.sr"), schema, table2).error().kind(), ErrorKind::ChecksumMismatch);
    // The same damaged bytes as a new file are checked afresh.
    write_file(dir.at("r.sr"), bytes);
    EXPECT_EQ(open_run(dir.at("r.sr"), schema, table1).error().kind(), ErrorKind::ChecksumMismatch);
}

// A run this process verified is opened from its header, footer and
// directory alone; its map is made by its first page read, or by threads
// asking for it together, once; one refused is not tried again, and the
// run is read by position. Every road reads the same cells.
TEST(RunOpen, AVerifiedRunIsMappedOnceByItsFirstRead) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    ASSERT_TRUE(write_run_at(dir.at("r.sr"), options_for(schema), sample_rows(40)));
    const std::vector<uint8_t> file = read_file(dir.at("r.sr"));
    ValidatedRuns validated;
    RunOpenOptions keeping;
    keeping.validated = &validated;
    auto first = open_run(dir.at("r.sr"), schema, keeping);
    ASSERT_TRUE(first) << describe(first.error());
    // The digests read every page through a map, which the run keeps.
    ASSERT_NE(first->map_if_made(), nullptr);
    auto expected = first->column_values(1);
    ASSERT_TRUE(expected) << describe(expected.error());
    ASSERT_EQ((*expected)->size(), 40u);

    auto read_first = open_run(dir.at("r.sr"), schema, keeping);
    ASSERT_TRUE(read_first) << describe(read_first.error());
    EXPECT_EQ(read_first->map_if_made(), nullptr);
    auto read = read_first->column_values(1);
    ASSERT_TRUE(read) << describe(read.error());
    EXPECT_EQ(**read, **expected);
    EXPECT_NE(read_first->map_if_made(), nullptr);

    auto asked_first = open_run(dir.at("r.sr"), schema, keeping);
    ASSERT_TRUE(asked_first) << describe(asked_first.error());
    ASSERT_EQ(asked_first->map_if_made(), nullptr);
    std::vector<const FileMap*> asked(8, nullptr);
    {
        std::vector<std::jthread> threads;
        for (auto& slot : asked) threads.emplace_back([&run = *asked_first, &slot] { slot = run.map(); });
    }
    ASSERT_NE(asked[0], nullptr);
    for (const FileMap* map : asked) EXPECT_EQ(map, asked[0]);
    EXPECT_EQ(asked_first->map_if_made(), asked[0]);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), asked[0]->bytes().begin(), asked[0]->bytes().end()));
    auto mapped = asked_first->column_values(1);
    ASSERT_TRUE(mapped) << describe(mapped.error());
    EXPECT_EQ(**mapped, **expected);

    fault::testing::InjectionScope injection;
    fault::testing::arm("sorted_run.map.read", fault::FailAction{});
    auto unmapped = open_run(dir.at("r.sr"), schema, keeping);
    ASSERT_TRUE(unmapped) << describe(unmapped.error());
    auto by_position = unmapped->column_values(1);
    ASSERT_TRUE(by_position) << describe(by_position.error());
    EXPECT_EQ(**by_position, **expected);
    EXPECT_EQ(unmapped->map(), nullptr);
    fault::testing::disarm("sorted_run.map.read");
    EXPECT_EQ(unmapped->map(), nullptr);
}

TEST(OpenRunFile, OpensRegularRunFilesOnly) {
    RunScratch dir;
    const RunSchema schema = two_column_schema();
    ASSERT_TRUE(write_run_at(dir.at("r-1.sr"), options_for(schema), sample_rows(4)));
    const DurableDir root = dir.root();
    auto run = open_run_file(RunFileIn{&root, "r-1.sr"}, schema, {});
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
        auto refused = open_run_file(RunFileIn{&root, c.name}, schema, {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), c.kind);
        if (!c.text.empty()) {
            EXPECT_EQ(refused.error().text(), c.text);
        }
    }
    // A run file the manifest names and that is not there is named.
    auto missing = open_run_file(RunFileIn{&root, "r-4.sr"}, schema, {});
    ASSERT_FALSE(missing);
    ASSERT_NE(missing.error().damage(), nullptr);
    EXPECT_EQ(missing.error().damage()->path, dir.at("r-4.sr"));
    EXPECT_EQ(open_run_file(RunFileIn{nullptr, "r-1.sr"}, schema, {}).error().text(), "sorted run file is missing");
}

}  // namespace
}  // namespace rerazuder::core
