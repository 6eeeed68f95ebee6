#include "query/src/providers/shadow_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/include/database/open_front_ends.h"
#include "core/include/ddl/table_ttl.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/arrow/builders.h"
#include "query/src/arrow/ipc_file_writer.h"
#include "query/src/providers/engine_scan.h"
#include "query/tests/providers/provider_fixture.h"

namespace rerazuder::query::providers {
namespace {

using namespace test;
namespace fs = std::filesystem;

arrow::RecordBatch numbers(std::int64_t from, std::int64_t count) {
    arrow::Int64Builder values;
    for (std::int64_t v = from; v < from + count; ++v) values.append(v);
    auto batch = arrow::RecordBatch::make(arrow::make_schema({{"n", arrow::ArrowType::int64()}}), {values.finish()});
    EXPECT_TRUE(batch.has_value());
    return *batch;
}

class VectorSink final : public arrow::IpcByteSink {
public:
    tl::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::vector<std::uint8_t> out;
};

std::vector<std::uint8_t> file_of(const arrow::SchemaRef& schema, const std::vector<arrow::RecordBatch>& batches) {
    VectorSink sink;
    auto writer = arrow::IpcFileWriter::open(sink, schema);
    EXPECT_TRUE(writer.has_value());
    for (const auto& batch : batches) EXPECT_TRUE(writer->write(batch).has_value());
    EXPECT_TRUE(writer->finish().has_value());
    return sink.out;
}

void put_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

class ShadowFilesTest : public ProviderDatabase {
protected:
    void SetUp() override {
        create("t", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "owner", type(core::TypeKind::Bytes))});
    }

    fs::path table_dir(const std::string& name) const {
        return fs::path(db()->core().root().path) / "tables" / std::to_string(ids_.at(name));
    }

    ShadowDir dir() const {
        auto made = shadow_dir(db()->core(), ids_.at("t"));
        EXPECT_TRUE(made.has_value());
        return std::move(*made);
    }
};

TEST_F(ShadowFilesTest, CleanUpRemovesLeftoversAndStaleCopiesOnly) {
    const ShadowDir shadow = dir();
    const fs::path at = table_dir("t") / "_shadow";
    ASSERT_TRUE(fs::is_directory(at));
    for (const char* name : {"r-7.arrow", "r-8.arrow", "r-8.tmp", "x.tmp", "r-+9.arrow", "r--1.arrow", "r-.arrow",
                             "notes.txt"}) {
        put_file(at / name, {1, 2, 3});
    }
    // Never removed recursively, whatever its name says.
    fs::create_directory(at / "r-5.arrow");
    remove_stale_shadow_files(shadow, {8});
    EXPECT_EQ(names_in(at), (std::set<std::string>{"r-8.arrow", "r--1.arrow", "r-.arrow", "notes.txt", "r-5.arrow"}));

    // A run id past 64 bits names and cleans up like any other.
    const core::RunId big = (core::RunId{1} << 64) + 5;
    EXPECT_EQ(shadow_file_name(big), "r-18446744073709551621.arrow");
    EXPECT_EQ(shadow_copy_run("r-18446744073709551621.arrow"), big);
    EXPECT_EQ(shadow_copy_run("r-340282366920938463463374607431768211456.arrow"), std::nullopt);  // 2^128
    write_shadow_batch(shadow, big, numbers(0, 2));
    EXPECT_TRUE(fs::exists(at / "r-18446744073709551621.arrow"));
    remove_stale_shadow_files(shadow, {big});
    EXPECT_TRUE(fs::exists(at / "r-18446744073709551621.arrow"));
    EXPECT_FALSE(fs::exists(at / "r-8.arrow"));
}

