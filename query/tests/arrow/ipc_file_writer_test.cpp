#include "query/src/arrow/ipc_file_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "query/src/arrow/builders.h"
#include "query/tests/arrow/result_types.h"

namespace rerazuder::query::arrow {
namespace {

// Keeps every byte; refuses the write that would pass `limit`.
class CappedSink final : public IpcByteSink {
public:
    explicit CappedSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    tl::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        ++writes;
        if (bytes.size() > limit_ - out.size()) return tl::unexpected<std::string>("sink full");
        out.insert(out.end(), bytes.begin(), bytes.end());
        return {};
    }
    std::vector<std::uint8_t> out;
    int writes = 0;

private:
    std::size_t limit_;
};

QueryResult<std::vector<std::uint8_t>> file_of(const RecordBatch& batch, CappedSink& sink) {
    auto writer = IpcFileWriter::open(sink, batch.schema());
    if (!writer) return fail(writer.error());
    if (auto w = writer->write(batch); !w) return fail(w.error());
    if (auto f = writer->finish(); !f) return fail(f.error());
    return sink.out;
}

TEST(IpcFileWriter, EveryResultTypeHasAnIpcForm) {
    for (const ArrowType& type : test::every_result_type()) {
        SCOPED_TRACE(type.to_string());
        auto batch = RecordBatch::make(make_schema({{"c", type}}), {Array::make_null(type, 5)});
        ASSERT_TRUE(batch);
        CappedSink sink;
        auto file = file_of(batch->slice(1, 3), sink);
        ASSERT_TRUE(file) << to_string(file.error());
        ASSERT_GE(file->size(), 16u);
        EXPECT_EQ(std::memcmp(file->data(), "ARROW1\0\0", 8), 0);
        EXPECT_EQ(std::memcmp(file->data() + file->size() - 6, "ARROW1", 6), 0);
    }
}

TEST(IpcFileWriter, ASinkRefusalStopsTheFileWithItsText) {
    Int64Builder values;
    for (int i = 0; i < 100; ++i) values.append(i);
    auto batch = RecordBatch::make(make_schema({{"n", ArrowType::int64()}}), {values.finish()});
    ASSERT_TRUE(batch);
    CappedSink whole;
    auto full = file_of(*batch, whole);
    ASSERT_TRUE(full);
    // The same input gives the same bytes; any limit short of them fails at
    // the write that would pass it, with the sink's own text.
    CappedSink again;
    EXPECT_EQ(file_of(*batch, again).value(), *full);
    for (std::size_t limit : {std::size_t{0}, std::size_t{7}, std::size_t{100}, full->size() - 1}) {
        SCOPED_TRACE(limit);
        CappedSink capped(limit);
        auto cut = file_of(*batch, capped);
        ASSERT_FALSE(cut);
        EXPECT_EQ(to_string(cut.error()), "arrow error: sink full");
        EXPECT_LE(capped.out.size(), limit);
    }

    // A batch of another schema is refused.
    CappedSink sink;
    auto writer = IpcFileWriter::open(sink, make_schema({{"m", ArrowType::int64()}}));
    ASSERT_TRUE(writer);
    auto refused = writer->write(*batch);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_string(refused.error()), "arrow error: record batch schema does not match the file's schema");
}

}  // namespace
}  // namespace rerazuder::query::arrow
