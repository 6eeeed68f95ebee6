/*
 * Pins down the binary record format byte by byte: fixed-width integers and floats, lengths,
 * strings, options, lists and variants. Values go out through BinaryWriter's put calls and come
 * back through BinaryReader in the same order, because the bytes carry no field names or types.
 * BinarySizer takes the same puts and only counts, which lets encode_exact and put_sized make room
 * once. The table from field_cases feeds three of the writer tests, while Sample with its encode
 * and decode functions stands for a whole record. Later tests cover malformed and truncated input,
 * loads and stores at offsets, UTF-8 checks and reading fields by their types.
 */
#include "platform/src/binary_codec.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "platform/src/try_read.h"

namespace rerazuder::platform {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(BinaryCodec, EveryWidthRoundTripsAtItsExtremes) {
    // The sixteen hex digits differ within each half and the halves differ too, so swapped halves
    // or reversed bytes cannot read back as the same number.
    const uint128 big_u = (uint128{0xFEDCBA9876543210ULL} << 64) | 0x0123456789ABCDEFULL;
    // The value lies far below the 64-bit range, so both halves and the sign have to survive.
    // Subtracting 12345 keeps the low half from being all zeros.
    const int128 big_neg = -(int128{1} << 100) - 12345;

    BinaryWriter w;
    for (uint8_t v : {uint8_t{0}, uint8_t{0xFF}}) w.put_u8(v);
    for (uint16_t v : {uint16_t{0}, uint16_t{0xFFFF}}) w.put_u16(v);
    for (uint32_t v : {0u, 0xFFFFFFFFu}) w.put_u32(v);
    for (uint64_t v : {uint64_t{0}, ~uint64_t{0}}) w.put_u64(v);
    for (int8_t v : {std::numeric_limits<int8_t>::min(), std::numeric_limits<int8_t>::max()}) w.put_i8(v);
    for (int16_t v : {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()}) w.put_i16(v);
    for (int32_t v : {std::numeric_limits<int32_t>::min(), -1}) w.put_i32(v);
    for (int64_t v : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) w.put_i64(v);
    w.put_u128(big_u);
    w.put_i128(big_neg);
    // Negative zero, NaN and infinity are the floats an ordinary comparison misjudges or a
    // conversion through text could lose, so each gets its own check below.
    w.put_f32(-0.0f);
    w.put_f64(std::numeric_limits<double>::quiet_NaN());
    w.put_f64(-std::numeric_limits<double>::infinity());
    w.put_bool(true);
    w.put_bool(false);