TEST_F(ShadowFilesTest, ACopyIsReadBackWholeWithinTheCap) {
    const ShadowDir shadow = dir();
    const fs::path at = table_dir("t") / "_shadow";
    write_shadow_batch(shadow, 3, numbers(10, 5));
    EXPECT_EQ(names_in(at), std::set<std::string>{"r-3.arrow"});
    auto read = read_shadow_batch(shadow, 3);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(shown(*read), "10 | 11 | 12 | 13 | 14");
    EXPECT_FALSE(read_shadow_batch(shadow, 4).has_value());

    // Two batches read as one; a file of none gives nothing.
    const arrow::RecordBatch seven = numbers(0, 7);
    put_file(at / "r-6.arrow", file_of(seven.schema(), {seven.slice(0, 3), seven.slice(3, 4)}));
    auto joined = read_shadow_batch(shadow, 6);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(shown(*joined), "0 | 1 | 2 | 3 | 4 | 5 | 6");
    put_file(at / "r-6.arrow", file_of(seven.schema(), {}));
    EXPECT_FALSE(read_shadow_batch(shadow, 6).has_value());

    // A copy of exactly the cap is read; one byte more is left unread and
    // in place. Bytes before the file's metadata are not the reader's.
    std::vector<std::uint8_t> padded = file_of(seven.schema(), {seven});
    std::vector<std::uint8_t> exact(kShadowReadMaxBytes, 0);
    std::copy(padded.begin(), padded.end(), exact.begin());
    // The footer and closing magic move to the end; the block offsets in
    // the footer stay right since the batches do not move.
    const std::size_t trailer = 10;
    std::size_t footer_length = 0;
    std::memcpy(&footer_length, padded.data() + padded.size() - trailer, 4);
    const std::size_t tail = footer_length + trailer;
    std::fill(exact.begin() + static_cast<std::ptrdiff_t>(padded.size() - tail), exact.end(), 0);
    std::copy(padded.end() - static_cast<std::ptrdiff_t>(tail), padded.end(), exact.end() - static_cast<std::ptrdiff_t>(tail));
    put_file(at / "r-11.arrow", exact);
    auto at_cap = read_shadow_batch(shadow, 11);
    ASSERT_TRUE(at_cap.has_value());
    EXPECT_EQ(at_cap->num_rows(), 7u);
    exact.insert(exact.begin() + static_cast<std::ptrdiff_t>(padded.size() - tail), 0);
    ASSERT_EQ(exact.size(), 67'108'865u);
    put_file(at / "r-11.arrow", exact);
    EXPECT_FALSE(read_shadow_batch(shadow, 11).has_value());
    EXPECT_EQ(fs::file_size(at / "r-11.arrow"), 67'108'865u);

}

struct Scanned {
    std::string display;
    std::string rows;
};

Scanned scan(const EngineTable& table, std::vector<std::uint32_t> positions) {
    ExecutionReadPoint read_point;
    SourceCounter counter(SqlLimits{1'000'000, 67'108'864}, std::nullopt);
    auto plan = scan_engine_table(table, EngineScanRequest{std::move(positions), {}, std::nullopt}, read_point, counter);
    EXPECT_TRUE(plan.has_value()) << (plan ? "" : to_string(plan.error()));
    if (!plan) return {};
    Scanned out{(*plan)->display(), ""};
    auto stream = (*plan)->execute(0, nullptr);
    EXPECT_TRUE(stream.has_value());
    while (stream) {
        auto batch = (*stream)->next();
        EXPECT_TRUE(batch.has_value());
        if (!batch || !*batch) break;
        if (!out.rows.empty()) out.rows += " / ";
        out.rows += shown(**batch);
    }
    return out;
}

