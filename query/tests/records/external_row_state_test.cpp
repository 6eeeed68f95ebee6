#include "query/src/records/external_row_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace rerazuder::query {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string message(const std::string& error) {
    const auto at = error.rfind(" at line ");
    return at == std::string::npos ? error : error.substr(0, at);
}

TEST(ExternalRowStateTest, ReadsStateText) {
    auto empty = parse_json_external_rows_bytes(bytes_of(" [] "));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto rows = parse_json_external_rows_bytes(
        bytes_of(R"([{"cells":[]},{"cells":[[0,"Null"],[65535,{"Int64":7}]]},[[[1,{"Bool":true}]]]])"));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_TRUE((*rows)[0].cells.empty());
    EXPECT_EQ((*rows)[1], (ExternalRowState{{{0, core::Value()}, {65535, core::Value::int64(7)}}}));
    EXPECT_EQ((*rows)[2], (ExternalRowState{{{1, core::Value::boolean(true)}}}));

    // The positional row is the object row; an extra key is dropped whole.
    auto object = read_external_row_state(R"({"note":{"a":[1,{"b":2}]},"cells":[[3,{"Int64":-1}]]})");
    auto positional = read_external_row_state(R"([[[3,{"Int64":-1}]]])");
    ASSERT_TRUE(object) << object.error();
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_EQ(*object, *positional);
}

TEST(ExternalRowStateTest, CellValuesTakeTheirTextForms) {
    auto rows = parse_json_external_rows_bytes(
        bytes_of(R"([[[[1,{"Interval":[1,2,3]}],[2,{"Interval":{"nanos":3,"x":[{}],"days":2,"months":1}}]]]])"));
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].cells[0].second, core::Value::interval({1, 2, 3}));
    EXPECT_EQ((*rows)[0].cells[1].second, core::Value::interval({1, 2, 3}));
}

TEST(ExternalRowStateTest, RefusedStateTexts) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {R"([{"cells":[[65536,"Null"]]}])", "invalid value: integer `65536`, expected u16"},
        {R"([{"cells":[[-1,"Null"]]}])", "invalid value: integer `-1`, expected u16"},
        {R"([{"cells":[[1.0,"Null"]]}])", "invalid type: floating point `1.0`, expected u16"},
        {R"([{"cells":[[1]]}])", "invalid length 1, expected a tuple of size 2"},
        {R"([{"cells":[[1,"Null",2]]}])", "trailing characters"},
        {R"([{"cells":[{"id":1}]}])", "invalid type: map, expected a tuple of size 2"},
        {R"([{}])", "missing field `cells`"},
        {R"([{"cells":[],"cells":[]}])", "duplicate field `cells`"},
        {R"([[]])", "invalid length 0, expected struct ExternalRowState with 1 element"},
        {R"([[[],[]]])", "trailing characters"},
        {R"(["row"])", "invalid type: string \"row\", expected struct ExternalRowState"},
        {R"({"cells":[]})", "invalid type: map, expected a sequence"},
        {R"([] [])", "trailing characters"},
    };
    for (const Case& c : cases) {
        auto read = parse_json_external_rows_bytes(bytes_of(c.text));
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(message(read.error()), c.error) << c.text;
    }
    // A cell value the value reader refuses fails the whole text.
    {
        auto read = parse_json_external_rows_bytes(bytes_of(R"([{"cells":[[1,{"Interval":{"months":1,"months":2}}]]}])"));
        ASSERT_FALSE(read);
        EXPECT_EQ(message(read.error()), "duplicate field `months`");
    }
    EXPECT_FALSE(parse_json_external_rows_bytes(bytes_of(R"([{"cells":[[1,{"Nope":1}]]}])")));
}

TEST(ExternalRowStateTest, WrittenStateReadsBack) {
    const std::vector<ExternalRowState> rows = {
        {{{1, core::Value::int64(7)}, {2, core::Value()}}},
        {},
        {{{9, core::Value::float64(0.25)}}},
    };
    auto text = encode_external_row_states(rows);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([{"cells":[[1,{"Int64":7}],[2,"Null"]]},{"cells":[]},{"cells":[[9,{"Float64":0.25}]]}])");
    auto back = parse_json_external_rows_bytes(bytes_of(*text));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, rows);
}

