#include "core/src/columnar/page_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "core/src/columnar/page_compression.h"

#include <zstd.h>

namespace rerazuder::core {
namespace {

// A page body inflated into a buffer of its own: the bytes it produced.
std::vector<uint8_t> inflated_zstd(std::span<const uint8_t> body, uint64_t limit) {
    std::vector<uint8_t> out;
    auto produced = decompress_zstd_page(body, limit, out);
    EXPECT_TRUE(produced) << produced.error().text();
    out.resize(produced ? *produced : 0);
    return out;
}

std::vector<uint8_t> plain_page(std::vector<uint8_t> payload, uint8_t algo_byte = 0) {
    payload.insert(payload.begin(), algo_byte);
    return payload;
}

void put_be(std::vector<uint8_t>& out, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_le(std::vector<uint8_t>& out, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A dictionary page's payload of one validity byte: the byte, each row's
// index, then each entry of one byte.
std::vector<uint8_t> dictionary_payload(uint8_t validity, std::initializer_list<uint32_t> indexes,
                                        std::initializer_list<uint8_t> entries) {
    std::vector<uint8_t> out{0, 0, 0, 1, validity};
    put_be(out, indexes.size(), 4);
    for (uint32_t index : indexes) put_be(out, index, 4);
    put_be(out, entries.size(), 4);
    for (uint8_t entry : entries) {
        put_be(out, 1, 4);
        out.push_back(entry);
    }
    return out;
}

TEST(PageCodec, RoundTripsEveryTypeWithALayout) {
    GeneratedEmbeddingMetadata meta;
    meta.provider_id = "p";
    meta.attempt_count = 2;
    struct Case {
        TypeId type;
        std::vector<Value> values;
    };
    const std::vector<Case> cases = {
        {TypeId(TypeKind::Bool), {Value::boolean(true), Value::null(), Value::boolean(false)}},
        {TypeId(TypeKind::Int32), {Value::int64(-1), Value::null(), Value::int64(7)}},
        {TypeId(TypeKind::Int64), {Value::int64(INT64_MIN), Value::null(), Value::int64(5)}},
        {TypeId(TypeKind::TimestampNanos), {Value::int64(1), Value::int64(2)}},
        {TypeId(TypeKind::Float64), {Value::float64(-0.25), Value::null()}},
        {TypeId(TypeKind::Interval), {Value::interval({-1, 2, -3}), Value::null()}},
        {TypeId(TypeKind::Uuid), {Value::uuid(Uuid{1, 2, 3}), Value::null()}},
        {TypeId::decimal128(38, 2), {Value::decimal(-12345), Value::null()}},
        {TypeId(TypeKind::Json), {Value::json("{\"a\":1}"), Value::null(), Value::json("")}},
        {TypeId(TypeKind::Bytes), {Value::bytes({1, 2}), Value::null(), Value::bytes({1, 2}), Value::bytes({3})}},
        // Wide enough that the metadata trailer fits the page limit.
        {TypeId::embedding(64), {Value::embedding(std::vector<float>(64, 1.5f)), Value::null(),
                                 Value::generated_embedding(GeneratedEmbeddingValue{std::vector<float>(64, -2), meta})}},
        {TypeId(TypeKind::Int64), {}},
    };
    for (const Case& c : cases) {
        for (uint8_t hint : {kCodecHintNone, kCodecHintDictionary, kCodecHintPlain}) {
            SCOPED_TRACE(c.type.debug() + " hint " + std::to_string(hint));
            auto page = encode_page(c.type, c.values, hint);
            ASSERT_TRUE(page) << page.error().message();
            auto back = decode_page_values(c.type, *page, c.values.size());
            ASSERT_TRUE(back) << back.error().message();
            EXPECT_EQ(*back, c.values);
        }
    }
}

TEST(PageCodec, FixedLayoutsAndByteOrderFlag) {
    // Int32 -1 and UInt32 2^32-1 are both FF FF FF FF and read back as -1.
    for (TypeKind kind : {TypeKind::Int32, TypeKind::UInt32}) {
        const std::vector<Value> v{Value::int64(kind == TypeKind::Int32 ? -1 : 4294967295)};
        auto page = encode_page(TypeId(kind), v, kCodecHintNone);
        ASSERT_TRUE(page);
        EXPECT_EQ(*page, (std::vector<uint8_t>{0, 0, 0, 0, 1, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(decode_page_values(TypeId(kind), *page, 1)->at(0), Value::int64(-1));
    }
    // The same 8-byte word read big- and little-endian.
    std::vector<uint8_t> payload{0, 0, 0, 1, 0x01};
    put_be(payload, 0x0102, 8);
    auto be = decode_page_native(TypeId(TypeKind::Int64), plain_page(payload), 1);
    auto le = decode_page_native(TypeId(TypeKind::Int64), plain_page(payload, kPageLittleEndianFlag), 1);
    EXPECT_EQ(std::get<NativeInt64>(be->storage()).data[0], 0x0102);
    EXPECT_EQ(std::get<NativeInt64>(le->storage()).data[0], 0x0201000000000000);
    // Intervals stay big-endian whatever the flag says.
    auto interval = encode_page(TypeId(TypeKind::Interval), std::vector<Value>{Value::interval({1, 2, 3})}, 0);
    (*interval)[0] = kPageLittleEndianFlag;
    EXPECT_EQ(decode_page_values(TypeId(TypeKind::Interval), *interval, 1)->at(0), Value::interval({1, 2, 3}));
    // An empty validity bitmap makes every row null.
    std::vector<uint8_t> ten{0, 0, 0, 0};
    ten.resize(4 + 80, 0);
    auto nulls = decode_page_values(TypeId(TypeKind::Int64), plain_page(ten), 10);
    ASSERT_TRUE(nulls);
    EXPECT_EQ(*nulls, std::vector<Value>(10));
}

// Every row's 64-bit word is read in the order the flag names, in each
// layout that holds a run of them: plain integer and float slots, the deltas
// of a delta page and the offsets of a variable-width page.
TEST(PageCodec, EveryRowsWordFollowsTheByteOrderFlag) {
    const std::vector<uint64_t> words{1, 0x0102030405060708, 0xFFFFFFFFFFFFFFFE};
    const std::vector<double> reals{1.5, -2.25, 1e300};
    for (const uint8_t flag : {uint8_t{0}, kPageLittleEndianFlag}) {
        const auto put = [&](std::vector<uint8_t>& out, uint64_t v) {
            flag != 0 ? put_le(out, v, 8) : put_be(out, v, 8);
        };
        const std::vector<uint8_t> all_valid{0, 0, 0, 1, 0x07};

        std::vector<uint8_t> integers = all_valid;
        for (uint64_t w : words) put(integers, w);
        auto ints = decode_page_native(TypeId(TypeKind::Int64), plain_page(integers, flag), 3);
        ASSERT_TRUE(ints) << int{flag};
        EXPECT_EQ(std::get<NativeInt64>(ints->storage()).data,
                  (std::vector<int64_t>{1, 0x0102030405060708, -2}))
            << int{flag};

        std::vector<uint8_t> floats = all_valid;
        for (double r : reals) put(floats, std::bit_cast<uint64_t>(r));
        auto doubles = decode_page_native(TypeId(TypeKind::Float64), plain_page(floats, flag), 3);
        ASSERT_TRUE(doubles) << int{flag};
        EXPECT_EQ(std::get<NativeFloat64>(doubles->storage()).data, reals) << int{flag};

        std::vector<uint8_t> deltas = all_valid;
        for (uint64_t d : {5, 7, 1}) put(deltas, d);
        auto compressed = compress_zstd_page(deltas);
        ASSERT_TRUE(compressed);
        compressed->insert(compressed->begin(), static_cast<uint8_t>(3 | flag));
        auto sums = decode_page_native(TypeId(TypeKind::Int64), *compressed, 3);
        ASSERT_TRUE(sums) << int{flag} << ": " << sums.error().message();
        EXPECT_EQ(std::get<NativeInt64>(sums->storage()).data, (std::vector<int64_t>{5, 12, 13})) << int{flag};

        std::vector<uint8_t> variable = all_valid;
        for (uint64_t offset : {0, 2, 2, 3}) put(variable, offset);
        variable.insert(variable.end(), {1, 2, 3});
        auto values = decode_page_values(TypeId(TypeKind::Bytes), plain_page(variable, flag), 3);
        ASSERT_TRUE(values) << int{flag};
        EXPECT_EQ(*values, (std::vector<Value>{Value::bytes({1, 2}), Value::bytes({}), Value::bytes({3})}))
            << int{flag};
        auto native_bytes = decode_page_native(TypeId(TypeKind::Bytes), plain_page(variable, flag), 3);
        ASSERT_TRUE(native_bytes) << int{flag};
        EXPECT_EQ(std::get<NativeBytes>(native_bytes->storage()).offsets, (std::vector<uint32_t>{0, 2, 2, 3}))
            << int{flag};
    }
}

// The plain payload byte for byte: the validity, then fixed slots (a null
// row's zeroed) or the offsets and the bytes. A page built from pointers to
// values (a null pointer a null row) has the same bytes, and so does the
// compressed page's payload.
TEST(PageCodec, PlainPayloadsAndPagesFromValuePointers) {
    const Value one = Value::bytes({1, 2});
    const Value two = Value::bytes({3});
    const Value null = Value::null();
    std::vector<uint8_t> variable{0, 0, 0, 1, 0x05};
    for (uint64_t offset : {0, 2, 2, 3}) put_be(variable, offset, 8);
    variable.insert(variable.end(), {1, 2, 3});
    std::vector<uint8_t> fixed{0, 0, 0, 1, 0x05};
    for (uint64_t slot : {uint64_t{7}, uint64_t{0}, uint64_t{0xFFFFFFFFFFFFFFFF}}) put_be(fixed, slot, 8);
    const Value seven = Value::int64(7);
    const Value minus_one = Value::int64(-1);
    struct Case {
        TypeId type;
        std::vector<Value> values;
        std::vector<const Value*> refs;
        std::vector<uint8_t> payload;
    };
    const std::vector<Case> cases = {
        {TypeId(TypeKind::Bytes), {one, null, two}, {&one, nullptr, &two}, variable},
        {TypeId(TypeKind::Int64), {seven, null, minus_one}, {&seven, &null, &minus_one}, fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.debug());
        auto plain = encode_page(c.type, c.values, kCodecHintNone);
        ASSERT_TRUE(plain) << plain.error().message();
        EXPECT_EQ(*plain, plain_page(c.payload));
        for (uint8_t hint : {kCodecHintNone, kCodecHintPlain}) {
            auto from_values = encode_page(c.type, c.values, hint);
            auto from_refs = encode_page_refs(c.type, c.refs, hint);
            ASSERT_TRUE(from_values && from_refs);
            EXPECT_EQ(*from_refs, *from_values);
        }
        auto compressed = encode_page_refs(c.type, c.refs, kCodecHintPlain);
        EXPECT_EQ((*compressed)[0], kPageAlgoZstdPlain);
        EXPECT_EQ(inflated_zstd(std::span(*compressed).subspan(1), kMaxPagePayload), c.payload);
        EXPECT_EQ(*compress_zstd_page(c.payload), std::vector<uint8_t>(compressed->begin() + 1, compressed->end()));
    }
}

// A page's validity bitmap, whole bytes and a last partial one: bit i % 8 of
// byte i / 8 is set exactly for a row that is not null, whether the row's
// pointer is null or points at a null value.
TEST(PageCodec, TheValidityBitmapMarksEveryRowThatIsNotNull) {
    const Value null = Value::null();
    const Value seven = Value::int64(7);
    for (std::size_t rows : {std::size_t{0}, std::size_t{5}, std::size_t{8}, std::size_t{9}, std::size_t{16},
                             std::size_t{19}}) {
        SCOPED_TRACE(rows);
        std::vector<const Value*> refs;
        std::vector<uint8_t> validity((rows + 7) / 8, 0);
        for (std::size_t i = 0; i < rows; ++i) {
            const bool present = i % 3 != 1 && i != 8;
            refs.push_back(present ? &seven : (i % 2 == 0 ? nullptr : &null));
            if (present) validity[i / 8] = static_cast<uint8_t>(validity[i / 8] | (1u << (i % 8)));
        }
        auto page = encode_page_refs(TypeId(TypeKind::Int64), refs, kCodecHintNone);
        ASSERT_TRUE(page);
        std::vector<uint8_t> head;
        put_be(head, validity.size(), 4);
        head.insert(head.end(), validity.begin(), validity.end());
        ASSERT_GE(page->size(), 1 + head.size());
        EXPECT_EQ(std::vector<uint8_t>(page->begin() + 1, page->begin() + 1 + static_cast<std::ptrdiff_t>(head.size())),
                  head);
        auto back = decode_page_values(TypeId(TypeKind::Int64), *page, rows);
        ASSERT_TRUE(back);
        for (std::size_t i = 0; i < rows; ++i) EXPECT_EQ((*back)[i], refs[i] == &seven ? seven : null) << i;
    }
}

TEST(PageCodec, DictionaryPages) {
    const std::vector<Value> rows{Value::bytes({0x61}), Value::null(), Value::bytes({0x61}), Value::bytes({0x62})};
    auto page = encode_page(TypeId(TypeKind::Bytes), rows, kCodecHintDictionary);
    ASSERT_TRUE(page);
    EXPECT_EQ((*page)[0], kPageAlgoZstdDict);
    auto payload = inflated_zstd(std::span(*page).subspan(1), kMaxPagePayload);
    EXPECT_EQ(payload, dictionary_payload(0x0D, {0, 0, 0, 1}, {0x61, 0x62}));

    // Json never becomes a dictionary page, but the native decoder reads one.
    EXPECT_EQ((*encode_page(TypeId(TypeKind::Json), std::vector<Value>{Value::json("x")}, 1))[0], kPageAlgoZstdPlain);
    auto as_json = decode_page_native(TypeId(TypeKind::Json), *page, 4);
    ASSERT_TRUE(as_json);
    EXPECT_EQ(as_json->get(3), Value::bytes({0x62}));

    // A Json column's dictionary page reads as Json values, as its plain pages do.
    auto json_values = decode_page_values(TypeId(TypeKind::Json), *page, 4);
    ASSERT_TRUE(json_values) << json_values.error().message();
    EXPECT_EQ(json_values->at(3), Value::json("b"));
    EXPECT_TRUE(json_values->at(1).is_null());
}

// A compressed page is the frame of exactly its plain page's payload,
// whatever this thread encoded before it: a longer page, a page of another
// type, a page whose encoding was refused halfway; with the thread's page
// buffers kept from page to page and with them given back after each.
TEST(PageCodec, ACompressedPageHoldsOnlyItsOwnPayloadAfterAnyOtherPage) {
    std::vector<Value> long_texts;
    for (int i = 0; i < 300; ++i) long_texts.push_back(Value::bytes(std::vector<uint8_t>(40, 0xFF)));
    std::vector<Value> refused(200, Value::int64(-1));
    refused.push_back(Value::float64(2.5));
    struct Case {
        TypeId type;
        std::vector<Value> values;
        bool encodes;
    };
    const std::vector<Case> cases = {
        {TypeId(TypeKind::Bytes), long_texts, true},
        {TypeId(TypeKind::Int64), {Value::int64(3), Value::null(), Value::int64(-9)}, true},
        {TypeId(TypeKind::Bytes), long_texts, true},
        {TypeId(TypeKind::Float64), {Value::null(), Value::float64(-0.5)}, true},
        {TypeId(TypeKind::Int64), refused, false},
        {TypeId(TypeKind::Bool), {Value::boolean(true), Value::null(), Value::boolean(false)}, true},
        {TypeId(TypeKind::Bytes), {Value::null(), Value::bytes({7})}, true},
        {TypeId(TypeKind::TimestampNanos), {}, true},
    };
    for (const bool kept : {true, false}) {
        keep_page_scratch(kept);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(testing::Message() << "kept " << kept << ", case " << i);
            auto compressed = encode_page(c.type, c.values, kCodecHintPlain);
            ASSERT_EQ(compressed.has_value(), c.encodes);
            if (!c.encodes) continue;
            auto plain = encode_page(c.type, c.values, kCodecHintNone);
            ASSERT_TRUE(plain);
            const std::vector<uint8_t> payload(plain->begin() + 1, plain->end());
            EXPECT_EQ((*compressed)[0], kPageAlgoZstdPlain);
            EXPECT_EQ(inflated_zstd(std::span(*compressed).subspan(1), kMaxPagePayload), payload);
            EXPECT_EQ(*compress_zstd_page(payload), std::vector<uint8_t>(compressed->begin() + 1, compressed->end()));
        }
    }
    keep_page_scratch(true);
}

// Pages are inflated into a buffer the thread reuses: a page decoded after a
// longer one reads its own payload alone in both forms, never what the
// longer one left behind it (an embedding page's trailer is read from the
// payload's end).
TEST(PageCodec, ACompressedPageDecodesToItsOwnRowsAfterALongerPage) {
    GeneratedEmbeddingMetadata meta;
    meta.provider_id = "p";
    std::vector<Value> long_texts;
    for (int i = 0; i < 3000; ++i) long_texts.push_back(Value::bytes(std::vector<uint8_t>(40, static_cast<uint8_t>(i))));
    std::vector<Value> many_ints;
    std::vector<Value> many_reals;
    for (int i = 0; i < 5000; ++i) {
        many_ints.push_back(i % 7 == 0 ? Value::null() : Value::int64(i * 977 - 40000));
        many_reals.push_back(Value::float64(i * -0.5));
    }
    struct Case {
        TypeId type;
        std::vector<Value> values;
        uint8_t hint;
    };
    const std::vector<Case> cases = {
        {TypeId(TypeKind::Bytes), long_texts, kCodecHintPlain},
        {TypeId(TypeKind::Int64), {Value::int64(3), Value::null(), Value::int64(-9)}, kCodecHintPlain},
        {TypeId(TypeKind::Float64), many_reals, kCodecHintPlain},
        {TypeId::embedding(64), {Value::generated_embedding(GeneratedEmbeddingValue{std::vector<float>(64, -2), meta})},
         kCodecHintPlain},
        {TypeId(TypeKind::Int64), many_ints, kCodecHintPlain},
        {TypeId(TypeKind::Float64), {Value::null(), Value::float64(2.5)}, kCodecHintPlain},
        {TypeId(TypeKind::Bytes), long_texts, kCodecHintDictionary},
        {TypeId(TypeKind::Bytes), {Value::bytes({7}), Value::null(), Value::bytes({7})}, kCodecHintDictionary},
        {TypeId(TypeKind::Bytes), {Value::null(), Value::bytes({1, 2, 3})}, kCodecHintPlain},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        auto page = encode_page(c.type, c.values, c.hint);
        ASSERT_TRUE(page) << page.error().message();
        ASSERT_NE((*page)[0], kPageAlgoPlain);
        auto values = decode_page_values(c.type, *page, c.values.size());
        ASSERT_TRUE(values) << values.error().message();
        EXPECT_EQ(*values, c.values);
        if (c.type.kind() == TypeKind::Embedding) continue;
        auto native = decode_page_native(c.type, *page, c.values.size());
        ASSERT_TRUE(native) << native.error().message();
        ASSERT_EQ(native->rows(), c.values.size());
        if (const auto* ints = std::get_if<NativeInt64>(&native->storage())) {
            for (std::size_t row = 0; row < c.values.size(); ++row) {
                if (!c.values[row].is_null()) {
                    EXPECT_EQ(ints->data[row], c.values[row].as_int64()) << row;
                }
            }
        }
        if (const auto* reals = std::get_if<NativeFloat64>(&native->storage())) {
            for (std::size_t row = 0; row < c.values.size(); ++row) {
                if (!c.values[row].is_null()) {
                    EXPECT_EQ(reals->data[row], c.values[row].as_float64()) << row;
                }
            }
        }
    }
}

// A zstd dictionary page: validity, the indexes, then the entries.
std::vector<uint8_t> dictionary_page(std::vector<uint8_t> validity, std::vector<uint32_t> indexes,
                                     std::vector<std::vector<uint8_t>> entries) {
    std::vector<uint8_t> payload;
    put_be(payload, validity.size(), 4);
    payload.insert(payload.end(), validity.begin(), validity.end());
    put_be(payload, indexes.size(), 4);
    for (uint32_t i : indexes) put_be(payload, i, 4);
    put_be(payload, entries.size(), 4);
    for (const auto& e : entries) {
        put_be(payload, e.size(), 4);
        payload.insert(payload.end(), e.begin(), e.end());
    }
    auto body = compress_zstd_page(payload);
    std::vector<uint8_t> page{kPageAlgoZstdDict};
    page.insert(page.end(), body->begin(), body->end());
    return page;
}

// Pages that cannot be read as `rows` rows of their column are refused by
// both output forms; a form that returned fewer rows, or rows of another
// type, would shift or corrupt the column built from its pages.
TEST(PageCodec, MalformedPagesAreRefusedInBothForms) {
    std::vector<uint8_t> short_slots{0, 0, 0, 1, 0x07};
    put_be(short_slots, 1, 8);
    put_be(short_slots, 2, 8);
    struct Case {
        std::string name;
        TypeId type;
        std::vector<uint8_t> page;
        uint64_t rows;
        std::string values_text;
        std::string native_text;
    };
    const std::vector<Case> cases = {
        {"dictionary short of indexes", TypeId(TypeKind::Bytes), dictionary_page({0x1F}, {0, 0, 0}, {{9}}), 5,
         "dict index_count < n", "dict index_count < n"},
        {"dictionary without indexes", TypeId(TypeKind::Bytes), dictionary_page({}, {}, {}), 1,
         "dict index_count < n", "dict index_count < n"},
        {"dictionary index past the entries", TypeId(TypeKind::Bytes), dictionary_page({0x03}, {0, 1}, {{9}}), 2,
         "dict index out of range", "dict index out of range"},
        {"dictionary for a fixed-width type", TypeId(TypeKind::Int64), dictionary_page({0x01}, {0}, {{9}}), 1,
         "dict page not valid for Int64", "decode_page_native: dict algo 2 only valid for variable bytes, got Int64"},
        {"dictionary truncated", TypeId(TypeKind::Bytes), plain_page({0, 0, 0, 1, 1, 0, 0}, kPageAlgoZstdDict), 1,
         "", ""},
        {"slots short of rows", TypeId(TypeKind::Int64), plain_page(short_slots), 3, "payload truncated",
         "int64 payload truncated"},
        {"offsets short of rows", TypeId(TypeKind::Bytes), plain_page({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 1,
         "payload truncated", "bytes offsets truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto values = decode_page_values(c.type, c.page, c.rows);
        auto native = decode_page_native(c.type, c.page, c.rows);
        ASSERT_FALSE(values) << values->size() << " values";
        ASSERT_FALSE(native) << native->rows() << " rows";
        EXPECT_EQ(values.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(native.error().kind(), ErrorKind::InvalidArgument);
        if (c.values_text.empty()) {
            // Compressed garbage: the decompressor's own text, the same in both forms.
            EXPECT_EQ(values.error().text(), native.error().text());
        } else {
            EXPECT_EQ(values.error().text(), c.values_text);
            EXPECT_EQ(native.error().text(), c.native_text);
        }
        auto detailed = decode_page_native_detailed(c.type, c.page, c.rows);
        ASSERT_FALSE(detailed);
        EXPECT_EQ(detailed.error().kind, PageDecodeErrorKind::Unreadable);
    }
    // The same dictionary holding an index for every row decodes in both forms.
    const auto whole = dictionary_page({0x1D}, {0, 0, 0, 0, 0}, {{9}});
    EXPECT_EQ(decode_page_values(TypeId(TypeKind::Bytes), whole, 5)->size(), 5u);
    EXPECT_EQ(decode_page_native(TypeId(TypeKind::Bytes), whole, 5)->rows(), 5u);
}

TEST(PageCodec, TypesWithoutANativeFormAreTheirOwnRefusal) {
    auto page = encode_page(TypeId(TypeKind::Int32), std::vector<Value>{Value::int64(7)}, kCodecHintNone);
    ASSERT_TRUE(page);
    auto native = decode_page_native_detailed(TypeId(TypeKind::Int32), *page, 1);
    ASSERT_FALSE(native);
    EXPECT_EQ(native.error().kind, PageDecodeErrorKind::UnsupportedType);
    EXPECT_EQ(native.error().error.message(), "invalid argument: decode_page_native: unsupported ty Int32");
    EXPECT_EQ(decode_page_values(TypeId(TypeKind::Int32), *page, 1)->at(0), Value::int64(7));
    // A damaged page of such a type is damage first.
    auto damaged = decode_page_native_detailed(TypeId(TypeKind::Int32), std::vector<uint8_t>{0, 0, 0}, 1);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().kind, PageDecodeErrorKind::Unreadable);
    EXPECT_EQ(damaged.error().error.text(), "page validity header");
}

TEST(PageCodec, DeltaPagesAreSummed) {
    std::vector<uint8_t> payload{0, 0, 0, 1, 0x07};
    for (int64_t w : {5, -2, 0}) put_le(payload, static_cast<uint64_t>(w), 8);
    auto body = compress_zstd_page(payload);
    std::vector<uint8_t> page{static_cast<uint8_t>(3 | kPageLittleEndianFlag)};
    page.insert(page.end(), body->begin(), body->end());
    auto values = decode_page_values(TypeId(TypeKind::Int64), page, 3);
    ASSERT_TRUE(values);
    EXPECT_EQ(*values, (std::vector<Value>{Value::int64(5), Value::int64(3), Value::int64(3)}));
    EXPECT_EQ(decode_page_values(TypeId(TypeKind::Float64), page, 3).error().text(), "delta page not valid for Float64");
}

TEST(PageCodec, EncodeRefusals) {
    struct Case {
        TypeId type;
        std::vector<Value> values;
        ErrorKind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {TypeId(TypeKind::Int64), {Value::float64(1.5)}, ErrorKind::Schema,
         "type mismatch: column Int64, value Float64(1.5)"},
        {TypeId(TypeKind::Float32), {}, ErrorKind::Schema, "encoding for type Float32 not implemented yet"},
        {TypeId::embedding(3), {Value::embedding({1, 2})}, ErrorKind::Schema,
         "embedding dimension mismatch: expected 3, got 2"},
    };
    for (const Case& c : cases) {
        auto page = encode_page(c.type, c.values, kCodecHintPlain);
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().kind(), c.kind);
        EXPECT_EQ(page.error().text(), c.text);
    }
}

TEST(PageCodec, PayloadLimitAppliesOnlyWhenCompressing) {
    // 4 + 1 + 9 * 8 offset bytes + data: sized to land on exactly 64 MiB.
    const std::size_t fixed = 4 + 1 + 2 * 8;
    std::vector<Value> at_limit{Value::bytes(std::vector<uint8_t>(kMaxPagePayload - fixed, 1))};
    EXPECT_TRUE(encode_page(TypeId(TypeKind::Bytes), at_limit, kCodecHintPlain));
    std::vector<Value> over{Value::bytes(std::vector<uint8_t>(kMaxPagePayload - fixed + 1, 1))};
    auto refused = encode_page(TypeId(TypeKind::Bytes), over, kCodecHintPlain);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::ResourceLimitExceeded);
    EXPECT_EQ(refused.error().limit(), kMaxPagePayload);
    EXPECT_TRUE(encode_page(TypeId(TypeKind::Bytes), over, kCodecHintNone));
}

TEST(PageCodec, EmbeddingPageWhoseTrailerPassesThePageLimitIsRefusedAtWrite) {
    GeneratedEmbeddingMetadata meta;
    meta.provider_id = std::string(200, 'p');  // far more than 4 bytes a row of slack
    const std::vector<Value> rows{Value::generated_embedding(GeneratedEmbeddingValue{{1}, meta})};
    auto page = encode_page(TypeId::embedding(1), rows, kCodecHintPlain);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind(), ErrorKind::ResourceLimitExceeded);
    // Uncompressed pages have no limit and stay readable.
    auto plain = encode_page(TypeId::embedding(1), rows, kCodecHintNone);
    ASSERT_TRUE(plain);
    EXPECT_EQ(decode_page_values(TypeId::embedding(1), *plain, 1)->at(0), rows[0]);
}

// Every way a variable-width page's offsets can go wrong is refused by both
// forms: a first offset above 0, one that falls (also after one past the
// bytes, the last back within them), and a last past the bytes. Offsets
// that rise, repeat or end exactly at the bytes' end are read.
TEST(PageCodec, VariableOffsetsAreCheckedFromTheFirstToTheLast) {
    // Three rows, all valid, over the 4 data bytes {1, 2, 3, 4}.
    const auto page_of = [](std::vector<uint64_t> offsets) {
        std::vector<uint8_t> payload{0, 0, 0, 1, 0x07};
        for (uint64_t o : offsets) put_be(payload, o, 8);
        for (uint8_t b : {1, 2, 3, 4}) payload.push_back(b);
        return plain_page(payload);
    };
    struct Case {
        std::string name;
        std::vector<uint64_t> offsets;
        bool readable;
    };
    const std::vector<Case> cases = {
        {"first above zero", {1, 2, 3, 4}, false},
        {"falls in the middle", {0, 3, 2, 4}, false},
        {"past the bytes, then back", {0, 9, 2, 4}, false},
        {"last past the bytes", {0, 1, 2, 5}, false},
        {"rises, repeats, ends at the bytes' end", {0, 2, 2, 4}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = page_of(c.offsets);
        auto values = decode_page_values(TypeId(TypeKind::Bytes), page, 3);
        auto native = decode_page_native(TypeId(TypeKind::Bytes), page, 3);
        if (!c.readable) {
            ASSERT_FALSE(values);
            ASSERT_FALSE(native);
            EXPECT_EQ(values.error().text(), "bytes offsets out of range");
            EXPECT_EQ(native.error().text(), "bytes offsets out of range");
            continue;
        }
        ASSERT_TRUE(values) << values.error().text();
        ASSERT_TRUE(native) << native.error().text();
        const std::vector<Value> expected{Value::bytes({1, 2}), Value::bytes({}), Value::bytes({3, 4})};
        EXPECT_EQ(*values, expected);
        for (std::size_t row = 0; row < 3; ++row) EXPECT_EQ(native->get(row), expected[row]) << row;
    }
}

// A byte-string page of many rows, with nulls, empty cells and cells of
// several lengths, decodes to the same rows in both forms, stored plain,
// compressed and as a dictionary: the native form's offsets and values are
// built from the page's own offsets and entries.
TEST(PageCodec, ByteStringPagesDecodeAlikeInBothForms) {
    std::vector<Value> rows;
    for (int i = 0; i < 3000; ++i) {
        if (i % 7 == 3) {
            rows.push_back(Value::null());
        } else if (i % 11 == 5) {
            rows.push_back(Value::bytes({}));
        } else {
            rows.push_back(Value::bytes(std::vector<uint8_t>(static_cast<std::size_t>(i % 5 + 1),
                                                             static_cast<uint8_t>(i % 13))));
        }
    }
    for (const uint8_t hint : {kCodecHintNone, kCodecHintDictionary, kCodecHintPlain}) {
        SCOPED_TRACE("hint " + std::to_string(hint));
        auto page = encode_page(TypeId(TypeKind::Bytes), rows, hint);
        ASSERT_TRUE(page) << page.error().text();
        if (hint == kCodecHintDictionary) EXPECT_EQ((*page)[0], kPageAlgoZstdDict);
        auto values = decode_page_values(TypeId(TypeKind::Bytes), *page, rows.size());
        auto native = decode_page_native(TypeId(TypeKind::Bytes), *page, rows.size());
        ASSERT_TRUE(values) << values.error().text();
        ASSERT_TRUE(native) << native.error().text();
        EXPECT_EQ(*values, rows);
        ASSERT_EQ(native->rows(), rows.size());
        for (std::size_t row = 0; row < rows.size(); ++row) {
            // A null row reads as none.
            EXPECT_EQ(native->get(row).value_or(Value::null()), rows[row]) << row;
        }
        const auto* bytes = std::get_if<NativeBytes>(&native->storage());
        ASSERT_NE(bytes, nullptr);
        ASSERT_EQ(bytes->offsets.size(), rows.size() + 1);
        EXPECT_EQ(bytes->offsets.back(), bytes->values.size());
    }
}

// A page's first rows decode as the whole page's do, from any page: a plain
// compressed page of fixed-width slots or variable-width cells gives exactly
// the rows asked for (its payload read no further), any other page, or a
// count not below its rows, all of them. Nulls and empty cells included,
// and a count on either side of a validity byte's end. The same for the
// rows from any row on.
TEST(PageCodec, APagesFirstRowsDecodeAsTheWholePage) {
    constexpr std::size_t kRows = 5000;
    struct Column {
        TypeId type;
        std::function<Value(std::size_t)> row;
        bool in_part;  // a compressed page of it is read in part
    };
    const std::vector<Column> columns = {
        {TypeId(TypeKind::Int64), [](std::size_t i) { return i % 9 == 4 ? Value::null() : Value::int64(int64_t(i) * 7 - 3); }, true},
        {TypeId(TypeKind::TimestampNanos), [](std::size_t i) { return Value::int64(int64_t(i) << 20); }, true},
        {TypeId(TypeKind::Float64), [](std::size_t i) { return i % 5 == 0 ? Value::null() : Value::float64(double(i) / 4); }, true},
        {TypeId(TypeKind::Bool), [](std::size_t i) { return i % 7 == 0 ? Value::null() : Value::boolean(i % 3 == 0); }, true},
        {TypeId(TypeKind::Bytes),
         [](std::size_t i) {
             if (i % 6 == 1) return Value::null();
             return Value::bytes(std::vector<uint8_t>(i % 4 == 0 ? 0 : i % 13 + 1, static_cast<uint8_t>(i)));
         },
         true},
        {TypeId(TypeKind::Json), [](std::size_t i) { return Value::json("{\"k\":" + std::to_string(i) + "}"); }, true},
        {TypeId(TypeKind::Int32), [](std::size_t i) { return Value::int64(int64_t(i)); }, false},
    };
    for (const Column& column : columns) {
        std::vector<Value> rows;
        for (std::size_t i = 0; i < kRows; ++i) rows.push_back(column.row(i));
        for (const uint8_t hint : {kCodecHintNone, kCodecHintDictionary, kCodecHintPlain}) {
            auto page = encode_page(column.type, rows, hint);
            ASSERT_TRUE(page) << page.error().text();
            auto whole = decode_page_native(column.type, *page, kRows);
            // A dictionary page (only of byte strings) is built in part too.
            const bool in_part =
                column.in_part && ((*page)[0] == kPageAlgoZstdPlain || (*page)[0] == kPageAlgoZstdDict);
            for (const uint64_t kept : {uint64_t{1}, uint64_t{8}, uint64_t{9}, uint64_t{2500}, uint64_t{kRows - 1},
                                        uint64_t{kRows}, uint64_t{kRows + 3}}) {
                SCOPED_TRACE(column.type.debug() + " hint " + std::to_string(hint) + " kept " + std::to_string(kept));
                auto first_part = decode_page_native_part(column.type, *page, kRows, 0, kept);
                if (!whole) {
                    // A type without a native form is refused alike.
                    ASSERT_FALSE(first_part);
                    EXPECT_EQ(first_part.error().text(), whole.error().text());
                    continue;
                }
                ASSERT_TRUE(first_part) << first_part.error().text();
                ASSERT_EQ(first_part->first_row, 0u);
                const NativeColumn* first = &first_part->column;
                const std::size_t expected_rows = in_part && kept < kRows ? kept : kRows;
                ASSERT_EQ(first->rows(), expected_rows);
                for (std::size_t row = 0; row < expected_rows; ++row) {
                    ASSERT_EQ(first->get(row), whole->get(row)) << row;
                    ASSERT_EQ(first->is_valid(row), whole->is_valid(row)) << row;
                }
                // No row past those given reads as holding a value.
                EXPECT_FALSE(first->is_valid(expected_rows));
            }
            // Rows from any row on: exactly those rows where the page is read
            // in part and they are a part of it, the whole page otherwise.
            for (const auto& [from, to] : std::vector<std::pair<uint64_t, uint64_t>>{
                     {0, 1}, {1, 2}, {7, 9}, {8, 9}, {2499, 2500}, {9, 4000}, {kRows - 1, kRows}, {1, kRows},
                     {0, kRows}, {5, kRows + 3}, {9, 9}}) {
                SCOPED_TRACE(column.type.debug() + " hint " + std::to_string(hint) + " rows " + std::to_string(from) +
                             ".." + std::to_string(to));
                auto part = decode_page_native_part(column.type, *page, kRows, from, to);
                if (!whole) {
                    ASSERT_FALSE(part);
                    EXPECT_EQ(part.error().text(), whole.error().text());
                    continue;
                }
                ASSERT_TRUE(part) << part.error().text();
                const bool alone = in_part && from < to && to <= kRows && !(from == 0 && to == kRows);
                ASSERT_EQ(part->first_row, alone ? from : 0);
                const std::size_t expected_rows = alone ? to - from : kRows;
                ASSERT_EQ(part->column.rows(), expected_rows);
                for (std::size_t i = 0; i < expected_rows; ++i) {
                    const std::size_t row = static_cast<std::size_t>(part->first_row) + i;
                    ASSERT_EQ(part->column.get(i), whole->get(row)) << row;
                    ASSERT_EQ(part->column.is_valid(i), whole->is_valid(row)) << row;
                }
                EXPECT_FALSE(part->column.is_valid(expected_rows));
            }
        }
    }
}

// A page read in part is refused as the whole page is where the fault lies
// in what it reads: a damaged offset anywhere in a variable-width page, a
// frame that ends before the rows asked for, a dictionary index out of range
// anywhere in the page.
TEST(PageCodec, APagesFirstRowsAreRefusedAsTheWholePageWhereTheirBytesAreDamaged) {
    std::vector<uint8_t> payload{0, 0, 0, 1, 0x0F};
    for (uint64_t offset : {0, 1, 2, 1, 4}) put_be(payload, offset, 8);  // falls at the last row but one
    payload.insert(payload.end(), {1, 2, 3, 4});
    auto falling = compress_zstd_page(payload);
    ASSERT_TRUE(falling);
    falling->insert(falling->begin(), kPageAlgoZstdPlain);

    std::vector<Value> ints;
    for (int64_t i = 0; i < 4000; ++i) ints.push_back(Value::int64(i * 1000003));
    auto cut = encode_page(TypeId(TypeKind::Int64), ints, kCodecHintPlain);
    ASSERT_TRUE(cut);
    cut->resize(cut->size() / 2);

    // Four valid rows of a two-entry dictionary, the last row's index past
    // the entries.
    auto bad_index = compress_zstd_page(dictionary_payload(0x0F, {0, 1, 0, 2}, {0x61, 0x62}));
    ASSERT_TRUE(bad_index);
    bad_index->insert(bad_index->begin(), kPageAlgoZstdDict);

    struct Case {
        std::string name;
        TypeId type;
        std::vector<uint8_t> page;
        uint64_t rows;
        uint64_t kept;
    };
    const std::vector<Case> cases = {
        {"offset falls past the rows asked for", TypeId(TypeKind::Bytes), *falling, 4, 1},
        {"frame ends before the rows asked for", TypeId(TypeKind::Int64), *cut, 4000, 3999},
        {"dictionary index out of range past the rows asked for", TypeId(TypeKind::Bytes), *bad_index, 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto whole = decode_page_native(c.type, c.page, c.rows);
        auto first = decode_page_native_part(c.type, c.page, c.rows, 0, c.kept);
        auto last_alone = decode_page_native_part(c.type, c.page, c.rows, c.kept - 1, c.kept);
        ASSERT_FALSE(whole);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().text(), whole.error().text());
        ASSERT_FALSE(last_alone);
        EXPECT_EQ(last_alone.error().text(), whole.error().text());
    }
}

TEST(PageCodec, DecodeRefusals) {
    std::vector<uint8_t> bad_offsets{0, 0, 0, 0, 1, 0x01};
    put_be(bad_offsets, 0, 8);
    put_be(bad_offsets, 100, 8);  // points past the 2 data bytes
    bad_offsets.push_back(1);
    bad_offsets.push_back(2);
    struct Case {
        std::string name;
        TypeId type;
        std::vector<uint8_t> page;
        uint64_t rows;
        bool native;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty", TypeId(TypeKind::Int64), {}, 1, false, "empty page"},
        {"algo", TypeId(TypeKind::Int64), {7}, 1, false, "unknown page algo 7"},
        {"native algo", TypeId(TypeKind::Int64), {15}, 1, true, "decode_page_native: unsupported algo 15 for ty Int64"},
        {"header", TypeId(TypeKind::Int64), {0, 0, 0}, 1, false, "page too short for header"},
        {"validity", TypeId(TypeKind::Int64), {0, 0, 0, 0, 9}, 1, false, "page validity out of range"},
        {"slot", TypeId(TypeKind::Int64), {0, 0, 0, 0, 1, 1, 1, 2, 3}, 1, false, "payload truncated"},
        {"null slot", TypeId(TypeKind::Int64), {0, 0, 0, 0, 1, 0, 1}, 1, false, "payload truncated at null"},
        {"native int", TypeId(TypeKind::Int64), {0, 0, 0, 0, 0, 1}, 1, true, "int64 payload truncated"},
        {"native bool", TypeId(TypeKind::Bool), {0, 0, 0, 0, 0}, 1, true, "bool payload truncated"},
        {"native header", TypeId(TypeKind::Bool), {0, 0}, 1, true, "page validity header"},
        {"native type", TypeId(TypeKind::Int32), {0, 0, 0, 0, 0}, 1, true, "decode_page_native: unsupported ty Int32"},
        {"offsets", TypeId(TypeKind::Bytes), bad_offsets, 1, false, "bytes offsets out of range"},
        {"native offsets", TypeId(TypeKind::Bytes), bad_offsets, 1, true, "bytes offsets out of range"},
        {"native offsets short", TypeId(TypeKind::Bytes), {0, 0, 0, 0, 0, 1}, 1, true, "bytes offsets truncated"},
        {"lz4 short", TypeId(TypeKind::Int64), {4, 1, 2}, 1, false, "lz4 page truncated"},
        {"zstd garbage", TypeId(TypeKind::Int64), {1, 9, 9, 9, 9}, 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.native ? decode_page_native(c.type, c.page, c.rows).error().text()
                                          : decode_page_values(c.type, c.page, c.rows).error().text();
        if (c.text.empty()) {
            EXPECT_TRUE(text.starts_with("zstd decompress: ")) << text;
        } else {
            EXPECT_EQ(text, c.text);
        }
    }
}

}  // namespace
}  // namespace rerazuder::core

namespace rerazuder::core {
namespace {

// The frames of a zstd page body: where each starts and the size it states.
std::vector<std::pair<std::size_t, uint64_t>> frames_of(std::span<const uint8_t> body) {
    std::vector<std::pair<std::size_t, uint64_t>> frames;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t len = ZSTD_findFrameCompressedSize(body.data() + at, body.size() - at);
        EXPECT_FALSE(ZSTD_isError(len));
        if (ZSTD_isError(len)) break;
        frames.emplace_back(at, ZSTD_getFrameContentSize(body.data() + at, len));
        at += len;
    }
    return frames;
}

// The page as writers before made it: its payload in one frame at level 1.
std::vector<uint8_t> one_frame_page(const std::vector<uint8_t>& page) {
    const std::vector<uint8_t> payload = inflated_zstd(std::span(page).subspan(1), kMaxPagePayload);
    std::vector<uint8_t> out(1 + ZSTD_compressBound(payload.size()), page[0]);
    const std::size_t n = ZSTD_compress(out.data() + 1, out.size() - 1, payload.data(), payload.size(), 1);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(1 + n);
    return out;
}

struct LongColumn {
    const char* name;
    TypeId type;
    uint8_t hint;
    std::function<Value(std::size_t)> row;
};

constexpr std::size_t kLongRows = 65'536;

const std::vector<LongColumn>& long_columns() {
    static const std::vector<LongColumn> columns = {
        {"int64", TypeId(TypeKind::Int64), kCodecHintPlain,
         [](std::size_t i) { return i % 11 == 3 ? Value::null() : Value::int64(int64_t(i) + 458'753); }},
        {"float64", TypeId(TypeKind::Float64), kCodecHintPlain,
         [](std::size_t i) { return Value::float64(double(i) * -0.25); }},
        {"bool", TypeId(TypeKind::Bool), kCodecHintPlain,
         [](std::size_t i) { return i % 5 == 0 ? Value::null() : Value::boolean(i % 3 == 0); }},
        {"bytes", TypeId(TypeKind::Bytes), kCodecHintPlain,
         [](std::size_t i) {
             if (i % 9 == 1) return Value::null();
             const std::string text =
                 i % 7 == 0 ? std::string() : "name-" + std::to_string(i * 2654435761u % 1'000'003);
             return Value::bytes(std::vector<uint8_t>(text.begin(), text.end()));
         }},
        {"bytes dictionary", TypeId(TypeKind::Bytes), kCodecHintDictionary,
         [](std::size_t i) {
             if (i % 13 == 2) return Value::null();
             return Value::bytes(std::vector<uint8_t>(12, static_cast<uint8_t>(i / 10'000)));
         }},
        {"json", TypeId(TypeKind::Json), kCodecHintPlain,
         [](std::size_t i) { return Value::json("{\"k\":" + std::to_string(i) + "}"); }},
    };
    return columns;
}

std::vector<Value> long_rows(const LongColumn& column) {
    std::vector<Value> rows;
    rows.reserve(kLongRows);
    for (std::size_t i = 0; i < kLongRows; ++i) rows.push_back(column.row(i));
    return rows;
}

// A page whose payload is longer than a frame is written as frames of
// kZstdFrameBytes, the last no longer, that state their sizes; it and the
// same payload in one frame, as writers before made it, decode to the same
// rows in both forms, and rows read in part from either (in the first frame,
// across frame ends, in the last) are those of the whole page, read in part.
TEST(PageCodec, APageOfSeveralFramesReadsAsItsOneFrameDid) {
    for (const LongColumn& column : long_columns()) {
        SCOPED_TRACE(column.name);
        const std::vector<Value> rows = long_rows(column);
        auto page = encode_page(column.type, rows, column.hint, PageFraming::PointReadFrames);
        ASSERT_TRUE(page) << page.error().text();
        const auto frames = frames_of(std::span(*page).subspan(1));
        ASSERT_GT(frames.size(), 2u);
        uint64_t stated = 0;
        for (std::size_t f = 0; f < frames.size(); ++f) {
            if (f + 1 < frames.size()) EXPECT_EQ(frames[f].second, kZstdFrameBytes) << f;
            EXPECT_LE(frames[f].second, kZstdFrameBytes) << f;
            stated += frames[f].second;
        }
        const std::vector<uint8_t> one = one_frame_page(*page);
        ASSERT_EQ(frames_of(std::span(one).subspan(1)).size(), 1u);
        // Written with one frame, the page is the one-frame form.
        auto single = encode_page(column.type, rows, column.hint, PageFraming::OneFrame);
        ASSERT_TRUE(single) << single.error().text();
        ASSERT_EQ(frames_of(std::span(*single).subspan(1)).size(), 1u);
        EXPECT_EQ(*decode_page_values(column.type, *single, kLongRows), rows);
        ASSERT_EQ(inflated_zstd(std::span(*page).subspan(1), kMaxPagePayload).size(), stated);

        auto whole = decode_page_native(column.type, *page, kLongRows);
        ASSERT_TRUE(whole) << whole.error().text();
        auto values = decode_page_values(column.type, *page, kLongRows);
        ASSERT_TRUE(values) << values.error().text();
        EXPECT_EQ(*values, rows);
        EXPECT_EQ(*decode_page_values(column.type, one, kLongRows), rows);
        auto one_whole = decode_page_native(column.type, one, kLongRows);
        ASSERT_TRUE(one_whole) << one_whole.error().text();
        for (std::size_t row = 0; row < kLongRows; ++row) {
            ASSERT_EQ(whole->get(row), one_whole->get(row)) << row;
            ASSERT_EQ(whole->is_valid(row), one_whole->is_valid(row)) << row;
        }

        std::vector<std::pair<uint64_t, uint64_t>> parts = {{0, 1}, {1, 9}, {kLongRows - 1, kLongRows},
                                                            {kLongRows - 9, kLongRows}, {0, kLongRows - 1}};
        for (uint64_t row = 2039; row < kLongRows; row += 2039) parts.emplace_back(row, row + 1);
        // The rows whose 8-byte slots (or offsets) lie across a frame's end.
        for (std::size_t f = 1; f < frames.size(); ++f) {
            const uint64_t straddling = (uint64_t{f} * kZstdFrameBytes - (4 + kLongRows / 8)) / 8;
            if (straddling + 3 < kLongRows && straddling >= 3) parts.emplace_back(straddling - 3, straddling + 3);
        }
        for (const std::vector<uint8_t>* form : {static_cast<const std::vector<uint8_t>*>(&*page), &one}) {
            for (const auto& [from, to] : parts) {
                SCOPED_TRACE(testing::Message() << (form == &one ? "one frame" : "frames") << " rows " << from << ".."
                                                << to);
                auto part = decode_page_native_part(column.type, *form, kLongRows, from, to);
                ASSERT_TRUE(part) << part.error().text();
                ASSERT_EQ(part->first_row, from);
                ASSERT_EQ(part->column.rows(), to - from);
                for (uint64_t i = 0; i < to - from; ++i) {
                    ASSERT_EQ(part->column.get(i), whole->get(from + i)) << from + i;
                    ASSERT_EQ(part->column.is_valid(i), whole->is_valid(from + i)) << from + i;
                }
            }
        }
    }
}

// The size a zstd frame's header states, moved by `by` bytes.
void restate(std::vector<uint8_t>& body, std::size_t frame_at, int by) {
    const uint8_t descriptor = body[frame_at + 4];
    const unsigned size_flag = descriptor >> 6;
    const bool single_segment = (descriptor & 0x20) != 0;
    const unsigned dictionary_bytes[] = {0, 1, 2, 4};
    const std::size_t at = frame_at + 5 + (single_segment ? 0 : 1) + dictionary_bytes[descriptor & 3];
    const unsigned field_bytes[] = {single_segment ? 1u : 0u, 2, 4, 8};
    ASSERT_GT(field_bytes[size_flag], 1u);
    const uint64_t before = ZSTD_getFrameContentSize(body.data() + frame_at, body.size() - frame_at);
    uint64_t field = 0;
    for (unsigned i = 0; i < field_bytes[size_flag]; ++i) field |= uint64_t{body[at + i]} << (8 * i);
    field += static_cast<uint64_t>(static_cast<int64_t>(by));
    for (unsigned i = 0; i < field_bytes[size_flag]; ++i) body[at + i] = static_cast<uint8_t>(field >> (8 * i));
    ASSERT_EQ(ZSTD_getFrameContentSize(body.data() + frame_at, body.size() - frame_at),
              before + static_cast<uint64_t>(static_cast<int64_t>(by)));
}

// A page of several frames whose frame headers are damaged (a frame stating
// another size than it holds, a frame's magic broken, the body cut inside a
// frame or at a frame's end) is refused whole, and refused alike when rows
// of any of its frames are read in part: a frame's stated size is trusted
// only as far as the frames' sizes agree with each other, with the page's
// limit and with its rows.
TEST(PageCodec, DamagedFramesOfAPageAreRefusedAsTheWholePageIs) {
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>& body, const std::vector<std::pair<std::size_t, uint64_t>>& frames)>
            apply;
        bool bytes_pages;  // whether a page of byte strings read in part finds it
    };
    const std::vector<Damage> damages = {
        {"a middle frame states a byte more",
         [](auto& body, const auto& frames) { restate(body, frames[3].first, 1); }, true},
        {"a middle frame states a byte less",
         [](auto& body, const auto& frames) { restate(body, frames[3].first, -1); }, true},
        {"the last frame states a byte more",
         [](auto& body, const auto& frames) { restate(body, frames.back().first, 1); }, false},
        {"a middle frame's magic is broken", [](auto& body, const auto& frames) { body[frames[2].first + 1] ^= 0x40; },
         true},
        {"the body ends inside a frame", [](auto& body, const auto& frames) { body.resize(frames[5].first + 7); },
         true},
        {"the body ends at a frame's end", [](auto& body, const auto& frames) { body.resize(frames[5].first); }, true},
    };
    for (const LongColumn& column : long_columns()) {
        if (column.type.kind() == TypeKind::Bool || column.type.kind() == TypeKind::Json) continue;
        const std::vector<Value> rows = long_rows(column);
        auto page = encode_page(column.type, rows, column.hint, PageFraming::PointReadFrames);
        ASSERT_TRUE(page) << page.error().text();
        const std::vector<uint8_t> body(page->begin() + 1, page->end());
        const auto frames = frames_of(body);
        ASSERT_GT(frames.size(), 6u) << column.name;
        for (const Damage& damage : damages) {
            const bool plain_bytes = column.type.kind() == TypeKind::Bytes && column.hint == kCodecHintPlain;
            if (plain_bytes && !damage.bytes_pages) continue;
            SCOPED_TRACE(std::string(column.name) + ": " + damage.what);
            std::vector<uint8_t> damaged = body;
            damage.apply(damaged, frames);
            damaged.insert(damaged.begin(), (*page)[0]);
            auto whole = decode_page_native(column.type, damaged, kLongRows);
            ASSERT_FALSE(whole);
            for (const uint64_t row : {uint64_t{0}, uint64_t{9000}, uint64_t{30'000}, uint64_t{kLongRows - 1}}) {
                auto part = decode_page_native_part(column.type, damaged, kLongRows, row, row + 1);
                ASSERT_FALSE(part) << row;
                EXPECT_EQ(part.error().text(), whole.error().text()) << row;
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
