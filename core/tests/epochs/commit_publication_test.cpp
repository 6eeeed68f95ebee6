#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/epochs/commit_publication.h"
#include "fault/include/testing.h"

namespace rerazuder::core {
namespace {

struct PublicationFixture : ::testing::Test {
    std::shared_ptr<CommitVisibility> visibility = std::make_shared<CommitVisibility>(0);
    SequencerMutex sequencer;
    PoisonFlag flag;
    LifecycleCell lifecycle;
    CommitPoisoning database{flag, lifecycle};

    void SetUp() override { lifecycle.state = LifecycleState::Open; }

    EpochReservation reserve() {
        std::unique_lock lock(sequencer);
        return EpochReservation::reserve(visibility, lock);
    }

    void expect_poisoned(const std::string& refusal) {
        EXPECT_TRUE(flag.is_set());
        EXPECT_EQ(flag.refusal().text(), refusal);
        EXPECT_EQ(lifecycle_state(lifecycle), LifecycleState::Poisoned);
    }
};

TEST_F(PublicationFixture, APublishedCommitIsVisibleAndTheDatabaseStaysUsable) {
    EpochReservation first = reserve();
    EpochReservation second = reserve();
    ASSERT_TRUE(publish_commit(database, second, {}));
    EXPECT_FALSE(second.armed());
    EXPECT_EQ(visibility->visible_epoch(), 0u);
    ASSERT_TRUE(publish_commit(database, first, {}));
    EXPECT_EQ(visibility->visible_epoch(), 2u);
    EXPECT_FALSE(flag.is_set());
    EXPECT_EQ(lifecycle_state(lifecycle), LifecycleState::Open);
}

struct LateFailure {
    const char* name;
    // The fault point armed, or none for a failed post-commit step.
    const char* point;
    const char* message;
    bool published;
};

class PublicationFailureTest : public PublicationFixture, public ::testing::WithParamInterface<LateFailure> {};

INSTANTIATE_TEST_SUITE_P(
    Failures, PublicationFailureTest,
    ::testing::Values(
        LateFailure{"before", "commit.publish.before",
                    "io error: injected fault at `commit.publish.before`", false},
        LateFailure{"after", "commit.publish.after", "io error: injected fault at `commit.publish.after`", true},
        LateFailure{"post_commit_step", nullptr, "manifest for epoch 1 was not written", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PublicationFailureTest, PoisonsAndReportsADurableCommit) {
    const LateFailure& c = GetParam();
    std::optional<EpochReservation> reservation = reserve();
    EpochReservation later = reserve();
    Result<void> post_commit;
    if (c.point == nullptr) post_commit = fail(Error::other(c.message));
    {
        fault::testing::InjectionScope injection;
        if (c.point != nullptr) fault::testing::arm(c.point, fault::FailAction{});
        auto published = publish_commit(database, *reservation, std::move(post_commit));
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().kind(), ErrorKind::DurableCommit);
        EXPECT_EQ(published.error().epoch(), 1u);
        EXPECT_EQ(published.error().message(), std::string("commit 1 is durable: ") + c.message);
    }
    expect_poisoned(std::string("database poisoned by post-commit failure at epoch 1: ") + c.message +
                    "; reopen required");
    EXPECT_EQ(visibility->highest_published_epoch(), c.published ? 1u : 0u);
    // Unpublished, the epoch stays with the caller, whose drop abandons it:
    // later epochs are not held back.
    EXPECT_EQ(reservation->armed(), !c.published);
    reservation.reset();
    EXPECT_EQ(visibility->visible_epoch(), 1u);
    later.publish();
    EXPECT_EQ(visibility->visible_epoch(), 2u);
}

TEST_F(PublicationFixture, AnUnknownOutcomePoisonsWithTheFailuresText) {
    struct Case {
        std::optional<CommitLogError> log_error;
        std::optional<Error> core_error;
        const char* message;
    };
    const std::vector<Case> cases = {
        {CommitLogError::failure("io error: No space left on device"), std::nullopt,
         "commit outcome at epoch 7 is unknown: io error: No space left on device"},
        {CommitLogError::cancelled(), std::nullopt, "commit outcome at epoch 7 is unknown: operation cancelled"},
        {std::nullopt, Error::other("database poisoned by fsync error"),
         "commit outcome at epoch 7 is unknown: database poisoned by fsync error"},
    };
    for (const Case& c : cases) {
        PoisonFlag fresh_flag;
        LifecycleCell fresh_lifecycle;
        fresh_lifecycle.state = LifecycleState::Open;
        const CommitPoisoning target{fresh_flag, fresh_lifecycle};
        const Error outcome = c.log_error ? commit_outcome_unknown(target, 7, *c.log_error)
                                          : commit_outcome_unknown_from_error(target, 7, *c.core_error);
        EXPECT_EQ(outcome.kind(), ErrorKind::CommitOutcomeUnknown);
        EXPECT_EQ(outcome.epoch(), 7u);
        EXPECT_EQ(outcome.message(), c.message);
        EXPECT_EQ(fresh_flag.refusal().text(),
                  std::string("database poisoned by post-commit failure at epoch 7: ") + c.message +
                      "; reopen required");
        EXPECT_EQ(lifecycle_state(fresh_lifecycle), LifecycleState::Poisoned);
    }
}

TEST_F(PublicationFixture, ThePoisonKeepsItsFirstCause) {
    (void)commit_outcome_unknown(database, 1, CommitLogError::failure("io error: device lost"));
    EpochReservation reservation = reserve();
    auto published = publish_commit(database, reservation, fail(Error::other("catalog was not written")));
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().message(), "commit 1 is durable: catalog was not written");
    expect_poisoned(
        "database poisoned by post-commit failure at epoch 1: commit outcome at epoch 1 is unknown: io error: device "
        "lost; reopen required");
}

}  // namespace
}  // namespace rerazuder::core
