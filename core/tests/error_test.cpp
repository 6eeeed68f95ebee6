#include "core/src/error.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "core/src/permission.h"
#include "core/src/unicode_text.h"
#include "platform/include/codec.h"

namespace rerazuder::core {
namespace {

using platform::IoError;
using platform::IoErrorKind;

struct MessageCase {
    Error error;
    std::string message;
};

// One case per kind, in declared order, so the table also pins the order.
std::vector<MessageCase> message_cases() {
    return {
        {Error::io(IoError::with_kind(IoErrorKind::NotFound, "disk gone")), "io error: disk gone"},
        {Error::database_locked("/data/db", "lock file held"),
         "database at /data/db is locked: lock file held"},
        {Error::database_busy(3), "database still has 3 shared handles"},
        {Error::forked_process(10, 20),
         "database handle belongs to process 10, not post-fork process 20; open after exec"},
        {Error::serialization(platform::CodecError::trailing_bytes()),
         "serialization error: Slice had bytes remaining after deserialization"},
        {Error::corrupt_wal(12, "bad crc"), "corrupt wal record at offset 12: bad crc"},
        {Error::torn_write(4096), "torn wal write detected at offset 4096"},
        {Error::checksum_mismatch(7, 9, "manifest"),
         "checksum mismatch for manifest: expected 7, got 9"},
        {Error::magic_mismatch("run file", {1, 2, 3, 4, 5, 6, 7, 8}, {'R', 'Z', 0, 0, 0, 0, 0, 255}),
         "magic mismatch in run file: expected [1, 2, 3, 4, 5, 6, 7, 8], got [82, 90, 0, 0, 0, 0, "
         "0, 255]"},
        {Error::unsupported_storage_version("wal", 5, 4),
         "unsupported wal storage version 5: this build supports version 4 only; recreate the "
         "database or export data using the engine version that created it"},
        {Error::schema("duplicate column"), "schema error: duplicate column"},
        {Error::column_not_found("price"), "column not found: price"},
        {Error::encryption_disabled(),
         "encryption is required for this table but no encryption key was provided"},
        {Error::encryption("seal failed"), "encryption error: seal failed"},
        {Error::decryption("tag mismatch"), "decryption error: tag mismatch"},
        {Error::entropy_unavailable("getrandom: ENOSYS"), "OS CSPRNG unavailable: getrandom: ENOSYS"},
        {Error::not_found("table orders"), "not found: table orders"},
        {Error::invalid_argument("limit must be positive"),
         "invalid argument: limit must be positive"},
        {Error::full("table id namespace exhausted"), "table is full: table id namespace exhausted"},
        {Error::conflict("row 5 was written concurrently"),
         "transaction conflict: row 5 was written concurrently"},
        {Error::deadlock(42, "42 -> 43 -> 42"),
         "deadlock: transaction 42 was chosen as the deadlock victim (wait-for cycle 42 -> 43 -> "
         "42); retry the whole transaction"},
        {Error::serialization_failure("read set changed"), "serialization failure: read set changed"},
        {Error::trigger_validation("unknown table"), "trigger validation failed: unknown table"},
        {Error::read_only_replica(),
         "read-only replica: writes must be applied by ReplicationFollower"},
        {Error::read_only_handle("insert"), "read-only database handle cannot perform insert"},
        {Error::auth_required(),
         "authentication required: this database has require_auth enabled; reopen with "
         "open_with_credentials / open_encrypted_with_credentials"},
        {Error::auth_not_required(),
         "authentication not required: this database does not have require_auth enabled; use the "
         "plain open/create constructors"},
        {Error::invalid_credentials("al\"ice"), "invalid credentials for user \"al\\\"ice\""},
        {Error::permission_denied(Permission::select_columns("orders", {"a", "b"}), "bob"),
         "permission denied: principal \"bob\" lacks SELECT (a, b) ON orders"},
        {Error::deadline_exceeded(), "execution deadline exceeded"},
        {Error::work_budget_exceeded(), "AI query work budget exceeded"},
        {Error::resource_limit_exceeded("SQL scan batch bytes", 10, 5),
         "execution resource limit exceeded for SQL scan batch bytes: requested 10, limit 5"},
        {Error::cancelled(), "execution cancelled"},
        {Error::durable_commit(9, "publish failed"), "commit 9 is durable: publish failed"},
        {Error::commit_outcome_unknown(9, "fsync failed"),
         "commit outcome at epoch 9 is unknown: fsync failed"},
        {Error::cursor_stale("table dropped"), "cursor stale: table dropped"},
        {Error::cursor_expired(), "cursor expired"},
        {Error::other(""), ""},
    };
}

TEST(ErrorTest, EveryKindRendersItsFixedMessageInDeclaredOrder) {
    const auto cases = message_cases();
    ASSERT_EQ(cases.size(), kErrorKindCount);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i);
        EXPECT_EQ(cases[i].error.message(), cases[i].message);
    }
}

