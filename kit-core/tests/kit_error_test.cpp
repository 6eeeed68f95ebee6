#include "kit-core/src/kit_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace rerazuder::kit {
namespace {

TEST(KitErrorTest, Texts) {
    KitError result_limit = KitError::with_message(KitErrorKind::ResultLimitExceeded, "too big");
    KitError failed = KitError::with_message(KitErrorKind::QueryFailed, "boom");
    failed.query_id = "00ff";
    failed.code = "SQL_ERROR";
    KitError remote = KitError::with_message(KitErrorKind::RemoteProtocol, "bad");
    remote.code = "E1";
    remote.http_status = 502;
    KitError serialization = KitError::with_message(KitErrorKind::Serialization, "x");
    serialization.query_id = "ab";
    const std::vector<std::pair<KitError, std::string>> cases = {
        {KitError::validation("v"), "validation error: v"},
        {KitError::with_message(KitErrorKind::Integrity, "i"), "integrity error: i"},
        {KitError::with_message(KitErrorKind::QueryRegistryFull, "m"), "SQL query registry full: m"},
        {KitError::with_message(KitErrorKind::Transport, "t"), "transport error for query unknown: t"},
        // The id as the user gave or got it, "unknown" when there is none.
        {result_limit, "query unknown result limit exceeded: too big"},
        {serialization, "query ab serialization failed: x"},
        {failed, "query 00ff failed (SQL_ERROR): boom"},
        {remote, "remote protocol error E1 (HTTP 502): bad"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(KitErrorTest, FromEngineErrors) {
    EXPECT_EQ(kit_error_from_core_error(core::Error::schema("bad pattern")).text(),
              "validation error: bad pattern");
    EXPECT_EQ(kit_error_from_core_error(core::Error::not_found("row")).text(), "integrity error: row");
    EXPECT_EQ(kit_error_from_core_error(core::Error::invalid_credentials("bob")).text(),
              "invalid credentials: bob");
    KitError durable = kit_error_from_core_error(core::Error::durable_commit(12, "later step"));
    EXPECT_EQ(durable.kind, KitErrorKind::CommitOutcome);
    EXPECT_TRUE(durable.progress.committed);
    EXPECT_EQ(durable.progress.last_commit_epoch, 12u);
    EXPECT_EQ(durable.text(), "query unknown commit outcome COMMIT_OUTCOME: later step");
    EXPECT_EQ(kit_error_from_core_error(core::Error::commit_outcome_unknown(3, "lost")).text(),
              "query unknown outcome unknown: lost");
    EXPECT_EQ(kit_error_from_core_error(core::Error::conflict("write-write")).kind, KitErrorKind::Conflict);
    EXPECT_EQ(kit_error_from_json_error(platform::json::ReadError{"expected value at line 1 column 2"}).text(),
              "storage error: expected value at line 1 column 2");
    EXPECT_EQ(kit_error_from_io_error(platform::IoError::from_errno(ENOENT)).kind, KitErrorKind::Storage);
    // Kinds by engine variant; inner texts without the engine's wording.
    const std::vector<std::pair<core::Error, KitErrorKind>> kinds = {
        {core::Error::database_locked("/db", "held"), KitErrorKind::DatabaseLocked},
        {core::Error::torn_write(4), KitErrorKind::Integrity},
        {core::Error::column_not_found("c"), KitErrorKind::Integrity},
        {core::Error::invalid_argument("bad"), KitErrorKind::Validation},
        {core::Error::full("disk"), KitErrorKind::Storage},
        {core::Error::deadlock(1, "a->b"), KitErrorKind::Storage},
        {core::Error::trigger_validation("t"), KitErrorKind::TriggerValidation},
        {core::Error::auth_required(), KitErrorKind::AuthRequired},
        {core::Error::auth_not_required(), KitErrorKind::AuthNotRequired},
        {core::Error::cancelled(), KitErrorKind::Storage},
        {core::Error::other("x"), KitErrorKind::Storage},
    };
    for (const auto& [engine, kind] : kinds) {
        EXPECT_EQ(kit_error_from_core_error(engine).kind, kind) << engine.message();
    }
    // The kind's own words come once, before the engine's reason.
    EXPECT_EQ(kit_error_from_core_error(core::Error::auth_required()).text(),
              "authentication required: this database has require_auth enabled; reopen with "
              "open_with_credentials / open_encrypted_with_credentials");
    const std::string not_required = kit_error_from_core_error(core::Error::auth_not_required()).text();
    EXPECT_TRUE(not_required.starts_with("authentication not required: this database")) << not_required;
    const core::Error locked = core::Error::database_locked("/db", "held");
    EXPECT_EQ(kit_error_from_core_error(locked).text(), "database locked: " + locked.message());
    EXPECT_EQ(kit_error_from_core_error(core::Error::invalid_argument("bad")).text(), "validation error: bad");
    // A column the engine names by its id alone is never a bare number.
    EXPECT_EQ(kit_error_from_core_error(core::Error::column_not_found("3")).text(),
              "integrity error: column id 3 not found");
    EXPECT_EQ(kit_error_from_core_error(core::Error::column_not_found("c")).text(), "integrity error: c");
    ColumnValidationError row{"users", "name", "cannot be null"};
    EXPECT_EQ(kit_error_from_schema_error(row).text(),
              "validation error: validation error in table \"users\", column \"name\": cannot be null");
}

}  // namespace
}  // namespace rerazuder::kit
