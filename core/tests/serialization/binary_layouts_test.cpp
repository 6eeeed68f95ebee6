// Exact layouts of the binary record pieces around values: the generated
// embedding cell, the metadata list of a generated-embedding page, a row's
// cells and the column form of a result-cache entry.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/src/embedding/embedding_metadata_list.h"
#include "core/src/row.h"
#include "core/src/serialization/result_cache_entry.h"
#include "core/tests/embedding/sample_metadata.h"

namespace rerazuder::core {
namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
Bytes encoded(const T& item) {
    platform::BinaryWriter out;
    item.encode(out);
    return out.take();
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(BinaryLayouts, EmbeddingMetadataListSizes) {
    GeneratedEmbeddingMetadata empty;
    GeneratedEmbeddingMetadata with_category;
    with_category.last_error_category = ErrorCategory::Deadlock;
    const GeneratedEmbeddingMetadata sample = testing::sample_metadata();
    struct Case {
        std::vector<const GeneratedEmbeddingMetadata*> list;
        std::size_t size;
    };
    const std::size_t sample_strings = 5 + 4 + 1 + 2 + 5 + 3 + 4 + 1;
    const std::vector<Case> cases = {
        {{}, 8},
        {{nullptr, nullptr}, 10},
        {{&empty}, 8 + 218},
        {{&with_category}, 8 + 222},
        {{&sample, nullptr, &empty}, 8 + 222 + sample_strings + 1 + 218},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(embedding_metadata_list_size(c.list), c.size);
        const Bytes bytes = encode_embedding_metadata_list(c.list);
        EXPECT_EQ(bytes.size(), c.size);
        platform::BinaryReader in(bytes);
        auto back = decode_embedding_metadata_list(in);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(in.remaining(), 0u);
        ASSERT_EQ(back->size(), c.list.size());
        for (std::size_t i = 0; i < c.list.size(); ++i) {
            EXPECT_EQ((*back)[i].has_value(), c.list[i] != nullptr);
            if (c.list[i] != nullptr) {
                EXPECT_EQ(*(*back)[i], *c.list[i]);
            }
        }
    }
    EXPECT_EQ(encode_embedding_metadata_list({}), Bytes(8, 0));
    const std::vector<const GeneratedEmbeddingMetadata*> two_absent = {nullptr, nullptr};
    EXPECT_EQ(encode_embedding_metadata_list(two_absent), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BinaryLayouts, GeneratedEmbeddingCellAndUuid) {
    const GeneratedEmbeddingMetadata metadata = testing::sample_metadata();
    const Bytes cell = encoded(Value::generated_embedding({{1.0f, 2.0f, 3.0f}, metadata}));
    EXPECT_EQ(slice(cell, 0, 4), (Bytes{10, 0, 0, 0}));
    EXPECT_EQ(slice(cell, 4, 8), (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slice(cell, 12, 12), (Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40}));
    EXPECT_EQ(slice(cell, 24, cell.size() - 24), encoded(metadata));

    Uuid uuid{};
    for (uint8_t i = 0; i < 16; ++i) uuid[i] = static_cast<uint8_t>(0xF0 + i);
    const Bytes uuid_cell = encoded(Value::uuid(uuid));
    ASSERT_EQ(uuid_cell.size(), 20u);
    EXPECT_EQ(slice(uuid_cell, 0, 4), (Bytes{8, 0, 0, 0}));
    EXPECT_EQ(slice(uuid_cell, 4, 16), Bytes(uuid.begin(), uuid.end()));
}

TEST(BinaryLayouts, RowCellsAreWrittenInAscendingColumnId) {
    platform::BinaryWriter none;
    encode_row_columns({}, none);
    EXPECT_EQ(none.take(), Bytes(8, 0));

    // The same cells, inserted in two orders, encode to the same bytes.
    ColumnMap forward;
    ColumnMap backward;
    const std::vector<std::pair<uint16_t, Value>> cells = {
        {2, Value::null()}, {5, Value::int64(1)}, {9000, Value::boolean(true)}};
    for (const auto& [id, value] : cells) forward.emplace(id, value);
    for (auto it = cells.rbegin(); it != cells.rend(); ++it) backward.emplace(it->first, it->second);
    platform::BinaryWriter a;
    platform::BinaryWriter b;
    encode_row_columns(forward, a);
    encode_row_columns(backward, b);
    EXPECT_EQ(a.bytes(), b.bytes());
    EXPECT_EQ(a.take(), (Bytes{3, 0, 0, 0, 0, 0, 0, 0,                        // count
                               2, 0, 0, 0, 0, 0,                               // 2: Null
                               5, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,       // 5: Int64 1
                               0x28, 0x23, 1, 0, 0, 0, 1}));                   // 9000: Bool true
    Row first{RowId{1}, 7, forward, false};
    Row second{RowId{1}, 7, backward, false};
    EXPECT_EQ(encoded(first), encoded(second));
}

TEST(BinaryLayouts, ResultCacheColumnBatch) {
    const std::vector<CachedColumn> columns = {
        {7, NativeColumn(NativeBool{{1}, {1}})},
        {2, NativeColumn(NativeInt64{{-1}, {1}})},
    };
    platform::BinaryWriter out;
    encode_column_batch(columns, out);
    platform::BinarySizer sizer;
    encode_column_batch(columns, sizer);
    const Bytes expected = {
        1, 0, 0, 0,                                            // variant Columns
        2, 0, 0, 0, 0, 0, 0, 0,                                // two columns
        7, 0,                                                  // column 7
        2, 0, 0, 0,                                            //   Bool data
        1, 0, 0, 0, 0, 0, 0, 0, 1,                             //   values
        1, 0, 0, 0, 0, 0, 0, 0, 1,                             //   validity
        2, 0,                                                  // column 2
        0, 0, 0, 0,                                            //   Int64 data
        1, 0, 0, 0, 0, 0, 0, 0,                                //   one value
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,        //   -1
        1, 0, 0, 0, 0, 0, 0, 0, 1,                             //   validity
    };
    EXPECT_EQ(out.bytes(), expected);
    EXPECT_EQ(sizer.size(), expected.size());

    platform::BinaryWriter empty;
    encode_column_batch({}, empty);
    EXPECT_EQ(empty.take(), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace rerazuder::core