TEST(ErrorTest, KindNamesFollowDeclaredOrder) {
    EXPECT_EQ(error_kind_name(ErrorKind::Io), "Io");
    EXPECT_EQ(error_kind_name(ErrorKind::UnsupportedStorageVersion), "UnsupportedStorageVersion");
    EXPECT_EQ(error_kind_name(ErrorKind::CursorExpired), "CursorExpired");
    EXPECT_EQ(error_kind_name(ErrorKind::Other), "Other");
}

TEST(ErrorTest, OtherMessageIsTheTextUnchanged) {
    EXPECT_EQ(Error::other("illegal job state transition from Succeeded to Running").message(),
              "illegal job state transition from Succeeded to Running");
}

TEST(ErrorTest, DatabaseLockedReplacesInvalidUtf8InThePath) {
    EXPECT_EQ(Error::database_locked("/d\xff" "b", "busy").message(),
              "database at /d\xEF\xBF\xBD" "b is locked: busy");
}

TEST(ErrorTest, DebugRenderingShowsFieldsInDeclaredOrder) {
    struct Case {
        Error error;
        std::string debug;
    };
    const std::vector<Case> cases = {
        {Error::cancelled(), "Cancelled"},
        {Error::not_found("t\"1"), "NotFound(\"t\\\"1\")"},
        {Error::torn_write(4096), "TornWrite { offset: 4096 }"},
        {Error::checksum_mismatch(7, 9, "manifest"),
         "ChecksumMismatch { expected: 7, actual: 9, context: \"manifest\" }"},
        {Error::magic_mismatch("wal", {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0}),
         "MagicMismatch { what: \"wal\", expected: [1, 2, 3, 4, 5, 6, 7, 8], got: [0, 0, 0, 0, 0, "
         "0, 0, 0] }"},
        {Error::database_locked("/db", "held\n"),
         "DatabaseLocked { path: \"/db\", message: \"held\\n\" }"},
        {Error::permission_denied(Permission::select("t"), "bob"),
         "PermissionDenied { required: Select { table: \"t\" }, principal: \"bob\" }"},
        {Error::resource_limit_exceeded("concurrent jobs", 4, 4),
         "ResourceLimitExceeded { resource: \"concurrent jobs\", requested: 4, limit: 4 }"},
        {Error::io(IoError::with_kind(IoErrorKind::Other, "boom")),
         "Io(Custom { kind: Other, error: \"boom\" })"},
        {Error::serialization(platform::CodecError::trailing_bytes()),
         "Serialization(\"Slice had bytes remaining after deserialization\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.debug(), c.debug);
}

TEST(ErrorTest, DigestMismatchShowsBothDigestsWhole) {
    // Equal first eight bytes: the numbers agree, the digests do not.
    std::array<uint8_t, 32> stored{};
    std::array<uint8_t, 32> computed{};
    stored[0] = 0xd5;
    computed[0] = 0xd5;
    stored[7] = 0x2b;
    computed[7] = 0x2b;
    stored[31] = 0x01;
    computed[31] = 0xa0;
    const Error e = Error::digest_mismatch("manifest", stored, computed);
    EXPECT_EQ(e.kind(), ErrorKind::ChecksumMismatch);
    EXPECT_EQ(e.expected(), 0xd50000000000002bull);
    EXPECT_EQ(e.actual(), 0xd50000000000002bull);
    const std::string zeros(46, '0');
    EXPECT_EQ(e.text(), "manifest (stored digest d50000000000002b" + zeros + "01, computed digest d50000000000002b" +
                            zeros + "a0)");
    EXPECT_EQ(e.message(), "checksum mismatch for " + e.text() + ": expected 15348267530078650411, got 15348267530078650411");
}

TEST(ErrorTest, AccessorsReturnTheFieldsOfTheirKindOnly) {
    const Error checksum = Error::checksum_mismatch(7, 9, "manifest");
    EXPECT_EQ(checksum.expected(), 7u);
    EXPECT_EQ(checksum.actual(), 9u);
    EXPECT_EQ(checksum.text(), "manifest");
    EXPECT_EQ(checksum.offset(), 0u);
    EXPECT_EQ(checksum.io_error(), nullptr);

    const Error denied = Error::permission_denied(Permission::ddl(), "bob");
    ASSERT_NE(denied.required_permission(), nullptr);
    EXPECT_EQ(*denied.required_permission(), Permission::ddl());
    EXPECT_EQ(denied.text(), "bob");

    const Error version = Error::unsupported_storage_version("wal", 5, 4);
    EXPECT_EQ(version.found(), 5);
    EXPECT_EQ(version.supported(), 4);
    EXPECT_STREQ(version.static_text(), "wal");

    EXPECT_EQ(Error::durable_commit(11, "x").epoch(), 11u);
    EXPECT_EQ(Error::corrupt_wal(64, "x").offset(), 64u);
    EXPECT_EQ(Error::cancelled().text(), "");
    ASSERT_NE(Error::io(IoError::from_errno(2)).io_error(), nullptr);
    EXPECT_EQ(Error::io(IoError::from_errno(2)).io_error()->os_code(), 2);
}

TEST(ErrorTest, CopiesAreIndependentAndMovesKeepThePayload) {
    Error original = Error::deadlock(5, "5 -> 6 -> 5");
    Error copy = original;
    Error moved = std::move(original);
    EXPECT_EQ(copy.message(), moved.message());
    copy = Error::cancelled();
    EXPECT_EQ(moved.victim(), 5u);
    EXPECT_EQ(copy.kind(), ErrorKind::Cancelled);

    Result<int> failed = fail(Error::not_found("x"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "not found: x");
}

TEST(ErrorTest, InFileNamesTheDamagedFileWithoutChangingTheMessage) {
    const platform::FileDamage where{"/db/t/_mf", 40};
    struct Case {
        Error error;
        bool named;
    };
    const std::vector<Case> cases = {
        {Error::checksum_mismatch(7, 9, "manifest"), true},
        {Error::corrupt_wal(12, "bad crc"), true},
        {Error::torn_write(4096), true},
        {Error::invalid_argument("bad run header"), true},
        {Error::other("idempotency ledger checksum mismatch"), true},
        {Error::io(IoError::with_kind(IoErrorKind::InvalidData, "shard CRC mismatch")), true},
        {Error::io(IoError::unexpected_eof()), true},
        // A failure of the system, or one that is no reader's verdict, says
        // nothing about a file's bytes.
        {Error::io(IoError::from_errno(EIO)), false},
        {Error::io(IoError::with_kind(IoErrorKind::Other, "injected")), false},
        {Error::cancelled(), false},
        {Error::database_locked("/db", "held"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.debug());
        EXPECT_EQ(c.error.damage(), nullptr);
        const Error named = Error(c.error).in_file(where);
        EXPECT_EQ(named.kind(), c.error.kind());
        EXPECT_EQ(named.message(), c.error.message());
        if (!c.named) {
            EXPECT_EQ(named.damage(), nullptr);
            EXPECT_EQ(named.debug(), c.error.debug());
            continue;
        }
        ASSERT_NE(named.damage(), nullptr);
        EXPECT_EQ(*named.damage(), where);
        EXPECT_EQ(named.debug(), c.error.debug() + " in \"/db/t/_mf\" at byte 40");
        // Copies carry it; for Io it is the platform error's own.
        const Error copy = named;
        ASSERT_NE(copy.damage(), nullptr);
        EXPECT_EQ(*copy.damage(), where);
        if (named.io_error()) {
            EXPECT_EQ(named.io_error()->damage(), where);
        }
    }
    EXPECT_EQ(Error::other("x").in_file({"/db/f", std::nullopt}).debug(), "Other(\"x\") in \"/db/f\"");
    // The innermost reader's naming stands.
    EXPECT_EQ(*Error::other("x").in_file(where).in_file({"/db", std::nullopt}).damage(), where);
    EXPECT_EQ(*Error::io(IoError::unexpected_eof()).in_file(where).in_file({"/db", std::nullopt}).damage(), where);
}

TEST(QuotedTextTest, EscapesQuotesControlsAndCombiningCharacters) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"alice", "\"alice\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"it's", "\"it's\""},
        {std::string("t\tr\rn\nz\0e", 9), "\"t\\tr\\rn\\nz\\0e\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"e\xCC\x81", "\"e\\u{301}\""},                // combining acute accent
        {"\xC3\xA9", "\"\xC3\xA9\""},                  // precomposed e-acute stays
        {"a\xC2\xA0" "b", "\"a\\u{a0}b\""},            // no-break space is not printable
        {"x\xE2\x80\x8By", "\"x\\u{200b}y\""},         // zero-width space (format)
        {"\xE2\x80\x8C", "\"\\u{200c}\""},             // ZWNJ extends graphemes
        {"\xEE\x80\x80", "\"\\u{e000}\""},             // private use
        {"\xCD\xB8", "\"\\u{378}\""},                  // unassigned
        {"\xF0\x9F\x98\x80 ok", "\"\xF0\x9F\x98\x80 ok\""},  // emoji and plain space stay
        {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},        // invalid UTF-8 shown as U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(quote_text(c.text), c.quoted) << c.quoted;
}


// Every variant in its one debug shape: the name alone, the name and its one
// payload in parentheses, or the name and its named fields in braces.
TEST(ErrorTest, DebugTextOfEveryVariant) {
    struct Case {
        Error error;
        std::string debug;
    };
    const std::vector<Case> cases = {
        {Error::io(IoError::with_kind(IoErrorKind::Other, "boom")), "Io(Custom { kind: Other, error: \"boom\" })"},
        {Error::database_locked("/db", "held"), "DatabaseLocked { path: \"/db\", message: \"held\" }"},
        {Error::database_busy(3), "DatabaseBusy { strong_handles: 3 }"},
        {Error::forked_process(10, 11), "ForkedProcess { owner_pid: 10, current_pid: 11 }"},
        {Error::serialization(platform::CodecError::trailing_bytes()),
         "Serialization(\"Slice had bytes remaining after deserialization\")"},
        {Error::corrupt_wal(8, "bad"), "CorruptWal { offset: 8, reason: \"bad\" }"},
        {Error::torn_write(9), "TornWrite { offset: 9 }"},
        {Error::checksum_mismatch(1, 2, "c"), "ChecksumMismatch { expected: 1, actual: 2, context: \"c\" }"},
        {Error::magic_mismatch("m", {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}),
         "MagicMismatch { what: \"m\", expected: [1, 2, 3, 4, 5, 6, 7, 8], got: [8, 7, 6, 5, 4, 3, 2, 1] }"},
        {Error::unsupported_storage_version("wal", 9, 1),
         "UnsupportedStorageVersion { component: \"wal\", found: 9, supported: 1 }"},
        {Error::schema("s"), "Schema(\"s\")"},
        {Error::column_not_found("c"), "ColumnNotFound(\"c\")"},
        {Error::encryption_disabled(), "EncryptionDisabled"},
        {Error::encryption("e"), "Encryption(\"e\")"},
        {Error::decryption("d"), "Decryption(\"d\")"},
        {Error::entropy_unavailable("r"), "EntropyUnavailable(\"r\")"},
        {Error::not_found("n"), "NotFound(\"n\")"},
        {Error::invalid_argument("a\\b"), "InvalidArgument(\"a\\\\b\")"},
        {Error::full("f"), "Full(\"f\")"},
        {Error::conflict("c"), "Conflict(\"c\")"},
        {Error::deadlock(4, "1 -> 4"), "Deadlock { victim: 4, cycle: \"1 -> 4\" }"},
        {Error::serialization_failure("m"), "SerializationFailure { message: \"m\" }"},
        {Error::trigger_validation("t"), "TriggerValidation(\"t\")"},
        {Error::read_only_replica(), "ReadOnlyReplica"},
        {Error::read_only_handle("put"), "ReadOnlyHandle { operation: \"put\" }"},
        {Error::auth_required(), "AuthRequired"},
        {Error::auth_not_required(), "AuthNotRequired"},
        {Error::invalid_credentials("bob"), "InvalidCredentials { username: \"bob\" }"},
        {Error::permission_denied(Permission::select("t"), "bob"),
         "PermissionDenied { required: Select { table: \"t\" }, principal: \"bob\" }"},
        {Error::deadline_exceeded(), "DeadlineExceeded"},
        {Error::work_budget_exceeded(), "WorkBudgetExceeded"},
        {Error::resource_limit_exceeded("rows", 5, 4), "ResourceLimitExceeded { resource: \"rows\", requested: 5, limit: 4 }"},
        {Error::cancelled(), "Cancelled"},
        {Error::durable_commit(7, "m"), "DurableCommit { epoch: 7, message: \"m\" }"},
        {Error::commit_outcome_unknown(7, "m"), "CommitOutcomeUnknown { epoch: 7, message: \"m\" }"},
        {Error::cursor_stale("s"), "CursorStale(\"s\")"},
        {Error::cursor_expired(), "CursorExpired"},
        {Error::other("a\"b"), "Other(\"a\\\"b\")"},
    };
    std::set<ErrorKind> kinds;
    for (const auto& c : cases) {
        kinds.insert(c.error.kind());
        EXPECT_EQ(c.error.debug(), c.debug);
    }
    EXPECT_EQ(kinds.size(), kErrorKindCount);
}

}  // namespace
}  // namespace rerazuder::core
