#include <gtest/gtest.h>

#include <string>

#include "core/src/idempotency/idempotency_record.h"

namespace rerazuder::core {
namespace {

// The envelope read, or "!" and the reader's message.
std::string read(std::string_view text) {
    auto envelope = decode_idempotency_body(text);
    if (!envelope) return "!" + envelope.error().message;
    std::string out = std::to_string(envelope->format_version) + ":";
    for (const StoredIdempotencyRecord& record : envelope->records) {
        out += record.key + (std::holds_alternative<IdempotencyReserved>(record.outcome) ? "=R;" : "=C;");
    }
    return out;
}

TEST(IdempotencyBody, EnvelopeForms) {
    const struct {
        std::string text;
        std::string outcome;
    } cases[] = {
        {R"({"format_version": 1, "records": []})", "1:"},
        {"[1, []]", "1:"},
        {R"({"records": [], "format_version": 1, "x": true})", "1:"},
        {"{\"format_version\":1,\"records\":[]}\n", "1:"},
        // The loader, not the body, refuses a version other than 1.
        {R"({"format_version": 2, "records": []})", "2:"},
        {R"({"format_version": 1})", "!missing field `records`"},
        {R"({"records": []})", "!missing field `format_version`"},
        {"[1]", "!invalid length 1, expected struct IdempotencyEnvelope with 2 elements"},
        {R"({"format_version": 1, "format_version": 1, "records": []})", "!duplicate field `format_version`"},
        {R"({"format_version": 70000, "records": []})", "!invalid value: integer `70000`, expected u16"},
        {"[1, [], 0]", "!trailing characters"},
        {R"({"format_version":1,"records":[]} {})", "!trailing characters"},
        {"\"x\"", "!invalid type"},
    };
    for (const auto& c : cases) {
        const std::string got = read(c.text);
        if (c.outcome.starts_with("!")) {
            EXPECT_TRUE(got.starts_with("!")) << c.text;
            EXPECT_NE(got.find(c.outcome.substr(1)), std::string::npos) << c.text << " -> " << got;
        } else {
            EXPECT_EQ(got, c.outcome) << c.text;
        }
    }
}

TEST(IdempotencyBody, OutcomeNames) {
    const std::string head = R"({"format_version":1,"records":[{"owner":"o","key":"k","fingerprint":1,"outcome":)";
    const std::string committed = R"({"txn_id":1,"epoch":2,"commit_ts":{"physical_micros":3,"logical":4,"node_tiebreaker":5}})";
    const struct {
        std::string outcome;
        std::string read;
    } cases[] = {
        {R"("Reserved")", "1:k=R;"},
        {R"({"Reserved":null})", "1:k=R;"},
        {R"({"Committed":)" + committed + "}", "1:k=C;"},
        {R"("Committed")", "!invalid type"},
        {R"("reserved")", "!unknown variant `reserved`, expected `Reserved` or `Committed`"},
    };
    for (const auto& c : cases) {
        const std::string got = read(head + c.outcome + "}]}");
        if (c.read.starts_with("!")) {
            EXPECT_NE(got.find(c.read.substr(1)), std::string::npos) << c.outcome << " -> " << got;
        } else {
            EXPECT_EQ(got, c.read) << c.outcome;
        }
    }
}

TEST(IdempotencyBody, CommittedOutcomeRoundTrips) {
    StoredIdempotencyRecord record;
    record.owner = "o";
    record.key = "k";
    record.fingerprint = 9;
    record.outcome = IdempotencyCommitted{1, 2, types::HlcTimestamp{UINT64_MAX, 4, 5}};
    const std::string body = encode_idempotency_body({&record, 1});
    EXPECT_NE(body.find(R"("commit_ts":{"physical_micros":18446744073709551615,"logical":4,"node_tiebreaker":5})"),
              std::string::npos)
        << body;
    auto envelope = decode_idempotency_body(body);
    ASSERT_TRUE(envelope) << envelope.error().message;
    EXPECT_EQ(envelope->records.at(0).outcome, record.outcome);
}

}  // namespace
}  // namespace rerazuder::core
