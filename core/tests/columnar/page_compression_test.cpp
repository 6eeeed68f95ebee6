#include "core/src/columnar/page_compression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

namespace rerazuder::core {
namespace {

using Inflater = Result<std::size_t> (*)(std::span<const uint8_t>, uint64_t, std::vector<uint8_t>&);

// A page body inflated into a buffer of its own: the bytes it produced.
Result<std::vector<uint8_t>> inflated(Inflater inflate, std::span<const uint8_t> body, uint64_t limit) {
    std::vector<uint8_t> out;
    auto produced = inflate(body, limit, out);
    if (!produced) return fail(std::move(produced.error()));
    out.resize(*produced);
    return out;
}

TEST(PageCompression, Limits) {
    EXPECT_EQ(page_limit(TypeId(TypeKind::Int64), 1000, 1), 8129u);
    EXPECT_EQ(page_limit(TypeId::embedding(4), 10, 1), 326u);
    EXPECT_EQ(page_limit(TypeId(TypeKind::Bytes), 3, 1), kMaxPagePayload);
    EXPECT_EQ(page_limit(TypeId(TypeKind::Int64), 1000, 2), kMaxPagePayload);
    EXPECT_EQ(page_limit(TypeId(TypeKind::Bool), 1000, 3), 4 + 125 + 8000u);
    EXPECT_EQ(page_limit(TypeId::embedding(0xFFFFFFFF), UINT64_MAX, 1), kMaxPagePayload);
}

TEST(PageCompression, ZstdOutputIsBoundedByTheLimit) {
    const std::vector<uint8_t> exact(8129, 3);
    auto body = compress_zstd_page(exact);
    ASSERT_TRUE(body);
    EXPECT_EQ(inflated(decompress_zstd_page, *body, 8129)->size(), 8129u);

    auto over = compress_zstd_page(std::vector<uint8_t>(8130, 3));
    auto refused = inflated(decompress_zstd_page, *over, 8129);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "zstd output 8130 exceeds page limit 8129");

    auto cut = inflated(decompress_zstd_page, std::span(*body).first(body->size() - 1), 8129);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().text().starts_with("zstd decompress: "));
}