TEST(ExternalRowStateTest, EveryValueVariantReadsBack) {
    core::GeneratedEmbeddingValue generated;
    generated.vector = {0.5f, -1.0f};
    const std::vector<ExternalRowState> rows = {{{
        {0, core::Value()},
        {1, core::Value::boolean(false)},
        {2, core::Value::int64(INT64_MIN)},
        {3, core::Value::float64(-0.5)},
        {4, core::Value::bytes({0, 255})},
        {5, core::Value::embedding({1.0f, 2.5f})},
        {6, core::Value::decimal(-12345)},
        {7, core::Value::interval({-1, 2, 3})},
        {8, core::Value::uuid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
        {9, core::Value::json(std::string_view(R"({"a":[1,2]})"))},
        {10, core::Value::generated_embedding(generated)},
    }}};
    auto text = encode_external_row_states(rows);
    ASSERT_TRUE(text) << to_string(text.error());
    EXPECT_NE(text->find(R"([7,{"Interval":{"months":-1,"days":2,"nanos":3}}])"), std::string::npos) << *text;
    auto back = parse_json_external_rows_bytes(bytes_of(*text));
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, rows);
}

TEST(ExternalRowStateTest, WriterRefusesWhatItsReaderRefuses) {
    // A non-finite float would be written as null, which no value reader
    // takes: one such row would leave the table unreadable.
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        const std::vector<ExternalRowState> rows = {{{{1, core::Value::int64(1)}}}, {{{2, core::Value::float64(bad)}}}};
        auto text = encode_external_row_states(rows);
        ASSERT_FALSE(text);
        EXPECT_TRUE(text.error().is(QueryError::Kind::Core));
    }
}

// One row whose state text is exactly `size` bytes: a Bytes cell of n zero
// bytes writes "0," per byte, and a first byte of 10 adds one more.
std::vector<ExternalRowState> state_of_size(std::size_t size) {
    auto row_with = [](std::size_t count, bool wide_first) {
        std::vector<std::uint8_t> bytes(count, 0);
        if (wide_first) bytes[0] = 10;
        return std::vector<ExternalRowState>{{{{1, core::Value::bytes(std::move(bytes))}}}};
    };
    auto probe = encode_external_row_states(row_with(10, false));
    EXPECT_TRUE(probe);
    const std::size_t overhead = probe->size() - 19;
    const std::size_t rest = size - overhead + 1;
    return row_with(rest / 2, rest % 2 == 1);
}

TEST(ExternalRowStateTest, EncoderWritesThroughTheCappedSink) {
    constexpr std::size_t cap = platform::json::StateByteBuffer::kCapBytes;
    auto at_cap = encode_external_row_states(state_of_size(cap));
    ASSERT_TRUE(at_cap) << to_string(at_cap.error());
    EXPECT_EQ(at_cap->size(), cap);

    auto past_cap = encode_external_row_states(state_of_size(cap + 1));
    ASSERT_FALSE(past_cap);
    ASSERT_TRUE(past_cap.error().is(QueryError::Kind::Core));
    const core::Error& limit = past_cap.error().core_error();
    EXPECT_EQ(limit.kind(), core::ErrorKind::ResourceLimitExceeded);
    EXPECT_STREQ(limit.static_text(), "external table encoded state bytes");
    EXPECT_EQ(limit.limit(), cap);
    // Every byte offered counts, the refused piece too.
    EXPECT_GT(limit.requested(), cap);
    // The buffer's own text stays inside the encoder.
    EXPECT_EQ(to_string(past_cap.error()).find("external state byte limit exceeded"), std::string::npos);
}

TEST(ExternalRowStateTest, StateWriterStopsAtTheFirstRefusal) {
    // A sink already near its cap: the writer offers no row after the one
    // refused and returns the sink's own error.
    platform::json::StateByteBuffer sink;
    ASSERT_TRUE(sink.write(std::string(platform::json::StateByteBuffer::kCapBytes - 4, ' ')));
    const std::vector<ExternalRowState> rows(3, ExternalRowState{{{1, core::Value::int64(1)}}});
    auto written = write_external_row_states_json(rows, sink);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "external state byte limit exceeded");
    // Only "[" and the first row's "{" fitted.
    EXPECT_EQ(sink.bytes().size(), platform::json::StateByteBuffer::kCapBytes - 2);
}

}  // namespace
}  // namespace rerazuder::query