    // The reads must mirror the puts above one for one. A read of the wrong width would shift each
    // field after it.
    BinaryReader r(w.bytes());
    EXPECT_EQ(*r.u8(), 0);
    EXPECT_EQ(*r.u8(), 0xFF);
    EXPECT_EQ(*r.u16(), 0);
    EXPECT_EQ(*r.u16(), 0xFFFF);
    EXPECT_EQ(*r.u32(), 0u);
    EXPECT_EQ(*r.u32(), 0xFFFFFFFFu);
    EXPECT_EQ(*r.u64(), 0u);
    EXPECT_EQ(*r.u64(), ~uint64_t{0});
    EXPECT_EQ(*r.i8(), std::numeric_limits<int8_t>::min());
    EXPECT_EQ(*r.i8(), std::numeric_limits<int8_t>::max());
    EXPECT_EQ(*r.i16(), std::numeric_limits<int16_t>::min());
    EXPECT_EQ(*r.i16(), std::numeric_limits<int16_t>::max());
    EXPECT_EQ(*r.i32(), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(*r.i32(), -1);
    EXPECT_EQ(*r.i64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(*r.i64(), std::numeric_limits<int64_t>::max());
    EXPECT_TRUE(*r.u128() == big_u);
    EXPECT_TRUE(*r.i128() == big_neg);
    // Zero and negative zero compare equal, so the sign bit is checked apart from the value.
    // Without that check a lost sign would pass.
    const float neg_zero = *r.f32();
    EXPECT_EQ(neg_zero, 0.0f);
    EXPECT_TRUE(std::signbit(neg_zero));
    // NaN is unequal even to itself, so EXPECT_EQ cannot be used here.
    EXPECT_TRUE(std::isnan(*r.f64()));
    EXPECT_EQ(*r.f64(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(*r.boolean(), true);
    EXPECT_EQ(*r.boolean(), false);
    // Proves the reads consumed exactly what the puts wrote. A writer that appended a stray byte
    // at the end would fail only here.
    EXPECT_TRUE(r.expect_end());
}

// One write and the exact bytes it must append to whatever the writer already holds. The write may
// make several puts, so expected covers all of them together.
struct FieldCase {
    const char* name;
    std::function<void(BinaryWriter&)> write;
    Bytes expected;
};

// One case per put kind, each with the bytes it must append.
std::vector<FieldCase> field_cases() {
    // Lengths and counts are u64, low byte first: "ab" is 2, seven zero bytes, then the two
    // letters. Variant numbers take four bytes, option markers and bools one. The double 1.0 is
    // 0x3FF0000000000000, so its bytes end in F0 3F. The 27 cases add up to 664 bytes, and a case
    // added here also runs in the tests that write them all into one writer.
    return {
        {"string ab", [](BinaryWriter& w) { w.put_string("ab"); },
         {2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}},
        {"empty byte string", [](BinaryWriter& w) { w.put_bytes({}); }, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"u16 little-endian", [](BinaryWriter& w) { w.put_u16(0x0102); }, {0x02, 0x01}},
        {"i32 minus two", [](BinaryWriter& w) { w.put_i32(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"u128 low half first",
         [](BinaryWriter& w) { w.put_u128((uint128{1} << 64) | 2); },
         {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"f64 one", [](BinaryWriter& w) { w.put_f64(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"variant 3", [](BinaryWriter& w) { w.put_variant(3); }, {3, 0, 0, 0}},
        {"present option",
         [](BinaryWriter& w) {
             // The marker comes first because the reader decides from it whether a value follows.
             // An absent option is the marker 0 alone, with no padding for the missing value.
             w.put_option_marker(true);
             w.put_u8(7);
         },
         {1, 7}},
        {"absent option", [](BinaryWriter& w) { w.put_option_marker(false); }, {0}},
        {"raw array has no length", [](BinaryWriter& w) { w.put_raw(Bytes{9, 8, 7}); }, {9, 8, 7}},
        {"u16 big-endian", [](BinaryWriter& w) { w.put_u16_be(0x0102); }, {0x01, 0x02}},
        {"u32 big-endian", [](BinaryWriter& w) { w.put_u32_be(0x01020304); }, {1, 2, 3, 4}},
        {"u64 big-endian", [](BinaryWriter& w) { w.put_u64_be(0x0102030405060708); }, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"u128 big-endian high half first",
         [](BinaryWriter& w) { w.put_u128_be((uint128{1} << 64) | 2); },
         {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"list of two u16",
         [](BinaryWriter& w) {
             // The count 2 fills eight bytes, then the elements follow with nothing between them:
             // 1 gives 1, 0 and 0x100 gives 0, 1.
             w.put_len(2);
             w.put_u16(1);
             w.put_u16(0x100);
         },
         {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1}},
        {"u8", [](BinaryWriter& w) { w.put_u8(0xAB); }, {0xAB}},
        {"i8 minus one", [](BinaryWriter& w) { w.put_i8(-1); }, {0xFF}},
        {"i16 minus two", [](BinaryWriter& w) { w.put_i16(-2); }, {0xFE, 0xFF}},
        {"u32", [](BinaryWriter& w) { w.put_u32(0x01020304); }, {4, 3, 2, 1}},
        {"u64", [](BinaryWriter& w) { w.put_u64(0x0102030405060708); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"i64 minus two", [](BinaryWriter& w) { w.put_i64(-2); }, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"i128 minus one", [](BinaryWriter& w) { w.put_i128(-1); }, Bytes(16, 0xFF)},
        {"f32 one", [](BinaryWriter& w) { w.put_f32(1.0f); }, {0, 0, 0x80, 0x3F}},
        {"bools", [](BinaryWriter& w) {
             w.put_bool(true);
             w.put_bool(false);
         },
         {1, 0}},
        {"byte string", [](BinaryWriter& w) { w.put_bytes(Bytes{5, 6}); }, {2, 0, 0, 0, 0, 0, 0, 0, 5, 6}},
        {"raw bytes longer than the writer gathers at once",
         [](BinaryWriter& w) { w.put_raw(Bytes(300, 0x5A)); }, Bytes(300, 0x5A)},
        {"byte string longer than the writer gathers at once",
         [](BinaryWriter& w) { w.put_bytes(Bytes(200, 0xA5)); },
         [] {
             // The length 200 fits in the lowest of the eight length bytes, so the whole field is
             // 208 bytes.
             Bytes b{200, 0, 0, 0, 0, 0, 0, 0};
             b.insert(b.end(), 200, 0xA5);
             return b;
         }()},
    };
}

TEST(BinaryCodec, ExactBytesOfFields) {
    for (const FieldCase& c : field_cases()) {
        // A fresh writer for each case makes the comparison cover the field alone, with nothing
        // before it.
        BinaryWriter w;
        c.write(w);
        EXPECT_EQ(w.bytes(), c.expected) << c.name;
        // The writer keeps its size apart from a look at its bytes, so the count is checked as
        // well as the content.
        EXPECT_EQ(w.size(), c.expected.size()) << c.name;
    }
}

// Every kind of field written after every other, many times over, so fields
// fall across every point where the writer moves what it gathered into its
// buffer: the same bytes whether the writer was reserved exactly, too small
// or not at all, and whether its bytes are read as it goes or only at the end.
TEST(BinaryCodec, ManyFieldsInOneWriterAreTheirBytesInOrder) {
    const std::vector<FieldCase> cases = field_cases();
    Bytes expected;
    // One round is 664 bytes and seven make 4648. As 664 is no multiple of 256, a given field
    // starts at a different place within a 256-byte block in each of the seven rounds.
    for (int round = 0; round < 7; ++round) {
        for (const FieldCase& c : cases) expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    }
    // ASSERT macros return from the function they stand in, so a failure leaves this lambda and
    // the checks after the calls still run. They also need that function to return void, which
    // this lambda does.
    const auto write_all = [&](BinaryWriter& w, bool read_as_it_goes) {
        std::size_t written = 0;
        for (int round = 0; round < 7; ++round) {
            for (const FieldCase& c : cases) {
                c.write(w);
                written += c.expected.size();
                ASSERT_EQ(w.size(), written) << c.name;
                // Asking for the bytes between two fields must show all that was written so far,
                // and the next put must still append after them. The size check above runs in both
                // modes.
                if (read_as_it_goes) {
                    ASSERT_EQ(w.bytes().size(), written) << c.name;
                    ASSERT_TRUE(std::equal(w.bytes().begin(), w.bytes().end(), expected.begin())) << c.name;
                }
            }
        }
    };
    for (const bool read_as_it_goes : {false, true}) {
        // The three writers differ only in the room asked for: all 4648 bytes, 5 bytes and none. A
        // reservation is a hint about memory and may not change the output.
        BinaryWriter exact(expected.size());
        BinaryWriter under(5);
        BinaryWriter unreserved;
        write_all(exact, read_as_it_goes);
        write_all(under, read_as_it_goes);
        write_all(unreserved, read_as_it_goes);
        // Capacity has to be looked at before take(), which hands the buffer over and leaves the
        // writer empty.
        EXPECT_EQ(exact.bytes().capacity(), expected.size()) << "an exact writer grew";
        EXPECT_EQ(exact.take(), expected);
        EXPECT_EQ(under.take(), expected);
        // Reading through bytes() first and then taking shows that a look at the bytes does not
        // use them up.
        EXPECT_EQ(unreserved.bytes(), expected);
        EXPECT_EQ(unreserved.take(), expected);
    }
}

// A writer holds room past the bytes it wrote: a copy, a move, a view and
// a take each see exactly the bytes written, at every point of a run of
// fields, and a writer moved from or taken starts again empty.
TEST(BinaryCodec, CopiesMovesViewsAndTakesHoldExactlyTheBytesWritten) {
    const std::vector<FieldCase> cases = field_cases();
    // The bound is inclusive: cut 0 copies and moves a writer that holds nothing, and the last
    // cut, 27, one that holds all the fields.
    for (std::size_t cut = 0; cut <= cases.size(); ++cut) {
        Bytes before;
        Bytes after;
        BinaryWriter w;
        for (std::size_t i = 0; i < cut; ++i) {
            cases[i].write(w);
            before.insert(before.end(), cases[i].expected.begin(), cases[i].expected.end());
        }
        // The view is read before bytes() is called on this writer, so it has to cover what was
        // just put without help from another call.
        ASSERT_TRUE(std::ranges::equal(w.view(), before)) << cut;
        // The copy must be made before the move, which empties w. From here on the two may not
        // share storage, since both go on to write.
        BinaryWriter copy = w;
        BinaryWriter moved = std::move(w);
        // Using w after the move is intended: a moved-from writer is promised to be empty and
        // usable, and it takes further fields below.
        EXPECT_EQ(w.size(), 0u) << cut;
        EXPECT_TRUE(w.view().empty()) << cut;
        EXPECT_TRUE(w.bytes().empty()) << cut;
        EXPECT_EQ(copy.bytes(), before) << cut;
        for (std::size_t i = cut; i < cases.size(); ++i) {
            // All three writers get the remaining fields. The copy and the moved writer then hold
            // before plus after, while w, emptied by the move, holds only after.
            for (BinaryWriter* each : {&w, &copy, &moved}) cases[i].write(*each);
            after.insert(after.end(), cases[i].expected.begin(), cases[i].expected.end());
        }
        Bytes whole = before;
        whole.insert(whole.end(), after.begin(), after.end());
        EXPECT_TRUE(std::ranges::equal(moved.view(), whole)) << cut;
        EXPECT_EQ(moved.take(), whole) << cut;
        EXPECT_EQ(moved.size(), 0u) << cut;
        // After take() a put starts at the beginning again, so 0x0102 gives 2, 1 with nothing in
        // front.
        moved.put_u16(0x0102);
        EXPECT_EQ(moved.bytes(), (Bytes{2, 1})) << cut;
        EXPECT_EQ(w.take(), after) << cut;
        // The target already holds a byte and a reservation of its own. Move assignment must drop
        // the 9 instead of appending to it.
        BinaryWriter target(3);
        target.put_u8(9);
        target = std::move(copy);
        EXPECT_EQ(copy.size(), 0u) << cut;
        EXPECT_EQ(target.size(), whole.size()) << cut;
        EXPECT_EQ(target.bytes(), whole) << cut;
    }
}

// A record shaped like the engine's: a fixed field, a string, an optional, a
// list and a trailing bool.
struct Sample {
    uint32_t id = 0;
    std::string name;
    // Absent and zero are different values: an absent epoch takes one byte, a present zero takes
    // nine.
    std::optional<uint64_t> epoch;
    std::vector<uint16_t> columns;
    bool deleted = false;
    // The defaulted comparison goes over all members, so a field added later but forgotten in
    // encode or decode shows up as a failed round trip once a test gives it a value other than its
    // default.
    bool operator==(const Sample&) const = default;
};

// The sink is a template parameter so that the same puts can count or write. The order of the puts
// is the format itself: decode_sample must read in exactly this order, and a new field has to be
// added to both.
template <class Sink>
void encode_sample(Sink& out, const Sample& s) {
    out.put_u32(s.id);
    out.put_string(s.name);
    out.put_option_marker(s.epoch.has_value());
    if (s.epoch) out.put_u64(*s.epoch);
    // The count goes ahead of the elements because the reader needs it to know when the list ends.
    out.put_len(s.columns.size());
    for (uint16_t c : s.columns) out.put_u16(c);
    out.put_bool(s.deleted);
}

// Reads the fields in the order encode_sample puts them and returns the first failure with its
// kind and text unchanged. Bytes after the record are left unread, so a caller that expects none
// has to call expect_end itself.
CodecResult<Sample> decode_sample(BinaryReader& r) {
    Sample s;
    auto id = r.u32();
    if (!id) return tl::make_unexpected(id.error());
    s.id = *id;
    auto name = r.string();
    if (!name) return tl::make_unexpected(name.error());
    s.name = *name;
    // The lambda reads only the value. The marker in front of it belongs to read_option, so
    // reading it here as well would take a byte of the value.
    auto epoch = read_option<uint64_t>(r, [](BinaryReader& in) { return in.u64(); });
    if (!epoch) return tl::make_unexpected(epoch.error());
    s.epoch = *epoch;
    // read_list reads the count and the lambda one element, which may fail on its own. Such a
    // failure becomes the failure of the list.
    auto columns = read_list<uint16_t>(r, [](BinaryReader& in) { return in.u16(); });
    if (!columns) return tl::make_unexpected(columns.error());
    s.columns = *columns;
    auto deleted = r.boolean();
    if (!deleted) return tl::make_unexpected(deleted.error());
    s.deleted = *deleted;
    return s;
}

// Each field differs from its default, so one that is skipped cannot pass unnoticed. The accented
// letter takes two bytes in UTF-8, which makes the name six bytes for five characters.
const Sample kSample{7, "héllo", 42, {1, 2, 0xFFFF}, true};

TEST(BinaryCodec, SizerCountsWhatTheWriterWrites) {
    const Bytes three{1, 2, 3};
    // One generic lambda drives both sinks, so a difference in size can come only from the sinks
    // and not from two lists of calls. The fields come to 144 bytes. A new kind of put belongs
    // here too.
    auto every_field = [&](auto& sink) {
        sink.put_u8(1);
        sink.put_u16(1);
        sink.put_u32(1);
        sink.put_u64(1);
        sink.put_u128(1);
        sink.put_i8(1);
        sink.put_i16(1);
        sink.put_i32(1);
        sink.put_i64(1);
        sink.put_i128(1);
        sink.put_f32(1);
        sink.put_f64(1);
        sink.put_u16_be(1);
        sink.put_u32_be(1);
        sink.put_u64_be(1);
        sink.put_u128_be(1);
        sink.put_bool(true);
        // Only the eight bytes of the count are written; no elements have to follow for the two
        // sizes to agree.
        sink.put_len(3);
        sink.put_bytes(three);
        sink.put_string("four");
        sink.put_raw(three);
        sink.put_variant(1);
        sink.put_option_marker(true);
    };
    BinarySizer sizer;
    every_field(sizer);
    BinaryWriter writer;
    every_field(writer);
    EXPECT_EQ(sizer.size(), writer.size());
}

// A record sized by the sizer and written into room made once holds the
// bytes the writer's own puts append, of every field kind, whatever the
// writer held before it (none, up to and across its room ahead, a record
// larger than that room) and whether it was reserved or read as it went.
TEST(BinaryCodec, SizedRecordsAreTheBytesOfTheirFieldsPutOneByOne) {
    const Bytes long_raw(1000, 0xA5);
    // Most of the values have bytes that differ from one another, so a field written in the wrong
    // order or place changes the result. Without the long raw piece the record is 140 bytes, with
    // it 1140.
    const auto every_field = [&](auto& sink, bool long_record) {
        sink.put_u8(0xF1);
        sink.put_u16(0x0102);
        sink.put_u32(0x03040506);
        sink.put_u64(0x0708090A0B0C0D0EULL);
        sink.put_u128((uint128{0x1112131415161718ULL} << 64) | 0x191A1B1C1D1E1F20ULL);
        sink.put_i8(-2);
        sink.put_i16(-3);
        sink.put_i32(std::numeric_limits<int32_t>::min());
        sink.put_i64(std::numeric_limits<int64_t>::min());
        sink.put_i128(-(int128{1} << 100));
        sink.put_f32(-0.0F);
        sink.put_f64(std::numeric_limits<double>::denorm_min());
        sink.put_u16_be(0x2122);
        sink.put_u32_be(0x23242526);
        sink.put_u64_be(0x2728292A2B2C2D2EULL);
        sink.put_u128_be(uint128{0x31});
        sink.put_bool(true);
        sink.put_len(0);
        sink.put_bytes(Bytes{});
        sink.put_string("héllo");
        // An empty span still makes the call, so a raw piece of no bytes is covered by the short
        // record.
        sink.put_raw(long_record ? std::span<const uint8_t>(long_raw) : std::span<const uint8_t>());
        sink.put_variant(7);
        sink.put_option_marker(false);
    };
    for (const std::size_t before : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{255},
                                     std::size_t{256}, std::size_t{257}, std::size_t{600}}) {
        for (const bool long_record : {false, true}) {
            for (const bool reserved : {false, true}) {
                for (const bool read_as_it_goes : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "before " << before << " long " << long_record << " reserved "
                                                      << reserved << " read " << read_as_it_goes);
                    BinaryWriter expected;
                    // The reserve exceeds the longest record and the four bytes after it, 1144 in
                    // all, so the reserved writer has room for the whole pass and the other has to
                    // make its own.
                    BinaryWriter sized = reserved ? BinaryWriter(before + 2000) : BinaryWriter();
                    for (std::size_t i = 0; i < before; ++i) {
                        expected.put_u8(static_cast<uint8_t>(i));
                        sized.put_u8(static_cast<uint8_t>(i));
                    }
                    // The call to bytes() matters as much as the comparison: it puts the writer in
                    // the state of having been read before the sized record arrives.
                    if (read_as_it_goes) ASSERT_EQ(sized.bytes(), expected.bytes());
                    every_field(expected, long_record);
                    // The expected writer gets its trailing field early, so until the sized writer
                    // catches up only a prefix of its bytes can be compared.
                    expected.put_u32(0xDEADBEEF);
                    BinarySizer sizer;
                    every_field(sizer, long_record);
                    // The size is given first and the callback then fills exactly that much room.
                    // Sizing and writing must therefore run the same puts with the same
                    // long_record, or the two would disagree.
                    sized.put_sized(sizer.size(), [&](BinaryRoomWriter& room) { every_field(room, long_record); });
                    ASSERT_EQ(sized.size(), before + sizer.size());
                    // At this point expected is four bytes longer than sized, hence the cut to the
                    // first sized.size() bytes.
                    if (read_as_it_goes) ASSERT_TRUE(std::ranges::equal(sized.bytes(), expected.view().first(sized.size())));
                    // The writer goes on after the record as after any field.
                    sized.put_u32(0xDEADBEEF);
                    EXPECT_TRUE(std::ranges::equal(sized.view(), expected.view()));
                    EXPECT_EQ(sized.take(), expected.take());
                }
            }
        }
    }
}

// A record that writes fewer bytes than it was sized for is refused before
// the writer counts it: the bytes already written stay the writer's all.
TEST(BinaryCodec, ASizedRecordShortOfItsSizeIsAnInvariantFailure) {
    BinaryWriter w;
    w.put_u16(0x0102);
    // Nine bytes are promised and a u64 fills only eight. The exception has to come before the
    // writer adds the nine to its size.
    EXPECT_THROW(w.put_sized(9, [](BinaryRoomWriter& room) { room.put_u64(1); }), InvariantFailure);
    EXPECT_EQ(w.size(), 2u);
    // A record of no bytes that writes none meets its size exactly, so it is accepted and leaves
    // nothing behind.
    w.put_sized(0, [](BinaryRoomWriter&) {});
    w.put_u8(3);
    // The bytes 2 and 1 come from before the failure and 3 from after it, so the writer stays
    // usable and keeps nothing of the refused record.
    EXPECT_EQ(w.take(), (Bytes{2, 1, 3}));
}

TEST(BinaryCodec, EncodeExactSizesTheBufferOnceAndRoundTrips) {
    const Bytes bytes = encode_exact([](auto& sink) { encode_sample(sink, kSample); });
    // 4 + (8 + 6) + (1 + 8) + (8 + 3 * 2) + 1
    EXPECT_EQ(bytes.size(), 42u);
    // Equal capacity and size show that the buffer was made at its final size and not grown in
    // steps.
    EXPECT_EQ(bytes.capacity(), bytes.size());

    BinaryReader r(bytes);
    auto back = decode_sample(r);
    // ASSERT ends the test here on failure, so the line below does not dereference a result that
    // holds no value.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, kSample);
    EXPECT_TRUE(r.expect_end());

    // The smallest possible Sample: id, a zero length, the absent marker, a zero count and the
    // bool make 22 bytes.
    const Sample bare{0, "", std::nullopt, {}, false};
    const Bytes bare_bytes = encode_exact([&](auto& sink) { encode_sample(sink, bare); });
    EXPECT_EQ(bare_bytes.size(), 4u + 8 + 1 + 8 + 1);
    BinaryReader r2(bare_bytes);
    EXPECT_EQ(*decode_sample(r2), bare);
}

TEST(BinaryCodec, EveryTruncationFailsWithUnexpectedEndAndExtraBytesAreDetected) {
    const Bytes full = encode_exact([](auto& sink) { encode_sample(sink, kSample); });
    // Stops short of the full 42 bytes. The last field is the one-byte bool, so each shorter
    // prefix lacks something the decoder needs.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        BinaryReader r{std::span<const uint8_t>(full).first(cut)};
        auto got = decode_sample(r);
        ASSERT_FALSE(got) << "decoded from " << cut << " bytes";
        // The kind is the same wherever the cut falls. At 14 bytes the name ends inside its
        // two-byte letter, yet the declared length is found too long for the input before the text
        // is checked as UTF-8.
        EXPECT_EQ(got.error().kind, CodecErrorKind::UnexpectedEnd) << cut;
        EXPECT_EQ(got.error().message, "io error: failed to fill whole buffer");
    }

    Bytes longer = full;
    longer.push_back(0);
    BinaryReader r(longer);
    // Decoding succeeds despite the extra byte, because a record may be followed by others. Only
    // expect_end turns what is left into an error.
    ASSERT_TRUE(decode_sample(r));
    EXPECT_EQ(r.remaining(), 1u);
    auto end = r.expect_end();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, CodecErrorKind::TrailingBytes);
    EXPECT_EQ(end.error().message, "Slice had bytes remaining after deserialization");
}

TEST(BinaryCodec, MalformedFieldsFailWithTheirTextsAndLeaveThePositionAlone) {
    struct Case {
        const char* name;
        Bytes input;
        std::function<CodecResult<void>(BinaryReader&)> read;
        CodecErrorKind kind;
        std::string message;
    };
    // The readers return results of different value types. This drops the value and keeps the
    // error, so that one function type fits all the cases.
    auto discard = [](auto result) -> CodecResult<void> {
        if (!result) return tl::make_unexpected(result.error());
        return {};
    };
    // Variant numbers run from 0 up to but not including the count, so 2 is refused for a count of
    // 2. An invalid sequence and one cut off by the end of the string have different texts, and
    // the index in them counts from the start of the string, not of the input.
    const Case cases[] = {
        {"bool byte 2", {2}, [&](BinaryReader& r) { return discard(r.boolean()); },
         CodecErrorKind::InvalidBool, "invalid u8 while decoding bool, expected 0 or 1, found 2"},
        {"option marker 2", {2, 0}, [&](BinaryReader& r) { return discard(r.option_marker()); },
         CodecErrorKind::InvalidTag, "tag for enum is not valid, found 2"},
        {"variant at the count", {2, 0, 0, 0},
         [&](BinaryReader& r) { return discard(r.variant(2)); }, CodecErrorKind::InvalidVariant,
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"largest variant number", {0xFF, 0xFF, 0xFF, 0xFF},
         [&](BinaryReader& r) { return discard(r.variant(4)); }, CodecErrorKind::InvalidVariant,
         "invalid value: integer `4294967295`, expected variant index 0 <= i < 4"},
        {"lone continuation byte", {1, 0, 0, 0, 0, 0, 0, 0, 0x80},
         [&](BinaryReader& r) { return discard(r.string()); }, CodecErrorKind::InvalidUtf8,
         "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"string cut inside a character", {2, 0, 0, 0, 0, 0, 0, 0, 'a', 0xC3},
         [&](BinaryReader& r) { return discard(r.text_view()); }, CodecErrorKind::InvalidUtf8,
         "string is not valid utf8: incomplete utf-8 byte sequence from index 1"},
        {"string longer than input", {9, 0, 0, 0, 0, 0, 0, 0, 'a'},
         [&](BinaryReader& r) { return discard(r.string()); }, CodecErrorKind::UnexpectedEnd,
         "io error: failed to fill whole buffer"},
        {"short u64", {1, 2, 3}, [&](BinaryReader& r) { return discard(r.u64()); },
         CodecErrorKind::UnexpectedEnd, "io error: failed to fill whole buffer"},
        {"short u128", Bytes(15, 0), [&](BinaryReader& r) { return discard(r.u128()); },
         CodecErrorKind::UnexpectedEnd, "io error: failed to fill whole buffer"},
        {"short fixed array", {1, 2}, [&](BinaryReader& r) { return discard(r.array<3>()); },
         CodecErrorKind::UnexpectedEnd, "io error: failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        BinaryReader r(c.input);
        auto got = c.read(r);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().kind, c.kind) << c.name;
        EXPECT_EQ(got.error().message, c.message) << c.name;
        // A failed read must not consume anything. For the two strings with bad text the eight
        // length bytes were read and found good, yet the position is still that of the whole
        // field.
        EXPECT_EQ(r.position(), 0u) << c.name;
    }
}

TEST(BinaryCodec, HugeDeclaredLengthsFailCleanlyWithoutReservingThem) {
    // 2^62 as a u64 length, followed by three bytes of "content".
    Bytes input{0, 0, 0, 0, 0, 0, 0, 0x40, 1, 2, 3};
    {
        BinaryReader r(input);
        // The declared length must be checked against the three bytes left before memory is made
        // for it.
        auto got = r.bytes();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, CodecErrorKind::UnexpectedEnd);
    }
    {
        BinaryReader r(input);
        // Three bytes cannot make up even one u64, so the very first element fails.
        auto got = read_list<uint64_t>(r, [](BinaryReader& in) { return in.u64(); });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, CodecErrorKind::UnexpectedEnd);
    }
    {
        // Each element reads a single byte, so the list gets past the
        // reservation and grows before the input runs out.
        BinaryReader r(input);
        // The elements 1, 2 and 3 are read and the fourth finds no input. The partial list is
        // dropped and only the error comes back.
        auto got = read_list<uint8_t>(r, [](BinaryReader& in) { return in.u8(); });
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, CodecErrorKind::UnexpectedEnd);
    }

    // An element of 96 bytes does not divide the limit evenly, which shows how the count is
    // rounded.
    struct Page {
        uint8_t bytes[96];
    };
    // The reservation is limited in bytes, not elements: 131072 times 8 and 262144 times 4 are
    // both 1048576. For Page, 10922 times 96 is 1048512 and one more would pass the limit, so the
    // count is rounded down. A count below the limit, such as 3, is kept as it is.
    EXPECT_EQ(bounded_reserve_count<uint64_t>(uint64_t{1} << 62), 131072u);
    EXPECT_EQ(bounded_reserve_count<float>(~uint64_t{0}), 262144u);
    EXPECT_EQ(bounded_reserve_count<Page>(1'000'000), 10922u);
    EXPECT_EQ(bounded_reserve_count<uint64_t>(3), 3u);
}

TEST(BinaryCodec, ListElementFailuresPropagate) {
    // Count 2, then a valid bool and an invalid one.
    const Bytes input{2, 0, 0, 0, 0, 0, 0, 0, 1, 5};
    BinaryReader r(input);
    // The byte 5 is no valid bool, so the list fails with the element's own error instead of
    // returning the one good element.
    auto got = read_list<bool>(r, [](BinaryReader& in) { return in.boolean(); });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, CodecErrorKind::InvalidBool);
}

TEST(BinaryCodec, FieldsAtOffsetsUseTheNamedWidthAndOrder) {
    std::array<uint8_t, 12> buffer{};
    // The three fields lie side by side at bytes 1 to 2, 3 to 6 and 7 to 10. Bytes 0 and 11 belong
    // to none of them and must stay zero, which shows that no store runs over its width.
    store_le<uint16_t>(buffer, 1, 0x0102);
    store_be<uint32_t>(buffer, 3, 0x03040506);
    store_le<uint32_t>(buffer, 7, 0x0708090A);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), (Bytes{0, 0x02, 0x01, 0x03, 0x04, 0x05, 0x06, 0x0A, 0x09, 0x08, 0x07, 0}));

    EXPECT_EQ(load_le<uint16_t>(buffer, 1), 0x0102);
    EXPECT_EQ(load_be<uint32_t>(buffer, 3), 0x03040506u);
    EXPECT_EQ(load_le<uint32_t>(buffer, 7), 0x0708090Au);
    // The same bytes read in the other order.
    EXPECT_EQ(load_be<uint16_t>(buffer, 1), 0x0201);
    // Bytes 3 to 6 hold 03 04 05 06. Read low byte first, the last of them becomes the highest,
    // giving 0x06050403.
    EXPECT_EQ(load_le<uint32_t>(buffer, 3), 0x06050403u);

    // A field agrees with the record writer's encoding of the same value.
    const uint128 wide = (uint128{0x1122334455667788ULL} << 64) | 0x99AABBCCDDEEFF00ULL;
    // Ties the two ways of writing together, so that a field put by the writer can be loaded at an
    // offset and the reverse.
    BinaryWriter le;
    le.put_u128(wide);
    BinaryWriter be;
    be.put_u128_be(wide);
    EXPECT_TRUE(load_le<uint128>(le.bytes()) == wide);
    EXPECT_TRUE(load_be<uint128>(be.bytes()) == wide);
    std::array<uint8_t, 16> stored{};
    store_be<uint128>(stored, 0, wide);
    EXPECT_EQ(Bytes(stored.begin(), stored.end()), be.bytes());
}

// Every width read at an offset no wider field is aligned to: each byte
// lands in its own place, most significant first for load_be, last for
// load_le, and a value stored in one order reads back in it.
TEST(BinaryCodec, EveryWidthLoadsItsBytesInTheNamedOrderAtAnyOffset) {
    std::array<uint8_t, 24> buffer{};
    // The values rise from 0x01 in steps of 0x11 to 0xEF and then repeat after fifteen bytes, so
    // neighbouring bytes differ. The 24 bytes are enough for the widest read at the highest
    // offset, 7 + 16 = 23.
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(0x11 * (i % 15) + 1);
    // The first argument only carries the type U; its value is not used.
    const auto check = [&]<class U>(U, const char* name) {
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(offset));
            U big = 0;
            U little = 0;
            // Builds the expected numbers byte by byte, without the functions under test. For a
            // u16 at offset 1 the bytes are 0x12 and 0x23, so big becomes 0x1223 and little
            // 0x2312.
            for (std::size_t i = 0; i < sizeof(U); ++i) {
                big = static_cast<U>((big << 8) | buffer[offset + i]);
                little = static_cast<U>(little | (static_cast<U>(buffer[offset + i]) << (8 * i)));
            }
            EXPECT_TRUE(load_be<U>(buffer, offset) == big);
            EXPECT_TRUE(load_le<U>(buffer, offset) == little);
            std::array<uint8_t, 24> stored{};
            store_be<U>(stored, offset, big);
            EXPECT_TRUE(load_be<U>(stored, offset) == big);
            // A load and a store that were wrong in the same way would still agree with each
            // other, so the stored bytes are compared with the buffer they came from.
            EXPECT_TRUE(std::equal(stored.begin() + offset, stored.begin() + offset + sizeof(U), buffer.begin() + offset));
        }
    };
    check(uint8_t{}, "u8");
    check(uint16_t{}, "u16");
    check(uint32_t{}, "u32");
    check(uint64_t{}, "u64");
    check(uint128{}, "u128");
}

