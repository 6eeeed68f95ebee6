#include "core/src/row_id_set/row_id_bitmap_codec.h"

#include <gtest/gtest.h>

#include "platform/include/codec.h"

namespace rerazuder::core {
namespace {

constexpr uint64_t kBig = uint64_t{1} << 40;

RowIdBitmap mixed() {
    RowIdBitmap b = RowIdBitmap::of({1, 2, 3, 70000, kBig, kBig + 9});
    for (uint64_t i = 200000; i < 210000; ++i) b.add(i);          // becomes a run
    for (uint64_t i = 400000; i < 460000; i += 3) b.add(i);       // a bitset
    b.run_optimize();
    return b;
}

TEST(RowIdBitmapCodec, RoundTrips) {
    for (const RowIdBitmap& b : {RowIdBitmap(), RowIdBitmap::of({0}), RowIdBitmap::of({kBig}), mixed()}) {
        const auto bytes = serialize_row_id_bitmap(b);
        auto back = deserialize_row_id_bitmap(bytes);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->to_vector(), b.to_vector());
        EXPECT_EQ(serialize_row_id_bitmap(*back), bytes);
    }
}

TEST(RowIdBitmapCodec, ReadsThePublishedLayout) {
    // One bucket (upper bits 0) holding {1, 2, 3} as an array container,
    // written by hand from the portable format.
    const std::vector<uint8_t> bytes = {
        1, 0, 0, 0, 0, 0, 0, 0,  // bucket count
        0, 0, 0, 0,              // bucket key
        0x3A, 0x30, 0, 0,        // cookie without runs
        1, 0, 0, 0,              // container count
        0, 0, 2, 0,              // key 0, cardinality - 1
        16, 0, 0, 0,             // offset of the container
        1, 0, 2, 0, 3, 0,        // values
    };
    auto got = deserialize_row_id_bitmap(bytes);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->to_vector(), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(serialize_row_id_bitmap(*got), bytes);
}

TEST(RowIdBitmapCodec, RefusesEveryTruncationAndTrailingBytes) {
    const auto bytes = serialize_row_id_bitmap(mixed());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        auto got = deserialize_row_id_bitmap(std::span(bytes.data(), n));
        ASSERT_FALSE(got) << "prefix " << n;
        EXPECT_TRUE(got.error().is(ErrorKind::InvalidArgument));
    }
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(deserialize_row_id_bitmap(longer).error().message(), "invalid argument: corrupt row-id bitmap: trailing bytes");
}

TEST(RowIdBitmapCodec, RefusesCorruptFields) {
    // A run-format bitmap of one bucket: two containers, the second a run.
    const std::vector<uint8_t> base = {
        1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // bucket count, key
        0x3B, 0x30, 1, 0,                    // cookie with runs, 2 containers
        0b10,                                // run flags: container 1 is a run
        0, 0, 1, 0,                          // key 0, cardinality 2
        1, 0, 9, 0,                          // key 1, cardinality 10
        5, 0, 6, 0,                          // array {5, 6}
        1, 0, 0xF0, 0xFF, 9, 0,              // one run: 0xFFF0..0xFFF9
    };
    ASSERT_TRUE(deserialize_row_id_bitmap(base));
    struct Case {
        const char* name;
        std::size_t at;
        uint8_t value;
        const char* message;
    };
    const Case cases[] = {
        {"cookie", 12, 0x11, "unknown cookie 77841"},
        {"key order", 21, 0, "container keys are not strictly ascending"},
        {"array order", 27, 5, "array container values are not strictly ascending"},
        {"run cardinality", 23, 8, "container cardinality does not match its contents"},
        {"run overflow", 33, 0x20, "run container runs overlap or overflow"},
        {"bucket count", 0, 9, "bucket count exceeds the input"},
    };
    for (const auto& c : cases) {
        auto bytes = base;
        bytes[c.at] = c.value;
        auto got = deserialize_row_id_bitmap(bytes);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().message(), std::string("invalid argument: corrupt row-id bitmap: ") + c.message) << c.name;
    }
}

TEST(RowIdBitmapCodec, RefusesUnorderedBucketsAndBadBitsetCount) {
    RowIdBitmap two = RowIdBitmap::of({1, kBig});
    auto bytes = serialize_row_id_bitmap(two);
    // Swap the bucket keys' order by making the second key equal to the first.
    const std::size_t second_key = bytes.size() - (bytes.size() - 8) / 2;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(second_key), bytes.begin() + static_cast<std::ptrdiff_t>(second_key) + 4, 0);
    EXPECT_FALSE(deserialize_row_id_bitmap(bytes));

    RowIdBitmap dense;
    for (uint64_t i = 0; i < 10000; i += 2) dense.add(i);
    auto dense_bytes = serialize_row_id_bitmap(dense);
    dense_bytes.back() ^= 0x80;  // one bit more than the header's count
    EXPECT_EQ(deserialize_row_id_bitmap(dense_bytes).error().message(),
              "invalid argument: corrupt row-id bitmap: container cardinality does not match its contents");
}

TEST(RowIdBitmapCodec, ThirtyTwoBitFormIsWrittenWithoutRunsAndReadBackChecked) {
    Roaring low;
    low.addRange(100, 5000);  // a run once optimized
    low.add(70000);
    for (uint32_t i = 200000; i < 260000; i += 3) low.add(i);  // a bitset
    low.runOptimize();
    const std::vector<uint8_t> bytes = serialize_roaring32(low);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(platform::load_le<uint32_t>(bytes, 0), 12346u);
    EXPECT_EQ(platform::load_le<uint32_t>(bytes, 4), 3u);       // containers
    EXPECT_EQ(platform::load_le<uint32_t>(bytes, 20), 8u + 8u * 3u);  // first offset
    auto back = deserialize_roaring32(bytes);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, low);
    // The run form is read as well.
    std::vector<uint8_t> with_runs(low.getSizeInBytes(true));
    with_runs.resize(low.write(reinterpret_cast<char*>(with_runs.data()), true));
    auto runs = deserialize_roaring32(with_runs);
    ASSERT_TRUE(runs) << runs.error().message();
    EXPECT_EQ(*runs, low);

    for (std::size_t cut = 0; cut < bytes.size(); cut += 97) {
        EXPECT_FALSE(deserialize_roaring32(std::span(bytes).first(cut))) << cut;
    }
    std::vector<uint8_t> trailing = bytes;
    trailing.push_back(0);
    EXPECT_FALSE(deserialize_roaring32(trailing));
    std::vector<uint8_t> bad_offset = bytes;
    bad_offset[24] ^= 1;  // the second container's offset
    EXPECT_EQ(deserialize_roaring32(bad_offset).error().message(),
              "invalid argument: corrupt row-id bitmap: container offset does not match the layout");
}

}  // namespace
}  // namespace rerazuder::core
