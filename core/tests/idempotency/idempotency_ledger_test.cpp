#include <gtest/gtest.h>

#include "core/src/commit/txn_state.h"
#include "core/src/idempotency/idempotency_ledger.h"
#include "core/tests/wal/wal_test_support.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

IdempotencyRequest req(std::string key, uint64_t fingerprint = 1, std::string owner = "alice") {
    return IdempotencyRequest{std::move(key), std::move(owner), std::nullopt, fingerprint};
}

struct LedgerFixture : ::testing::Test {
    ScratchDir dir;
    DurableDir root = dir.root();
    std::unique_ptr<IdempotencyLedger> load(OptionalKey key = std::nullopt) {
        auto l = load_idempotency_ledger(root, key);
        EXPECT_TRUE(l.has_value()) << l.error().message();
        return std::move(*l);
    }
    std::string ledger_path() const { return dir.file(kIdempotencyLedgerFile); }
};

TEST_F(LedgerFixture, RetriesAreAnsweredByTheFirstOutcome) {
    auto ledger = load();
    EXPECT_FALSE(std::filesystem::exists(ledger_path()));
    ASSERT_TRUE(std::holds_alternative<IdempotencyProceed>(*ledger->check_or_reserve(req("k"))));
    EXPECT_TRUE(std::filesystem::exists(ledger_path()));
    EXPECT_EQ(ledger->check_or_reserve(req("k")).error().message(),
              "transaction conflict: idempotency key k has an in-flight or interrupted commit; retry to resolve");
    ASSERT_TRUE(ledger->record_committed(req("k"), 11, 3, {5, 6, 7}).has_value());
    auto retry = load()->check_or_reserve(req("k"));
    EXPECT_EQ(std::get<IdempotencyCommitted>(*retry), (IdempotencyCommitted{11, 3, {5, 6, 7}}));
    EXPECT_EQ(ledger->check_or_reserve(req("k", 2)).error().message(),
              "transaction conflict: idempotency key k was already used with a different request");
    // Another owner's key of the same name is its own record.
    EXPECT_TRUE(std::holds_alternative<IdempotencyProceed>(*ledger->check_or_reserve(req("k", 2, "bob"))));
    EXPECT_EQ(ledger->check_or_reserve(req("")).error().message(), "invalid argument: idempotency key must not be empty");
    EXPECT_EQ(ledger->check_or_reserve(req("x", 1, "")).error().message(),
              "invalid argument: idempotency owner must not be empty");
    EXPECT_EQ(ledger->record_committed(req("gone"), 1, 1, {}).error().message(),
              "idempotency reservation for key gone vanished during commit");
}

TEST_F(LedgerFixture, DamagedFilesAreRefused) {
    ASSERT_TRUE(load()->check_or_reserve(req("k")).has_value());
    const auto good = wal_test::read_bytes(ledger_path());
    const std::string body(good.begin() + 40, good.end());
    EXPECT_EQ(body, R"({"format_version":1,"records":[{"owner":"alice","key":"k","fingerprint":1,"expires_at_micros":null,"outcome":"Reserved"}]})");
    auto edited = [&](size_t at) {
        auto b = good;
        b[at] ^= 1;
        return b;
    };
    std::vector<uint8_t> empty_body(good.begin(), good.begin() + 8);
    const auto empty_digest = platform::sha256(std::span<const uint8_t>());
    empty_body.insert(empty_body.end(), empty_digest.begin(), empty_digest.end());
    struct Case {
        std::vector<uint8_t> bytes;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {edited(0), "idempotency ledger magic mismatch (corrupt or sealed with a key)"},
        {edited(50), "idempotency ledger checksum mismatch (tampered or torn)"},
        {empty_body, "idempotency ledger deserialize: "},
    };
    for (const Case& c : cases) {
        wal_test::write_bytes(ledger_path(), c.bytes);
        auto r = load_idempotency_ledger(root, std::nullopt);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
    }
    // A sealed ledger needs its key; a plain one refuses a key.
    const std::array<uint8_t, 32> key = {3};
    std::filesystem::remove(ledger_path());
    ASSERT_TRUE(load(key)->check_or_reserve(req("k")).has_value());
    EXPECT_EQ(load(key)->records().size(), 1u);
    const std::array<uint8_t, 32> other = {4};
    EXPECT_EQ(load_idempotency_ledger(root, other).error().message(),
              "decryption error: idempotency ledger authentication failed (wrong key or tampered)");
    EXPECT_EQ(load_idempotency_ledger(root, std::nullopt).error().message(),
              "idempotency ledger magic mismatch (corrupt or sealed with a key)");
}