TEST(BinaryCodec, FieldsBeyondTheBufferAreInvariantFailures) {
    std::array<uint8_t, 8> buffer{};
    const std::span<uint8_t> span(buffer);
    struct Case {
        const char* name;
        std::function<void()> access;
        bool fits;
    };
    // A field fits when its offset plus its width is at most 8: 4 + 4 does, 1 + 8 does not. For
    // the offset SIZE_MAX - 1 the sum with 4 wraps round to 2, which would look like a fit if the
    // check added the two.
    const Case cases[] = {
        {"u64 filling the buffer", [&] { load_le<uint64_t>(span, 0); }, true},
        {"u32 ending at the end", [&] { store_be<uint32_t>(span, 4, 1); }, true},
        {"u64 one byte over", [&] { load_le<uint64_t>(span, 1); }, false},
        {"u16 from the last byte", [&] { load_be<uint16_t>(span, 7); }, false},
        {"u32 written one byte over", [&] { store_le<uint32_t>(span, 5, 1); }, false},
        {"u8 past the end", [&] { store_be<uint8_t>(span, 9, 1); }, false},
        // An offset near the top of size_t must not wrap around the check.
        {"offset near the top", [&] { load_le<uint32_t>(span, SIZE_MAX - 1); }, false},
    };
    for (const Case& c : cases) {
        if (c.fits) {
            EXPECT_NO_THROW(c.access()) << c.name;
        } else {
            // The check has to come before the write. The u32 at offset 5 would otherwise reach
            // bytes 5 to 7, which are inside the buffer, and the comparison at the end would show
            // it.
            EXPECT_THROW(c.access(), InvariantFailure) << c.name;
        }
    }
    // Only the fitting write landed.
    EXPECT_EQ(buffer, (std::array<uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(BinaryCodec, Utf8ValidationNamesTheFirstBadSequence) {
    struct Case {
        Bytes input;
        // No value means the input is valid UTF-8; otherwise this is the exact text expected.
        std::optional<std::string> description;
    };
    // The first input holds one character each of two, three and four bytes. The stated length
    // counts the bytes that could still begin a character: E2 82 followed by 28 gives 2, while E0
    // 80 gives 1 because 80 may not follow E0. A sequence is called incomplete only when the input
    // ends while it could still go on.
    const Case cases[] = {
        {{'h', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, std::nullopt},
        {{}, std::nullopt},
        {{0xE2, 0x28, 0xA1}, "invalid utf-8 sequence of 1 bytes from index 0"},
        {{'a', 0xE2, 0x82, 0x28}, "invalid utf-8 sequence of 2 bytes from index 1"},
        {{0xF0, 0x9F, 0x98, 0x28}, "invalid utf-8 sequence of 3 bytes from index 0"},
        {{0xF0, 0x9F, 0x98}, "incomplete utf-8 byte sequence from index 0"},
        {{0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},        // overlong
        {{0xE0, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
        {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {{0xF4, 0x90, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
        {{'o', 'k', 0xF5}, "invalid utf-8 sequence of 1 bytes from index 2"},
        {{0xFF}, "invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(describe_invalid_utf8(c.input), c.description)
            << "input of " << c.input.size() << " bytes";
    }
}

}  // namespace
}  // namespace rerazuder::platform

namespace rerazuder::platform {
namespace {

TEST(BinaryCodec, ReadIntoFillsFieldsByTheirTypes) {
    // The type of each member chooses how it is read, so changing a type here changes the bytes
    // expected. The array brings its own length and has none in the input.
    struct Record {
        uint8_t a = 0;
        int16_t b = 0;
        uint64_t c = 0;
        uint128 d = 0;
        bool e = false;
        double f = 0;
        std::string g;
        std::array<uint8_t, 3> h{};
    };
    // The puts follow the order of the members and come to 49 bytes, 10 of them for the string
    // with its length.
    const Bytes bytes = encode_exact([](auto& out) {
        out.put_u8(7);
        out.put_i16(-300);
        out.put_u64(UINT64_MAX);
        out.put_u128(static_cast<uint128>(1) << 100);
        out.put_bool(true);
        out.put_f64(-0.5);
        out.put_string("hi");
        out.put_raw(std::array<uint8_t, 3>{1, 2, 3});
    });
    // TRY_READ_INTO returns the error from the function it stands in, so the reads need a function
    // that returns a CodecResult; the body of a test returns nothing.
    const auto read = [](std::span<const uint8_t> input) -> CodecResult<Record> {
        BinaryReader in(input);
        Record r;
        TRY_READ_INTO(in, r.a);
        TRY_READ_INTO(in, r.b);
        TRY_READ_INTO(in, r.c);
        TRY_READ_INTO(in, r.d);
        TRY_READ_INTO(in, r.e);
        TRY_READ_INTO(in, r.f);
        TRY_READ_INTO(in, r.g);
        TRY_READ_INTO(in, r.h);
        return r;
    };
    auto record = read(bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->a, 7);
    EXPECT_EQ(record->b, -300);
    EXPECT_EQ(record->c, UINT64_MAX);
    EXPECT_TRUE(record->d == static_cast<uint128>(1) << 100);
    EXPECT_TRUE(record->e);
    EXPECT_EQ(record->f, -0.5);
    EXPECT_EQ(record->g, "hi");
    EXPECT_EQ(record->h, (std::array<uint8_t, 3>{1, 2, 3}));
    // Cut anywhere, the read stops with the field's own error.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        // The last field needs all three of its bytes, so none of the 49 shorter prefixes holds a
        // whole record.
        auto truncated = read(std::span(bytes).first(cut));
        ASSERT_FALSE(truncated) << cut;
        EXPECT_EQ(truncated.error().kind, CodecErrorKind::UnexpectedEnd) << cut;
    }
}

}  // namespace
}  // namespace rerazuder::platform
