/*
 * Pins the exact bytes of the global-index body and of the learned-range snapshot by comparing
 * encoder output with little-endian bytes assembled by hand. Bodies are then read back by a
 * copying decoder and by an in-place reader that passes records to callbacks, and both must accept
 * and reject the same inputs. Cut, overlong and oversized inputs check that a declared length or
 * count is tested against the input before it is relied on.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/src/index/learned_range/learned_range_snapshot.h"
#include "core/src/sorted_run/global_index/global_idx_body.h"
#include "platform/include/codec.h"

namespace rerazuder::core {
namespace {

// Emits the low byte first: le(0x0102, 2) gives 02 01. Width must not exceed 8, since a shift by
// 64 bits is undefined for a uint64_t.
std::vector<uint8_t> le(uint64_t v, int width) {
    std::vector<uint8_t> out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(GlobalIdxBody, EmptyBodyIsTheTwentySixByteHeading) {
    GlobalIdxBody body;
    body.table_id = 0x0102030405060708;
    body.epoch = 42;
    const auto bytes = encode_global_idx_body(body);
    // Two version bytes plus table id, epoch and record count at eight bytes each make 2 + 24 =
    // 26.
    EXPECT_EQ(bytes, cat({{0x06, 0x00}, le(0x0102030405060708, 8), le(42, 8), le(0, 8)}));
    // Equal capacity and size hold the encoder to reserving the exact length up front; a vector
    // grown byte by byte would usually keep spare room.
    EXPECT_EQ(bytes.capacity(), bytes.size());
}

TEST(GlobalIdxBody, RecordsFollowInWriterOrderWithTheirLengths) {
    GlobalIdxBody body;
    body.table_id = 3;
    body.epoch = 9;
    body.records = {{kLearnedRangeRecordKind, 0x0102, {}}, {2, 7, {0xAA, 0xBB, 0xCC}}};
    const auto bytes = encode_global_idx_body(body);
    EXPECT_EQ(bytes, cat({{0x06, 0x00}, le(3, 8), le(9, 8), le(2, 8),
                          {10, 0x02, 0x01}, le(0, 8),
                          {2, 0x07, 0x00}, le(3, 8), {0xAA, 0xBB, 0xCC}}));
    // A record costs one kind byte, two column id bytes and eight length bytes, so 11 when empty
    // and 11 + 3 = 14 with the second payload.
    EXPECT_EQ(encoded_global_idx_body_len(body), 26u + 11u + 14u);
    EXPECT_EQ(bytes, encode_global_idx_body(body));
}

TEST(GlobalIdxBody, ReaderAcceptsOnlyItsVersionAndTable) {
    GlobalIdxBody body;
    body.table_id = 5;
    EXPECT_TRUE(body.usable_for_table(5));
    EXPECT_FALSE(body.usable_for_table(6));
    // The table id still matches here, so the version alone must cause the refusal.
    body.version = 5;
    EXPECT_FALSE(body.usable_for_table(5));
}

TEST(GlobalIdxBody, DecodesWhatItEncodesAndNothingElse) {
    GlobalIdxBody empty;
    empty.table_id = 77;
    const auto empty_bytes = encode_global_idx_body(empty);
    ASSERT_EQ(empty_bytes.size(), 26u);
    auto decoded = decode_global_idx_body(empty_bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, empty);

    GlobalIdxBody body;
    body.table_id = 3;
    body.epoch = 9;
    body.records = {{1, 0, {1, 2}}, {4, 7, {}}, {10, 2, {0xAA, 0xBB, 0xCC}}};
    const auto bytes = encode_global_idx_body(body);
    auto back = decode_global_idx_body(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, body);
    // Every proper prefix must fail, even one that ends on a record boundary. The first record
    // ends at byte 26 + 11 + 2 = 39, but the heading still promises three records.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(decode_global_idx_body(std::span(bytes).first(cut)).has_value()) << cut;
    }
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_EQ(decode_global_idx_body(longer).error().kind, platform::CodecErrorKind::TrailingBytes);
}

TEST(GlobalIdxBody, DeclaredLengthsAndCountsAreNotTrusted) {
    // The last payload claims more bytes than remain, up to an absurd length.
    for (uint64_t claimed : {uint64_t{4}, uint64_t{1} << 40, ~uint64_t{0}}) {
        // Three payload bytes remain, so a claim of 4 is one too many. With the largest claim,
        // position plus length would wrap around to a small number, so a reader has to compare the
        // length with the bytes remaining.
        const auto bytes = cat({{0x06, 0x00}, le(1, 8), le(1, 8), le(1, 8), {4, 0, 0}, le(claimed, 8), {1, 2, 3}});
        EXPECT_EQ(decode_global_idx_body(bytes).error().kind, platform::CodecErrorKind::UnexpectedEnd) << claimed;
    }
    // 65,536 records are read; one more is refused before any is.
    auto heading = [](uint64_t count) { return cat({{0x06, 0x00}, le(1, 8), le(1, 8), le(count, 8)}); };
    std::vector<uint8_t> many = heading(65536);
    for (int i = 0; i < 65536; ++i) {
        // Empty payloads keep each record at 11 bytes, which makes the largest accepted count
        // cheap to build.
        const auto record = cat({{4}, le(static_cast<uint64_t>(i) & 0xFFFF, 2), le(0, 8)});
        many.insert(many.end(), record.begin(), record.end());
    }
    auto accepted = decode_global_idx_body(many);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->records.size(), 65536u);
    // No record bytes follow this heading. The message checked below shows that the count limit is
    // tested first, as otherwise the input would fail for ending too early.
    auto refused = decode_global_idx_body(heading(65537));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "too many global-index records");
}

// What the in-place reader made of `bytes`: "error", "refused" or the
// body it saw, each payload checked to be a view of `bytes` itself.
std::string read_in_place(std::span<const uint8_t> bytes, std::optional<std::size_t> refuse_record = std::nullopt,
                          bool refuse_fields = false) {
    // The reader fills in the heading fields and the record callback below appends the records, so
    // the final comparison covers both. A reader that also appended records itself would end up as
    // "differs".
    GlobalIdxBody seen;
    std::size_t index = 0;
    auto read = read_global_idx_body_in_place(
        bytes, seen, [&](const GlobalIdxBody&) { return !refuse_fields; },
        [&](uint8_t kind, uint16_t column_id, std::span<const uint8_t> payload) {
            // An empty payload is exempt because its pointer need not point into the input. For
            // the others both ends must lie within bytes, which a copy would not satisfy.
            if (!payload.empty() && (payload.data() < bytes.data() || payload.data() + payload.size() > bytes.data() + bytes.size())) {
                ADD_FAILURE() << "payload " << index << " is not a view of the input";
            }
            seen.records.push_back({kind, column_id, std::vector<uint8_t>(payload.begin(), payload.end())});
            // An empty refuse_record never equals an index, so every record is accepted. With
            // refuse_record 1, record 0 returns true and record 1 returns false. The increment
            // comes last so that the failure message above names the current record.
            return refuse_record != index++;
        });
    // A failed result means malformed input; a good result holding false means a callback asked to
    // stop.
    if (!read) return "error";
    if (!*read) return "refused";
    return seen == decode_global_idx_body(bytes).value() ? "body" : "differs";
}

// The in-place reader answers as the copying decoder does on every input,
// hands each payload as a view of the input, and stops where told.
TEST(GlobalIdxBody, InPlaceReadingAgreesWithTheDecoder) {
    GlobalIdxBody body;
    body.table_id = 3;
    body.epoch = 9;
    body.records = {{1, 0, {1, 2}}, {4, 7, {}}, {10, 2, {0xAA, 0xBB, 0xCC}}};
    const std::vector<uint8_t> bytes = encode_global_idx_body(body);
    std::vector<uint8_t> longer = bytes;
    longer.push_back(0);
    const auto heading = [](uint64_t count) { return cat({{0x06, 0x00}, le(1, 8), le(1, 8), le(count, 8)}); };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"whole", bytes, "body"},
        {"empty body", encode_global_idx_body(GlobalIdxBody{}), "body"},
        {"trailing byte", longer, "error"},
        {"length past the end", cat({heading(1), {4, 0, 0}, le(~uint64_t{0}, 8), {1, 2, 3}}), "error"},
        {"too many records", heading(65537), "error"},
    };
    // Starts at cut 0, so an input with no bytes is among the errors too.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        cases.push_back({"cut", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), "error"});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(read_in_place(c.bytes), c.expected) << c.name << " of " << c.bytes.size();
        // Ties the two readers together: the copying decoder must succeed on exactly the inputs
        // that the in-place reader reports as "body".
        EXPECT_EQ(decode_global_idx_body(c.bytes).has_value(), c.expected == "body") << c.name;
    }
    // Index 1 is the second of three records, so the stop comes in the middle of the body, after
    // one record was accepted.
    EXPECT_EQ(read_in_place(bytes, std::size_t{1}), "refused");
    EXPECT_EQ(read_in_place(bytes, std::nullopt, true), "refused");
}

TEST(LearnedRangeSnapshot, SizesFollowKeysRowIdsAndSegments) {
    struct Case {
        std::size_t keys, row_ids, segments;
        uint64_t expected;
    };
    // Two eight-byte counts and 16 bytes of model without segments give 32. Each key and each row
    // id adds 8 and each segment 24, so 3, 3 and 1 give 32 + 24 + 24 + 24 = 104.
    for (const Case& c : {Case{0, 0, 0, 32}, Case{3, 3, 1, 104}, Case{2, 5, 3, 32 + 16 + 40 + 72}}) {
        ColumnLearnedRangeSnapshot snapshot;
        snapshot.keys.assign(c.keys, 1);
        snapshot.row_ids.assign(c.row_ids, 2);
        snapshot.model.segments.assign(c.segments, PgmSegment{4, 0.5, -1.0});
        const auto bytes = encode_learned_range_snapshot(snapshot);
        EXPECT_EQ(bytes.size(), c.expected);
        EXPECT_EQ(encoded_learned_range_snapshot_len(snapshot), c.expected);
        EXPECT_EQ(bytes.capacity(), bytes.size());
    }
}

TEST(LearnedRangeSnapshot, FieldsInOrderWithTheRunModelEncodingLast) {
    ColumnLearnedRangeSnapshot snapshot;
    snapshot.keys = {10, 20, 30};
    snapshot.row_ids = {7, 8, 9};
    // The model maps a key to its index in keys, not to its row id: key 20 goes to 1, while its
    // row id is 8.
    const std::vector<std::pair<uint64_t, uint64_t>> points{{10, 0}, {20, 1}, {30, 2}};
    snapshot.model = pgm_build(points, 4);
    const auto bytes = encode_learned_range_snapshot(snapshot);
    const auto model = pgm_serialize(snapshot.model);
    EXPECT_EQ(bytes, cat({le(3, 8), le(10, 8), le(20, 8), le(30, 8), le(3, 8), le(7, 8), le(8, 8), le(9, 8), model}));

    // The model part reads back with the run's model decoder.
    platform::BinaryReader in(std::span<const uint8_t>(bytes).subspan(64));
    // Offset 64 skips two lists of a count and three entries, 2 * (8 + 24) bytes. It has to change
    // if the number of keys or row ids above does.
    auto decoded = pgm_deserialize(in);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, snapshot.model);
}

}  // namespace
}  // namespace rerazuder::core