// Bytes that compress poorly, so a frame of them states a size close to its
// own length.
std::vector<uint8_t> noisy(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (uint8_t& byte : out) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

std::vector<uint8_t> joined(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Whatever size a frame states and however its body is framed, the bytes come
// out whole: larger than the first room, far larger than the frame itself,
// several frames back to back, and a page after a refused one on the same
// thread.
TEST(PageCompression, ZstdPagesDecodeWholeWhateverSizeTheirFramesState) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> frames;
    };
    const std::vector<Case> cases = {
        {"small", {noisy(1000, 1)}},
        {"beyond the first room", {noisy(3 << 20, 2)}},
        {"far beyond its own bytes", {std::vector<uint8_t>(9 << 20, 7)}},
        {"two frames, the second larger", {noisy(100, 3), noisy(2 << 20, 4)}},
        {"two frames of one byte value", {std::vector<uint8_t>(5000, 1), std::vector<uint8_t>(3 << 20, 2)}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> body;
        std::vector<uint8_t> expected;
        for (const std::vector<uint8_t>& frame : c.frames) {
            ASSERT_TRUE(append_zstd_frame(frame, body)) << c.what;
            expected = joined(expected, frame);
        }
        auto cut = inflated(decompress_zstd_page, std::span(body).first(body.size() / 2), kMaxPagePayload);
        ASSERT_FALSE(cut) << c.what;
        EXPECT_TRUE(cut.error().text().starts_with("zstd decompress: ")) << c.what << ": " << cut.error().text();
        auto whole = inflated(decompress_zstd_page, body, kMaxPagePayload);
        ASSERT_TRUE(whole) << c.what << ": " << whole.error().text();
        EXPECT_TRUE(*whole == expected) << c.what << ": " << whole->size() << " bytes of " << expected.size();
        auto over = inflated(decompress_zstd_page, body, expected.size() - 1);
        ASSERT_FALSE(over) << c.what;
        EXPECT_EQ(over.error().text(), fmt::format("zstd output {} exceeds page limit {}", expected.size(),
                                                   expected.size() - 1))
            << c.what;
    }
}

// One buffer reused page after page, as the decoders reuse theirs: each page
// comes out alone at its start whatever a longer page left behind it, and a
// buffer already long gives a page no more room than its own limit allows.
TEST(PageCompression, AReusedBufferHoldsEachPageAloneWithinItsLimit) {
    std::vector<uint8_t> room;
    const std::vector<uint8_t> large = noisy(3 << 20, 5);
    const std::vector<uint8_t> small = noisy(1000, 6);
    for (const std::vector<uint8_t>* page : {&large, &small, &large, &small}) {
        auto body = compress_zstd_page(*page);
        ASSERT_TRUE(body);
        auto produced = decompress_zstd_page(*body, kMaxPagePayload, room);
        ASSERT_TRUE(produced) << produced.error().text();
        ASSERT_EQ(*produced, page->size());
        EXPECT_TRUE(std::equal(page->begin(), page->end(), room.begin()));
    }
    const std::size_t long_room = room.size();
    ASSERT_GE(long_room, std::size_t{3} << 20);

    struct Refusal {
        const char* what;
        std::vector<uint8_t> body;
        uint64_t limit;
        std::string text;
    };
    const std::vector<uint8_t> over = *compress_zstd_page(std::vector<uint8_t>(8130, 3));
    const std::vector<uint8_t> far_over = *compress_zstd_page(std::vector<uint8_t>(9 << 20, 7));
    const std::vector<Refusal> refusals = {
        {"one byte over", over, 8129, "zstd output 8130 exceeds page limit 8129"},
        {"far over", far_over, 8129, "zstd output 8130 exceeds page limit 8129"},
        {"cut short", std::vector<uint8_t>(over.begin(), over.end() - 1), 8130, "zstd decompress: "},
    };
    for (const Refusal& r : refusals) {
        auto refused = decompress_zstd_page(r.body, r.limit, room);
        ASSERT_FALSE(refused) << r.what;
        EXPECT_TRUE(refused.error().text().starts_with(r.text)) << r.what << ": " << refused.error().text();
        EXPECT_EQ(room.size(), long_room) << r.what;
        // A fresh buffer is never lengthened past the limit's one byte more.
        std::vector<uint8_t> fresh;
        ASSERT_FALSE(decompress_zstd_page(r.body, r.limit, fresh)) << r.what;
        EXPECT_LE(fresh.size(), r.limit + 1) << r.what;
    }

    const std::vector<uint8_t> abc{3, 0, 0, 0, 0x30, 'a', 'b', 'c'};
    auto produced = decompress_lz4_page(abc, 100, room);
    ASSERT_TRUE(produced);
    ASSERT_EQ(*produced, 3u);
    EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(room.size(), long_room);
    auto declared_over = decompress_lz4_page(abc, 2, room);
    ASSERT_FALSE(declared_over);
    EXPECT_EQ(declared_over.error().text(), "lz4 declared size 3 exceeds page limit 2");
}

// A column page's payload of `rows` values: its validity bytes, then the
// values as 8-byte big-endian slots, or as a text's offsets and bytes.
std::vector<uint8_t> column_payload(std::size_t rows, bool texts) {
    std::vector<uint8_t> out(4 + (rows + 7) / 8, 0xFF);
    const auto be64 = [&](uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    };
    std::string all;
    for (uint64_t key = 1; key <= rows; ++key) {
        if (!texts) {
            be64(key * 7 + 3);
            continue;
        }
        if (key == 1) be64(0);
        all += fmt::format("row text {}", key * 2654435761u % 1'000'003);
        be64(all.size());
    }
    out.insert(out.end(), all.begin(), all.end());
    return out;
}

// Pages written at the level this writer uses and at the levels of earlier
// writers (and the levels a reader may meet in any frame) decode to their
// payload within the page's exact limit.
TEST(PageCompression, FramesOfAnyLevelDecodeWithinThePageLimit) {
    const std::vector<std::vector<uint8_t>> payloads = {column_payload(65'536, false), column_payload(65'536, true),
                                                        column_payload(3, false)};
    for (const std::vector<uint8_t>& payload : payloads) {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> frames;
        auto written = compress_zstd_page(payload);
        ASSERT_TRUE(written);
        frames.emplace_back("this writer's", std::move(*written));
        for (const int level : {1, 3, 9, 19}) {
            std::vector<uint8_t> frame(ZSTD_compressBound(payload.size()));
            const std::size_t n = ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), level);
            ASSERT_FALSE(ZSTD_isError(n));
            frame.resize(n);
            frames.emplace_back(fmt::format("level {}", level), std::move(frame));
        }
        for (const auto& [what, frame] : frames) {
            auto read = inflated(decompress_zstd_page, frame, payload.size());
            ASSERT_TRUE(read) << what << ": " << read.error().text();
            EXPECT_TRUE(*read == payload) << what << " of " << payload.size() << " bytes";
        }
    }
}

