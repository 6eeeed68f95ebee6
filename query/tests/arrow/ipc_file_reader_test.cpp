#include "query/src/arrow/ipc_file_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "query/src/arrow/builders.h"
#include "query/src/arrow/concat.h"
#include "query/src/arrow/ipc_file_writer.h"
#include "query/tests/arrow/result_types.h"
#include "query/tests/arrow/vector_sink.h"

namespace rerazuder::query::arrow {
namespace {

std::vector<std::uint8_t> file_of(const SchemaRef& schema, const std::vector<RecordBatch>& batches) {
    VectorSink sink;
    auto writer = IpcFileWriter::open(sink, schema);
    EXPECT_TRUE(writer.has_value());
    for (const RecordBatch& batch : batches) EXPECT_TRUE(writer->write(batch).has_value());
    EXPECT_TRUE(writer->finish().has_value());
    return sink.out;
}

template <class T>
void append_number(PrimitiveBuilder<T>& b, std::size_t i) {
    b.append(static_cast<T>(i * 7 + 1));
}

// `n` entries of `type`, every third one null (all null for Null).
ArrayRef sample(const ArrowType& type, std::size_t n) {
    ColumnBuilder builder = make_builder(type, n);
    std::visit(
        [&](auto& b) {
            using B = std::decay_t<decltype(b)>;
            for (std::size_t i = 0; i < n; ++i) {
                if (i % 3 == 1) {
                    b.append_null();
                } else if constexpr (std::is_same_v<B, NullBuilder>) {
                    b.append_null();
                } else if constexpr (std::is_same_v<B, BooleanBuilder>) {
                    b.append(i % 2 == 0);
                } else if constexpr (std::is_same_v<B, BinaryBuilder>) {
                    EXPECT_TRUE(b.append("v" + std::to_string(i) + "\xC3\xA9"));
                } else if constexpr (std::is_same_v<B, FixedSizeBinaryBuilder>) {
                    const std::vector<std::uint8_t> v(static_cast<std::size_t>(type.binary_width()),
                                                      static_cast<std::uint8_t>(i));
                    b.append(v);
                } else if constexpr (std::is_same_v<B, FixedSizeListBuilder>) {
                    const std::vector<float> v(static_cast<std::size_t>(type.list_size()), static_cast<float>(i));
                    b.append(v);
                } else if constexpr (std::is_same_v<B, IntervalBuilder>) {
                    b.append(MonthDayNano{static_cast<std::int32_t>(i), -2, static_cast<std::int64_t>(i) * 3});
                } else {
                    append_number(b, i);
                }
            }
        },
        builder);
    return builder_finish(builder);
}

RecordBatch wide_batch(std::size_t rows) {
    std::vector<Field> fields;
    std::vector<ArrayRef> columns;
    for (const ArrowType& type : test::every_result_type()) {
        fields.push_back({"c" + std::to_string(fields.size()), type, true});
        columns.push_back(sample(type, rows));
    }
    // A field declared not nullable, its entries all present.
    fields.back().nullable = false;
    FixedSizeListBuilder embeddings(3);
    for (std::size_t i = 0; i < rows; ++i) embeddings.append(std::vector<float>{1.0f, 2.0f, static_cast<float>(i)});
    columns.back() = embeddings.finish();
    auto batch = RecordBatch::make(make_schema(std::move(fields)), std::move(columns));
    EXPECT_TRUE(batch.has_value());
    return *batch;
}

void expect_same(const RecordBatch& a, const RecordBatch& b) {
    ASSERT_EQ(*a.schema(), *b.schema());
    ASSERT_EQ(a.num_rows(), b.num_rows());
    for (std::size_t c = 0; c < a.num_columns(); ++c) {
        EXPECT_TRUE(arrays_equal(*a.column(c), *b.column(c))) << a.schema()->field(c).type.to_string();
    }
}

TEST(IpcFileReader, ReadsBackWhatTheWriterWrote) {
    const RecordBatch whole = wide_batch(10);
    // Slices, an empty batch and a batch that starts mid-byte: the writer
    // re-packs them, the reader gets the entries back.
    const std::vector<RecordBatch> batches = {whole.slice(0, 4), whole.slice(4, 0), whole.slice(5, 5)};
    auto read = read_ipc_file(file_of(whole.schema(), batches));
    ASSERT_TRUE(read.has_value()) << to_string(read.error());
    EXPECT_EQ(*read->schema, *whole.schema());
    ASSERT_EQ(read->batches.size(), 3u);
    for (std::size_t i = 0; i < batches.size(); ++i) expect_same(read->batches[i], batches[i]);

    // Concatenated, the batches are the rows they came from.
    auto joined = concat_batches(read->schema, read->batches);
    ASSERT_TRUE(joined.has_value()) << to_string(joined.error());
    std::vector<RecordBatch> parts = {whole.slice(0, 4), whole.slice(5, 5)};
    auto expected = concat_batches(whole.schema(), parts);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(joined->num_rows(), 9u);
    expect_same(*joined, *expected);
    for (std::size_t c = 0; c < whole.num_columns(); ++c) {
        EXPECT_TRUE(arrays_equal(*joined->column(c)->slice(4, 5), *whole.column(c)->slice(5, 5)));
    }

    // No batch at all, and a schema without fields.
    auto none = read_ipc_file(file_of(whole.schema(), {}));
    ASSERT_TRUE(none.has_value()) << to_string(none.error());
    EXPECT_TRUE(none->batches.empty());
    auto empty_schema = make_schema({});
    auto no_fields = RecordBatch::make(empty_schema, {}, 3);
    ASSERT_TRUE(no_fields.has_value());
    auto fieldless = read_ipc_file(file_of(empty_schema, {*no_fields}));
    ASSERT_TRUE(fieldless.has_value()) << to_string(fieldless.error());
    ASSERT_EQ(fieldless->batches.size(), 1u);
    EXPECT_EQ(fieldless->batches[0].num_rows(), 3u);
}

// Every prefix and every single-byte change of a valid file is either
// refused or read into a batch that holds together; nothing crashes and
// nothing reads past the bytes (the sanitizer build checks the latter).
TEST(IpcFileReader, DamageIsRefusedOrReadSafely) {
    const RecordBatch batch = wide_batch(5);
    const std::vector<std::uint8_t> file = file_of(batch.schema(), {batch.slice(0, 2), batch.slice(2, 3)});
    for (std::size_t n = 0; n < file.size(); ++n) {
        auto cut = read_ipc_file(std::span(file).first(n));
        ASSERT_FALSE(cut.has_value()) << n;
        EXPECT_EQ(to_string(cut.error()).rfind("arrow error: invalid Arrow IPC file: ", 0), 0u);
    }
    std::size_t refused = 0;
    for (std::size_t at = 0; at < file.size(); ++at) {
        for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            std::vector<std::uint8_t> damaged = file;
            damaged[at] ^= flip;
            auto read = read_ipc_file(damaged);
            if (!read) {
                ++refused;
                continue;
            }
            for (const RecordBatch& b : read->batches) {
                for (std::size_t c = 0; c < b.num_columns(); ++c) (void)arrays_equal(*b.column(c), *b.column(c));
            }
        }
    }
    EXPECT_GT(refused, 0u);
}

// Declared lengths, offsets and counts that the bytes do not hold, each
// written into an otherwise valid file.
TEST(IpcFileReader, DeclaredLengthsAreNeverTrusted) {
    Int64Builder numbers;
    for (std::int64_t v : {1, 2, 3}) numbers.append(v);
    StringBuilder texts;
    for (const char* t : {"a", "bc", "def"}) ASSERT_TRUE(texts.append(std::string_view(t)));
    auto batch = RecordBatch::make(make_schema({{"n", ArrowType::int64()}, {"t", ArrowType::utf8()}}),
                                   {numbers.finish(), texts.finish()});
    ASSERT_TRUE(batch.has_value());
    const std::vector<std::uint8_t> file = file_of(batch->schema(), {*batch});
    ASSERT_TRUE(read_ipc_file(file).has_value());

    auto find = [&](std::span<const std::uint8_t> needle, std::size_t from = 0) {
        for (std::size_t i = from; i + needle.size() <= file.size(); ++i) {
            if (std::memcmp(file.data() + i, needle.data(), needle.size()) == 0) return i;
        }
        ADD_FAILURE() << "pattern not found";
        return std::size_t{0};
    };
    auto with = [&](std::size_t at, const void* bytes, std::size_t n) {
        std::vector<std::uint8_t> changed = file;
        std::memcpy(changed.data() + at, bytes, n);
        return changed;
    };
    auto error_of = [](const std::vector<std::uint8_t>& bytes) {
        auto read = read_ipc_file(bytes);
        return read ? std::string("read") : to_string(read.error());
    };
    const std::string prefix = "arrow error: invalid Arrow IPC file: ";

    const std::int32_t huge = 0x7FFFFFF0;
    EXPECT_EQ(error_of(with(file.size() - 10, &huge, 4)),
              prefix + "a footer length of 2147483632 bytes in a file of " + std::to_string(file.size()));

    // The record batch's metadata holds the nodes (length 3, nulls 0) and,
    // right after them, the buffer list.
    const std::int64_t node[2] = {3, 0};
    const std::size_t nodes_at = find({reinterpret_cast<const std::uint8_t*>(node), sizeof node});
    const std::int64_t many_nulls[2] = {3, 2};
    EXPECT_EQ(error_of(with(nodes_at, many_nulls, sizeof many_nulls)),
              prefix + "a validity bitmap shorter than its rows");
    const std::int64_t longer[2] = {1'000'000, 0};
    EXPECT_EQ(error_of(with(nodes_at, longer, sizeof longer)), prefix + "a field node of 1000000 rows where 3 are due");

    // The text column's offsets 0, 1, 3, 6 in the body.
    const std::int32_t offsets[4] = {0, 1, 3, 6};
    const std::size_t offsets_at = find({reinterpret_cast<const std::uint8_t*>(offsets), sizeof offsets});
    const std::int32_t falling[4] = {0, 3, 1, 6};
    EXPECT_EQ(error_of(with(offsets_at, falling, sizeof falling)), prefix + "value offsets that decrease");
    const std::int32_t past[4] = {0, 1, 3, 1 << 30};
    EXPECT_EQ(error_of(with(offsets_at, past, sizeof past)), prefix + "a buffer shorter than its rows");
    const std::uint8_t not_utf8 = 0xFF;
    const std::size_t text_at = find({reinterpret_cast<const std::uint8_t*>("abcdef"), 6});
    EXPECT_EQ(error_of(with(text_at + 1, &not_utf8, 1)), prefix + "a text value that is not UTF-8");
}

TEST(IpcFileReader, ConcatenationKeepsEveryLayoutsEntries) {
    for (const ArrowType& type : test::every_result_type()) {
        SCOPED_TRACE(type.to_string());
        const ArrayRef whole = sample(type, 20);
        const std::vector<ArrayRef> parts = {whole->slice(0, 3), whole->slice(3, 0), whole->slice(3, 9),
                                             whole->slice(12, 8)};
        auto joined = concat_arrays(parts);
        ASSERT_TRUE(joined.has_value()) << to_string(joined.error());
        EXPECT_TRUE(arrays_equal(**joined, *whole));
    }
    const std::vector<ArrayRef> mixed = {sample(ArrowType::int64(), 2), sample(ArrowType::int32(), 2)};
    auto refused = concat_arrays(mixed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(to_string(refused.error()), "arrow error: cannot concatenate arrays of types Int64 and Int32");
}

}  // namespace
}  // namespace rerazuder::query::arrow
