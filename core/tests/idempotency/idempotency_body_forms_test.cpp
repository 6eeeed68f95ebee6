// Fixed outputs of the idempotency ledger's text form.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/idempotency/idempotency_record.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

TEST(IdempotencyBodyFormsTest, Writer) {
    const std::vector<StoredIdempotencyRecord> records = {
        {"alice", "k\"1", 7, 99, IdempotencyCommitted{3, 4, {5, 6, 7}}},
        {"bob", "", 0, std::nullopt, IdempotencyReserved{}},
    };
    goldens::expect_golden(encode_idempotency_body(records) + "\n" + encode_idempotency_body({}), R"g({"format_version":1,"records":[{"owner":"alice","key":"k\"1","fingerprint":7,"expires_at_micros":99,"outcome":{"Committed":{"txn_id":3,"epoch":4,"commit_ts":{"physical_micros":5,"logical":6,"node_tiebreaker":7}}}},{"owner":"bob","key":"","fingerprint":0,"expires_at_micros":null,"outcome":"Reserved"}]}
{"format_version":1,"records":[]})g");
}

TEST(IdempotencyBodyFormsTest, Reader) {
    const std::string committed = R"({"Committed":{"txn_id":3,"epoch":4,"commit_ts":{"physical_micros":5,"logical":6,"node_tiebreaker":7}}})";
    const std::vector<goldens::ReadCase> cases = {
        {R"({"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1,"expires_at_micros":null,"outcome":"Reserved"}]})", R"g(ok 1 {"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1,"expires_at_micros":null,"outcome":"Reserved"}]})g"},
        {R"({"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1,"outcome":)" + committed + "}]}", R"g(ok 1 {"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1,"expires_at_micros":null,"outcome":{"Committed":{"txn_id":3,"epoch":4,"commit_ts":{"physical_micros":5,"logical":6,"node_tiebreaker":7}}}}]})g"},
        {R"({"format_version":1,"records":[["a","k",1,5,"Reserved"]]})", R"g(ok 1 {"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1,"expires_at_micros":5,"outcome":"Reserved"}]})g"},
        {R"({"format_version":1,"records":[["a","k",1,"Reserved"]]})", R"g(error invalid type: string "Reserved", expected u64 at line 1 column 53)g"},
        {R"({"format_version":1,"records":[["a","k",1,null,"Reserved",2]]})", R"g(error trailing characters at line 1 column 59)g"},
        {R"({"format_version":1,"records":[{"key":"k","fingerprint":1,"outcome":"Reserved"}]})", R"g(error missing field `owner` at line 1 column 79)g"},
        {R"({"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1}]})", R"g(error missing field `outcome` at line 1 column 70)g"},
        {R"({"format_version":1,"records":[{"owner":"a","owner":"b","key":"k","fingerprint":1,"outcome":"Reserved"}]})", R"g(error duplicate field `owner` at line 1 column 51)g"},
        {R"({"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":-1,"outcome":"Reserved"}]})", R"g(error invalid value: integer `-1`, expected u64 at line 1 column 92)g"},
        {R"({"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1,"outcome":"Done"}]})", R"g(error unknown variant `Done`, expected `Reserved` or `Committed` at line 1 column 87)g"},
        {R"({"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1,"outcome":"Committed"}]})", R"g(error invalid type: unit variant, expected struct variant at line 1 column 92)g"},
        {R"({"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1,"outcome":{"Reserved":1}}]})", R"g(error invalid type: integer `1`, expected unit at line 1 column 95)g"},
        {R"({"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1,"outcome":{"Committed":{"txn_id":3}}}]})", R"g(error missing field `epoch` at line 1 column 105)g"},
        {R"({"format_version":1,"records":[{"owner":"a","key":"k","fingerprint":1,"outcome":{"Committed":{"txn_id":3,"epoch":4,"commit_ts":[5,6]}}}]})", R"g(error invalid length 2, expected struct HlcTimestamp with 3 elements at line 1 column 133)g"},
        {R"({"format_version":70000,"records":[]})", R"g(error invalid value: integer `70000`, expected u16 at line 1 column 37)g"},
        {R"({"records":[]})", R"g(error missing field `format_version` at line 1 column 14)g"},
        {R"({"format_version":1})", R"g(error missing field `records` at line 1 column 20)g"},
        {R"([1,[]])", R"g(ok 1 {"format_version":1,"records":[]})g"},
        {R"({"format_version":1,"records":[]} x)", R"g(error trailing characters at line 1 column 35)g"},
    };
    for (const auto& [input, expected] : cases) {
        auto read = decode_idempotency_body(input);
        const std::string outcome =
            read ? "ok " + std::to_string(read->format_version) + " " + encode_idempotency_body(read->records)
                 : "error " + read.error().message;
        SCOPED_TRACE(input);
        goldens::expect_golden(outcome, expected);
    }
}

}  // namespace
}  // namespace rerazuder::core