// The road of an attached table: a full read of the unchanged single-run
// table writes the copy, later reads are served from it, and a copy that
// does not read back (damaged, or of other content) leaves the scan on its
// ordinary road with the same rows.
TEST_F(ShadowFilesTest, TheEngineRoadServesTheCopyAndSurvivesItsDamage) {
    db()->set_spill_threshold(1);
    insert("t", {{cell(1, core::Value::int64(1)), cell(2, text("alice"))},
                 {cell(1, core::Value::int64(2)), cell(2, text("bob"))},
                 {cell(1, core::Value::int64(3)), cell(2, text("carol"))}});
    auto table = EngineTable::create_unbound(handle("t"), db(), "att_t");
    ASSERT_TRUE(table.has_value());
    const fs::path at = table_dir("t") / "_shadow";

    const Scanned first = scan(**table, {0, 1});
    EXPECT_EQ(first.display, "TervaneScanExec: mode=rows(3), batch_rows=65536");
    EXPECT_EQ(first.rows, "1,alice | 2,bob | 3,carol");
    const std::set<std::string> copies = names_in(at);
    ASSERT_EQ(copies.size(), 1u);
    const fs::path copy = at / *copies.begin();
    ASSERT_TRUE(shadow_copy_run(copies.begin()->c_str()).has_value());

    EXPECT_EQ(scan(**table, {1, 0}).display, "TervaneScanExec: mode=batch(3), batch_rows=65536");
    EXPECT_EQ(scan(**table, {1, 0}).rows, "alice,1 | bob,2 | carol,3");

    std::vector<std::uint8_t> bytes(fs::file_size(copy));
    {
        std::ifstream in(copy, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
    const arrow::RecordBatch other = numbers(7, 3);
    // The table's own columns, one row short.
    arrow::StringBuilder owners;
    for (const char* owner : {"alice", "bob"}) ASSERT_TRUE(owners.append(std::string_view(owner)));
    auto short_copy = arrow::RecordBatch::make(
        arrow::arrow_schema_for_columns((*table)->table_schema().columns), {numbers(1, 2).column(0), owners.finish()});
    ASSERT_TRUE(short_copy.has_value()) << to_string(short_copy.error());
    for (const std::vector<std::uint8_t>& wrong :
         {damaged, file_of(other.schema(), {other}), file_of(short_copy->schema(), {*short_copy})}) {
        put_file(copy, wrong);
        const Scanned partial = scan(**table, {1});
        EXPECT_NE(partial.display.find("mode=cursor"), std::string::npos) << partial.display;
        EXPECT_EQ(partial.rows, "alice | bob | carol");
    }
    // The next full read writes the copy again.
    EXPECT_EQ(scan(**table, {0, 1}).rows, "1,alice | 2,bob | 3,carol");
    EXPECT_EQ(scan(**table, {1}).display, "TervaneScanExec: mode=batch(3), batch_rows=65536");

    // A second run ends the copy's use; an unflushed row would too.
    insert("t", {{cell(1, core::Value::int64(4)), cell(2, text("dan"))}});
    auto grown = EngineTable::create_unbound(handle("t"), db(), "att_t");
    ASSERT_TRUE(grown.has_value());
    const Scanned after = scan(**grown, {1});
    EXPECT_EQ(after.display.find("mode=batch"), std::string::npos) << after.display;
    EXPECT_EQ(after.rows, "alice | bob | carol | dan");
}

// Rows of a table with a time-to-live expire as time passes, so a copy of
// them would outlive its rows: such a table never gets one.
TEST_F(ShadowFilesTest, ATableWithATimeToLiveGetsNoCopy) {
    create("ttl", {column(1, "id", type(core::TypeKind::Int64), true), column(2, "at", type(core::TypeKind::TimestampNanos))});
    db()->set_spill_threshold(1);
    const std::int64_t now = core::unix_nanos_now();
    insert("ttl", {{cell(1, core::Value::int64(1)), cell(2, core::Value::int64(now))},
                   {cell(1, core::Value::int64(2)), cell(2, core::Value::int64(now))}});
    auto set = core::set_table_ttl(*db(), "ttl", std::pair<std::string, std::int64_t>{"at", 3'600'000'000'000}, false);
    ASSERT_TRUE(set.has_value()) << set.error().message();
    auto table = EngineTable::create_unbound(handle("ttl"), db(), "att_ttl");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(scan(**table, {0}).rows, "1 | 2");
    EXPECT_EQ(scan(**table, {0, 1}).display, "TervaneScanExec: mode=rows(2), batch_rows=65536");
    const fs::path at = table_dir("ttl") / "_shadow";
    EXPECT_TRUE(!fs::exists(at) || fs::is_empty(at));
}

TEST_F(ShadowFilesTest, AnEncryptedRootGetsNoShadowDirectory) {
    core::RootAccess access;
    access.passphrase = "correct horse";
    auto encrypted = core::create_database_at(scratch_.dir.at("sealed"), access);
    ASSERT_TRUE(encrypted.has_value()) << encrypted.error().message();
    core::Schema schema;
    schema.schema_id = 1;
    schema.columns = {column(1, "id", type(core::TypeKind::Int64), true)};
    auto id = core::create_table(**encrypted, "t", core::LiveTable{}, std::move(schema));
    ASSERT_TRUE(id.has_value()) << id.error().message();
    const fs::path table = fs::path((*encrypted)->core().root().path) / "tables" / std::to_string(*id);
    ASSERT_TRUE(fs::is_directory(table));
    EXPECT_FALSE(shadow_dir((*encrypted)->core(), *id).has_value());
    EXPECT_FALSE(fs::exists(table / "_shadow"));
}

}  // namespace
}  // namespace rerazuder::query::providers