TEST_F(LedgerFixture, OversizedFilesAreRefusedBeforeReading) {
    for (uint64_t size : {kIdempotencyLedgerMaxBytes, kIdempotencyLedgerMaxBytes + 1}) {
        wal_test::write_bytes(ledger_path(), {});
        std::filesystem::resize_file(ledger_path(), size);
        auto r = load_idempotency_ledger(root, std::nullopt);
        ASSERT_FALSE(r.has_value());
        // At the limit the (all-zero) file is read and fails its magic.
        EXPECT_EQ(r.error().message(), size > kIdempotencyLedgerMaxBytes
                                           ? "idempotency ledger of 67108865 bytes exceeds the 67108864-byte limit"
                                           : "idempotency ledger magic mismatch (corrupt or sealed with a key)");
    }
}

TEST_F(LedgerFixture, ExpiryAndTheRecordLimit) {
    const uint64_t now = idempotency_now_micros();
    std::vector<StoredIdempotencyRecord> records = {
        {"o", "past", 1, now - 1, IdempotencyReserved{}},
        {"o", "later", 1, now + 60'000'000, IdempotencyReserved{}},
    };
    ASSERT_TRUE(save_idempotency_ledger(root, std::nullopt, records).has_value());
    auto loaded = load()->records();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].key, "later");

    std::vector<StoredIdempotencyRecord> many;
    for (size_t i = 0; i <= kIdempotencyMaxRecords; ++i) {
        many.push_back({"o", std::to_string(i), 1, std::nullopt, IdempotencyReserved{}});
    }
    auto all_reserved = many;
    EXPECT_EQ(save_idempotency_ledger(root, std::nullopt, all_reserved).error().message(),
              "execution resource limit exceeded for idempotency records: requested 65537, limit 65536");
    many[10].outcome = IdempotencyCommitted{1, 9, {}};
    ASSERT_TRUE(save_idempotency_ledger(root, std::nullopt, many).has_value());
    EXPECT_EQ(many.size(), kIdempotencyMaxRecords);
    EXPECT_EQ(many[10].key, "11");
}

TEST_F(LedgerFixture, TheWriterRefusesAFileItsReaderWouldRefuse) {
    std::vector<StoredIdempotencyRecord> big = {{"o", std::string(kIdempotencyLedgerMaxBytes, 'k'), 1, std::nullopt,
                                                 IdempotencyReserved{}}};
    auto r = save_idempotency_ledger(root, std::nullopt, big);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(ErrorKind::ResourceLimitExceeded));
    EXPECT_FALSE(std::filesystem::exists(ledger_path()));
}

TEST(CommitFailure, ClassifiesByKind) {
    EXPECT_EQ(classify_commit_failure(Error::conflict("c"))->kind, 1);
    EXPECT_EQ(classify_commit_failure(Error::serialization_failure("s"))->text, "serialization failure: s");
    EXPECT_EQ(classify_commit_failure(Error::invalid_argument("bad"))->text, "bad");
    EXPECT_EQ(classify_commit_failure(Error::cancelled())->text, "cancelled");
    EXPECT_EQ(classify_commit_failure(Error::deadline_exceeded())->kind, 3);
    EXPECT_FALSE(classify_commit_failure(Error::commit_outcome_unknown(1, "x")).has_value());
    EXPECT_EQ(classify_commit_failure(Error::other("boom"))->kind, 4);
}

}  // namespace
}  // namespace rerazuder::core