TEST(PageCompression, Lz4DeclaredSizeIsCheckedFirst) {
    struct Case {
        std::vector<uint8_t> body;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{0x80, 0x1D, 0x2C, 0x04, 0x00}, "lz4 declared size 70000000 exceeds page limit 67108864"},
        {{1, 0, 0}, "lz4 page truncated"},
        {{5, 0, 0, 0}, "lz4 decompress: "},
        // A match with offset 0.
        {{8, 0, 0, 0, 0x14, 'a', 0, 0}, "lz4 decompress: "},
    };
    for (const Case& c : cases) {
        auto r = inflated(decompress_lz4_page, c.body, kMaxPagePayload);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with(c.text)) << r.error().text();
    }
    // Literal-only block "abc".
    const std::vector<uint8_t> ok{3, 0, 0, 0, 0x30, 'a', 'b', 'c'};
    EXPECT_EQ(*inflated(decompress_lz4_page, ok, 100), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
// A page made here is the size and block decompress_lz4_page reads,
// appended after what its buffer holds, and reads back whole into a buffer
// of its own or into room given exactly; room a byte short is refused.
TEST(PageCompression, Lz4PagesMadeHereReadBackIntoEitherRoom) {
    std::vector<uint8_t> patterned(600 << 10);
    for (std::size_t i = 0; i < patterned.size(); ++i) patterned[i] = static_cast<uint8_t>(i % 97 == 0 ? i : 7);
    std::vector<uint8_t> scattered(100 << 10);
    uint64_t state = 88172645463325252ULL;
    for (uint8_t& byte : scattered) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<uint8_t>(state);
    }
    const std::vector<std::vector<uint8_t>> payloads = {{}, {'a', 'b', 'c'}, patterned, scattered};
    for (const std::vector<uint8_t>& payload : payloads) {
        SCOPED_TRACE(payload.size());
        std::vector<uint8_t> out = {9, 9};
        ASSERT_TRUE(append_lz4_page(payload, out).has_value());
        ASSERT_GE(out.size(), 2u + 4u);
        EXPECT_EQ(out[0], 9);
        EXPECT_EQ(out[1], 9);
        const std::span<const uint8_t> page = std::span<const uint8_t>(out).subspan(2);
        EXPECT_EQ(*inflated(decompress_lz4_page, page, payload.size()), payload);
        std::vector<uint8_t> room(payload.size());
        auto produced = decompress_lz4_page(page, std::span<uint8_t>(room));
        ASSERT_TRUE(produced) << produced.error().text();
        EXPECT_EQ(*produced, payload.size());
        EXPECT_EQ(room, payload);
        if (payload.empty()) continue;
        std::vector<uint8_t> short_room(payload.size() - 1);
        auto refused = decompress_lz4_page(page, std::span<uint8_t>(short_room));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(),
                  fmt::format("lz4 declared size {} exceeds page limit {}", payload.size(), payload.size() - 1));
    }
}

}  // namespace rerazuder::core
