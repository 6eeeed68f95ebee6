#include "core/src/error_category.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;

const std::string kAllNames =
    "one of `NotLeader`, `LeaderUnknown`, `StaleMetadata`, `ReplicaUnavailable`, "
    "`QuorumUnavailable`, `TransactionConflict`, `TransactionAborted`, `SerializationFailure`, "
    "`Deadlock`, `DeadlineExceeded`, `Cancelled`, `CommitOutcomeUnknown`, `CommitTooLate`, "
    "`TabletMoved`, `TabletSplitting`, `SchemaVersionMismatch`, `ClusterVersionMismatch`, "
    "`ResourceExhausted`, `Unauthenticated`, `PermissionDenied`";

json::ReadResult<ErrorCategory> read_text(std::string_view text) {
    auto doc = json::parse_json(text);
    EXPECT_TRUE(doc) << text;
    return deserialize_error_category(*doc);
}

TEST(ErrorCategoryTest, EveryLabelRoundTripsThroughJsonAndBinary) {
    for (uint32_t i = 0; i < kErrorCategoryCount; ++i) {
        const auto category = static_cast<ErrorCategory>(i);
        SCOPED_TRACE(error_category_name(category));

        std::string compact;
        json::JsonWriter writer(compact);
        write_error_category_json(category, writer);
        EXPECT_EQ(compact, "\"" + std::string(error_category_name(category)) + "\"");
        EXPECT_EQ(read_text(compact), category);
        const json::JsonValue tree = error_category_to_json_value(category);
        EXPECT_EQ(deserialize_error_category(tree), category);
        EXPECT_EQ(error_category_from_variant_name(error_category_name(category)), category);

        platform::BinaryWriter out;
        encode_error_category(category, out);
        const auto bytes = out.take();
        ASSERT_EQ(bytes.size(), 4u);
        EXPECT_EQ(bytes[0], i);
        platform::BinaryReader in(bytes);
        EXPECT_EQ(decode_error_category(in), category);
    }
}

TEST(ErrorCategoryTest, BinaryFormIsTheIndexAndRefusesTwenty) {
    platform::BinaryWriter out;
    encode_error_category(ErrorCategory::PermissionDenied, out);
    EXPECT_EQ(out.take(), (std::vector<uint8_t>{19, 0, 0, 0}));

    const std::vector<uint8_t> twenty = {20, 0, 0, 0};
    platform::BinaryReader in(twenty);
    auto read = decode_error_category(in);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "invalid value: integer `20`, expected variant index 0 <= i < 20");

    const std::vector<uint8_t> short_input = {1, 0, 0};
    platform::BinaryReader short_reader(short_input);
    EXPECT_EQ(decode_error_category(short_reader).error().kind,
              platform::CodecErrorKind::UnexpectedEnd);
}

TEST(ErrorCategoryTest, JsonReaderForms) {
    EXPECT_EQ(read_text("\"Cancelled\""), ErrorCategory::Cancelled);
    EXPECT_EQ(read_text("{\"Cancelled\":null}"), ErrorCategory::Cancelled);

    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"{\"Cancelled\":1}", "invalid type: integer `1`, expected unit"},
        {"\"cancelled\"", "unknown variant `cancelled`, expected " + kAllNames},
        {"{}", "invalid value: map, expected map with a single key"},
        {"{\"Cancelled\":null,\"Deadlock\":null}",
         "invalid value: map, expected map with a single key"},
        {"3", "invalid type: integer `3`, expected string or map"},
        {"[\"Cancelled\"]", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        auto read = read_text(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message, c.message) << c.text;
    }
    EXPECT_EQ(error_category_from_variant_name("Deadlock ").error().message,
              "unknown variant `Deadlock `, expected " + kAllNames);
}

// In buffered content a category may also be named by its number, and the
// value beside a name may be an empty object.
TEST(ErrorCategoryTest, BufferedContentForms) {
    const struct {
        std::string text;
        std::string outcome;
    } cases[] = {
        {"19", "PermissionDenied"},
        {"0", "NotLeader"},
        {R"({"Cancelled":{}})", "Cancelled"},
        {R"({"Cancelled":null})", "Cancelled"},
        {"20", "invalid value: integer `20`, expected variant index 0 <= i < 20"},
        {"-1", "invalid type: integer `-1`, expected variant identifier"},
        {"1.0", "invalid type: floating point `1.0`, expected variant identifier"},
        {R"({"Cancelled":0})", "invalid type: integer `0`, expected unit"},
        {R"({"Cancelled":[]})", "invalid type: sequence, expected unit"},
        {R"("Canceled")", "unknown variant `Canceled`, expected " + kAllNames},
    };
    for (const auto& c : cases) {
        auto doc = json::parse_json(c.text);
        ASSERT_TRUE(doc) << c.text;
        auto read = deserialize_error_category(json::Node(*doc, json::NodeForm::buffered));
        EXPECT_EQ(read ? std::string(error_category_name(*read)) : read.error().message, c.outcome) << c.text;
    }
}

TEST(ErrorCategoryTest, IndicesAndNamesAreFixed) {
    EXPECT_EQ(read_text("\"Deadlock\""), ErrorCategory::Deadlock);
    EXPECT_EQ(static_cast<uint32_t>(ErrorCategory::Deadlock), 8u);
    EXPECT_FALSE(read_text("\"deadlock\""));
    EXPECT_EQ(read_text("{\"Cancelled\":null}"), ErrorCategory::Cancelled);
    EXPECT_EQ(static_cast<uint32_t>(ErrorCategory::Cancelled), 10u);
    EXPECT_EQ(read_text("{\"Cancelled\":true}").error().message, "invalid type: boolean `true`, expected unit");
    for (const auto& [byte, name] : {std::pair<uint8_t, std::string_view>{0x0D, "TabletMoved"}, {0x0E, "TabletSplitting"}}) {
        const std::vector<uint8_t> bytes = {byte, 0, 0, 0};
        platform::BinaryReader in(bytes);
        auto read = decode_error_category(in);
        ASSERT_TRUE(read);
        EXPECT_EQ(error_category_name(*read), name);
    }
}

}  // namespace
}  // namespace rerazuder::core
