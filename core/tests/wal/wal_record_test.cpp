/*
 * Pins the byte layout of log records and checks that the encoder, the length function, the
 * piecewise encoder and the decoder agree on it. Each test runs a table of operations, wrapped by
 * one helper into records with fixed leading numbers, through encode_wal_record, and compares the
 * result with hand-counted lengths, with the decoded record or with the joined pieces. The decoder
 * is exercised in two modes, byte strings kept or left out, and must refuse the same malformed
 * input in both. The tests share no state and touch no files, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "core/src/wal/wal_record.h"
#include "core/src/wal/wal_record_pieces.h"

namespace rerazuder::core {
namespace {

// The sequence 7 and transaction 9 differ, so a decoder that swapped the two would not give back
// an equal record.
WalRecord rec(Op op) { return WalRecord{7, 9, std::move(op)}; }

TEST(WalRecordCodec, EncodedLengthsMatchTheLayout) {
    AddedRun run;
    struct Case {
        Op op;
        size_t length;
    };
    // The counts start from 20 bytes: two u64 and a u32 operation index. Put with 10 bytes of rows
    // adds a u64 table, a u64 length and the rows: 20 + 8 + 8 + 10 = 46. CreateTable adds a u32
    // DDL index, a u64 id and two u64 lengths, 20 + 4 + 8 + 8 + 8 = 48, then the two bytes of its
    // name and the two of its last field.
    std::vector<Case> cases = {
        {Op{Op::TxnAbort{}}, 20},
        {Op{Op::Truncate{3}}, 28},
        {Op{Op::CommitTimestamp{5}}, 28},
        {Op{Op::Flush{1, 2}}, 36},
        {Op{Op::Put{1, std::vector<uint8_t>(10)}}, 46},
        {Op{Op::Delete{1, {1, 2, 3}}}, 36 + 24},
        {Op{Op::TxnCommit{4, {}}}, 36},
        {Op{Op::TxnCommit{4, {run, run}}}, 36 + 2 * 81},
        {Op{Op::Ddl{DdlOp{DdlOp::DropTable{5}}}}, 32},
        {Op{Op::Ddl{DdlOp{DdlOp::CreateTable{1, "ab", {'{', '}'}}}}}, 48 + 2 + 2},
    };
    for (const Case& c : cases) {
        const WalRecord r = rec(c.op);
        EXPECT_EQ(encode_wal_record(r).size(), c.length) << c.op.value.index();
        // The computed length is held to the same number as the real encoding, since callers may
        // hand it to encode_wal_record_pieces in advance.
        EXPECT_EQ(wal_record_encoded_len(r), c.length);
    }
    // DropTable of table 5: two u64, u32 7, u32 1, u64 5.
    const auto bytes = encode_wal_record(WalRecord{1, 2, Op{Op::Ddl{DdlOp{DdlOp::DropTable{5}}}}});
    // Integers are little-endian. Literal bytes are needed here: if encoder and decoder both
    // changed their variant numbering, round trips would still pass, but logs already written
    // would be misread.
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                           7, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST(WalRecordCodec, EveryVariantRoundTrips) {
    // The single-number fields all differ, so writing and reading them in different orders shows
    // as a mismatch.
    AddedRun run{3, {1, 2}, 10, 1, 5, 9, {7}};
    std::vector<Op> ops = {
        Op{Op::Put{1, {1, 2, 3}}},
        Op{Op::Delete{2, {4, 5}}},
        Op{Op::Truncate{3}},
        Op{Op::ExternalTableState{"ext", {9}}},
        Op{Op::Flush{4, 44}},
        Op{Op::TxnCommit{5, {run}}},
        Op{Op::TxnAbort{}},
        Op{Op::BeforeImage{6, 7, {1}}},
        Op{Op::CommitTimestamp{123}},
        Op{Op::SpilledRows{8, {2, 2}}},
        Op{Op::IdempotencyKey{"o", "k", 77, 1000, {1, 2, 3}}},
        Op{Op::IdempotencyKey{"o", "k", 77, std::nullopt, {1, 2, 3}}},
        Op{Op::Ddl{DdlOp{DdlOp::CreateTable{1, "t", {'{'}}}}},
        Op{Op::Ddl{DdlOp{DdlOp::AlterTable{1, {'c'}}}}},
        Op{Op::Ddl{DdlOp{DdlOp::RenameTable{1, "u"}}}},
        Op{Op::Ddl{DdlOp{DdlOp::SetTtl{1, {'p'}}}}},
        Op{Op::Ddl{DdlOp{DdlOp::SetMaterializedView{"mv", {'d'}}}}},
        Op{Op::Ddl{DdlOp{DdlOp::SetSecurityCatalog{{'s'}}}}},
        Op{Op::Ddl{DdlOp{DdlOp::CreateBuildingTable{1, "b", "i", "q", 5, {'x'}}}}},
        Op{Op::Ddl{DdlOp{DdlOp::PublishBuildingTable{1, "n"}}}},
        Op{Op::Ddl{DdlOp{DdlOp::CreateRebuildingTable{1, "b", "i", "q", 5, 2, {'x'}}}}},
        Op{Op::Ddl{DdlOp{DdlOp::ReplaceBuildingTable{1, 2, "n"}}}},
        Op{Op::Ddl{DdlOp{DdlOp::SetSqlPragma{"user_version", -3}}}},
        Op{Op::Ddl{DdlOp{DdlOp::CatalogSnapshot{{'{', '}'}}}}},
        Op{Op::Ddl{DdlOp{DdlOp::ResetExternalTableState{"e", 9}}}},
        Op{Op::Ddl{DdlOp{DdlOp::CommitLogCommand{{1, 2}}}}},
    };
    for (const Op& op : ops) {
        const WalRecord r = rec(op);
        auto bytes = encode_wal_record(r);
        bytes.push_back(0xEE);  // trailing bytes are not examined
        auto back = decode_wal_record(bytes);
        // Stops the test before back is dereferenced without a value; the streamed error is
        // evaluated only on failure.
        ASSERT_TRUE(back.has_value()) << op.value.index() << ": " << back.error().message;
        EXPECT_EQ(*back, r);
    }
}

// A record decoded with its byte strings left out is the record with those
// strings empty and every other field as encoded; what follows a string
// left out is still read from where that string ends.
TEST(WalRecordCodec, ByteStringsLeftOutLeaveEveryOtherFieldAsEncoded) {
    const std::vector<uint8_t> rows(kBorrowedTailBytes + 5, 0xAB);
    AddedRun run{3, {1, 2}, 10, 1, 5, 9, {7}};
    struct Case {
        Op op;
        Op left_out;
    };
    // Names such as "ext" and "mv" must survive, as must the numbers after them: in
    // CreateBuildingTable the 5 stays and only the final bytes become empty.
    const std::vector<Case> cases = {
        {Op{Op::Put{1, rows}}, Op{Op::Put{1, {}}}},
        {Op{Op::SpilledRows{8, {2, 2}}}, Op{Op::SpilledRows{8, {}}}},
        {Op{Op::BeforeImage{6, 7, rows}}, Op{Op::BeforeImage{6, 7, {}}}},
        {Op{Op::ExternalTableState{"ext", {9}}}, Op{Op::ExternalTableState{"ext", {}}}},
        {Op{Op::Ddl{DdlOp{DdlOp::CreateBuildingTable{1, "b", "i", "q", 5, {'x'}}}}},
         Op{Op::Ddl{DdlOp{DdlOp::CreateBuildingTable{1, "b", "i", "q", 5, {}}}}}},
        {Op{Op::Ddl{DdlOp{DdlOp::SetMaterializedView{"mv", {'d'}}}}},
         Op{Op::Ddl{DdlOp{DdlOp::SetMaterializedView{"mv", {}}}}}},
        // No byte string: as decoded with them kept.
        {Op{Op::Delete{2, {4, 5}}}, Op{Op::Delete{2, {4, 5}}}},
        {Op{Op::TxnCommit{5, {run, run}}}, Op{Op::TxnCommit{5, {run, run}}}},
        {Op{Op::IdempotencyKey{"o", "k", 77, 1000, {1, 2, 3}}}, Op{Op::IdempotencyKey{"o", "k", 77, 1000, {1, 2, 3}}}},
    };
    for (const Case& c : cases) {
        const auto bytes = encode_wal_record(rec(c.op));
        auto back = decode_wal_record(bytes, RecordBytes::LeftOut);
        ASSERT_TRUE(back.has_value()) << c.op.value.index() << ": " << back.error().message;
        EXPECT_EQ(*back, rec(c.left_out)) << c.op.value.index();
    }
}

// The pieces a frame is written from are the record's encoding, and the
// rows of a large record are borrowed, not copied, from the record.
TEST(WalRecordCodec, PiecesJoinToTheEncodingAndBorrowALargeTrailingString) {
    // The two sizes lie on either side of the borrowing threshold.
    const std::vector<uint8_t> large(kBorrowedTailBytes + 5, 0xAB);
    const std::vector<uint8_t> just_small(kBorrowedTailBytes - 1, 0xCD);
    struct Case {
        Op op;
        bool borrowed;
    };
    // A long field alone does not earn borrowing. Delete holds u64 ids rather than bytes, and the
    // long IdempotencyKey string has other fields after it, so neither can be handed out as the
    // tail.
    const std::vector<Case> cases = {
        {Op{Op::Put{1, large}}, true},
        {Op{Op::Put{1, just_small}}, false},
        {Op{Op::Put{1, {}}}, false},
        {Op{Op::SpilledRows{8, large}}, true},
        {Op{Op::BeforeImage{6, 7, large}}, true},
        {Op{Op::ExternalTableState{"ext", large}}, true},
        {Op{Op::Ddl{DdlOp{DdlOp::CreateTable{1, "t", large}}}}, true},
        {Op{Op::Ddl{DdlOp{DdlOp::CommitLogCommand{large}}}}, true},
        {Op{Op::Delete{2, std::vector<uint64_t>(1'000, 4)}}, false},
        {Op{Op::IdempotencyKey{"o", std::string(kBorrowedTailBytes, 'k'), 77, 1000, {1, 2, 3}}}, false},
        {Op{Op::TxnCommit{5, {}}}, false},
    };
    for (const Case& c : cases) {
        // The record needs a name that outlives the pieces, because a borrowed tail points into
        // its storage.
        const WalRecord r = rec(c.op);
        // Encoded with and without its length given: the same bytes.
        for (const std::size_t given : {std::size_t{0}, static_cast<std::size_t>(wal_record_encoded_len(r))}) {
            // A given length of 0 stands for a length not supplied.
            const WalRecordPieces pieces = encode_wal_record_pieces(r, given);
            std::vector<uint8_t> joined = pieces.head;
            joined.insert(joined.end(), pieces.tail.begin(), pieces.tail.end());
            EXPECT_EQ(joined, encode_wal_record(r)) << c.op.value.index() << " " << given;
            EXPECT_EQ(pieces.size(), wal_record_encoded_len(r)) << c.op.value.index();
            EXPECT_EQ(!pieces.tail.empty(), c.borrowed) << c.op.value.index();
            if (c.borrowed) {
                // The whole string is in the tail, not split; its length prefix stays in the head.
                EXPECT_EQ(pieces.tail.size(), large.size());
                // The very bytes the record holds.
                const auto* put = std::get_if<Op::Put>(&r.op.value);
                // Address identity is checked for Put alone; for the other borrowed operations put
                // is null and the tail's size and content are compared.
                if (put != nullptr) EXPECT_EQ(pieces.tail.data(), put->rows.data());
            }
        }
    }
}

TEST(WalRecordCodec, MalformedPayloadsAreRefused) {
    // Builds 16 zero bytes for the two leading u64, then the operation index and, if given, the
    // DDL index, lowest byte first. Nothing follows, so an index in range would still lack its
    // fields.
    auto with_index = [](uint32_t op_index, std::optional<uint32_t> ddl_index) {
        std::vector<uint8_t> b(16, 0);
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(op_index >> (8 * i)));
        if (ddl_index) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(*ddl_index >> (8 * i)));
        }
        return b;
    };
    // A Put announcing an enormous row batch fails as the input runs out.
    auto huge = encode_wal_record(rec(Op{Op::Put{1, {1, 2}}}));
    // The row length starts at byte 28, after 8 + 8 + 4 bytes of header and the u64 table, and
    // becomes the largest u64 while two row bytes remain.
    for (int i = 0; i < 8; ++i) huge[28 + i] = 0xFF;
    struct Case {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // Fifteen bytes end one short of the two leading u64. Indexes 12 and 15 are each the first
    // value past their range; operation 7 is the DDL one, so its second index is reached.
    const std::vector<Case> cases = {
        {std::vector<uint8_t>(15, 0), "failed to fill whole buffer"},
        {with_index(12, std::nullopt), "variant index 0 <= i < 12"},
        {with_index(7, 15), "variant index 0 <= i < 15"},
        {huge, "failed to fill whole buffer"},
    };
    for (const Case& c : cases) {
        // Byte strings left out are bounded like kept ones: the same refusals.
        for (const RecordBytes bytes : {RecordBytes::Kept, RecordBytes::LeftOut}) {
            auto r = decode_wal_record(c.bytes, bytes);
            ASSERT_FALSE(r.has_value());
            EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
