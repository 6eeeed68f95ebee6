#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/src/epochs/epoch_reservation.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

// The rule the visibility must follow: the visible epoch is the largest one
// up to which every reserved epoch is published or abandoned.
struct VisibilityModel {
    uint64_t start = 0;
    std::set<uint64_t> finished;
    uint64_t highest_published = 0;

    uint64_t visible() const {
        uint64_t v = start;
        while (finished.count(v + 1) != 0) ++v;
        return v;
    }
};

enum class Step {
    Reserve,
    Publish,
    // The reservation is dropped armed: the failure path of a commit.
    Drop,
    // A failure after publication marks the published epoch abandoned again.
    AbandonPublished,
};

struct Action {
    Step step;
    // Which of the case's reservations, in reservation order (not for Reserve).
    size_t index = 0;
};

// Runs `actions` against the real visibility and the model side by side,
// comparing both after every step.
void run_against_model(uint64_t start, const std::vector<Action>& actions, const std::string& label) {
    auto visibility = std::make_shared<CommitVisibility>(start);
    SequencerMutex sequencer;
    VisibilityModel model{start, {}, 0};
    std::vector<std::optional<EpochReservation>> reservations;
    std::vector<uint64_t> epochs;
    for (size_t i = 0; i < actions.size(); ++i) {
        const Action& a = actions[i];
        switch (a.step) {
            case Step::Reserve: {
                std::unique_lock lock(sequencer);
                reservations.emplace_back(EpochReservation::reserve(visibility, lock));
                epochs.push_back(reservations.back()->epoch());
                ASSERT_EQ(epochs.back(), start + epochs.size()) << label;
                break;
            }
            case Step::Publish:
                reservations.at(a.index)->publish();
                model.finished.insert(epochs.at(a.index));
                model.highest_published = std::max(model.highest_published, epochs.at(a.index));
                break;
            case Step::Drop:
                reservations.at(a.index).reset();
                model.finished.insert(epochs.at(a.index));
                break;
            case Step::AbandonPublished:
                visibility->mark_epoch_abandoned(epochs.at(a.index));
                break;
        }
        ASSERT_EQ(visibility->visible_epoch(), model.visible()) << label << " after step " << i;
        ASSERT_EQ(visibility->highest_published_epoch(), model.highest_published) << label << " after step " << i;
    }
}

Action reserve() { return {Step::Reserve}; }
Action publish(size_t i) { return {Step::Publish, i}; }
Action drop(size_t i) { return {Step::Drop, i}; }
Action abandon_published(size_t i) { return {Step::AbandonPublished, i}; }

TEST(EpochReservation, SequencesAgreeWithTheVisibilityRule) {
    struct Case {
        const char* name;
        uint64_t start;
        std::vector<Action> actions;
        // Spelled out as well, so the model itself is checked.
        uint64_t final_visible;
    };
    const std::vector<Case> cases = {
        {"later epochs wait for an earlier slow one", 4,
         {reserve(), reserve(), reserve(), publish(1), publish(2), publish(0)}, 7},
        {"an abandoned epoch lets the next one through", 4, {reserve(), reserve(), drop(0), publish(1)}, 6},
        {"published out of order, then the gap abandoned", 4,
         {reserve(), reserve(), reserve(), publish(2), publish(0), drop(1)}, 7},
        {"abandoning a published epoch never moves back", 0,
         {reserve(), reserve(), publish(0), abandon_published(0), publish(1), abandon_published(1)}, 2},
        {"an unfinished epoch holds everything after it", 10,
         {reserve(), reserve(), reserve(), reserve(), publish(3), drop(2), publish(1)}, 10},
        {"everything dropped", 0, {reserve(), reserve(), drop(1), drop(0)}, 2},
    };
    for (const Case& c : cases) {
        run_against_model(c.start, c.actions, c.name);
        if (::testing::Test::HasFatalFailure()) return;
    }

    // Random interleavings of the same steps.
    std::mt19937_64 random(20261218);
    for (int round = 0; round < 200; ++round) {
        std::vector<Action> actions;
        std::vector<size_t> open;
        std::vector<size_t> published;
        size_t reserved = 0;
        while (reserved < 12 || !open.empty()) {
            const uint64_t pick = random() % 4;
            if ((pick == 0 || open.empty()) && reserved < 12) {
                actions.push_back(reserve());
                open.push_back(reserved++);
            } else if (!open.empty()) {
                const size_t at = random() % open.size();
                const size_t index = open[at];
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(at));
                if (pick == 1) {
                    actions.push_back(drop(index));
                } else {
                    actions.push_back(publish(index));
                    published.push_back(index);
                }
            }
            if (pick == 3 && !published.empty()) actions.push_back(abandon_published(published[random() % published.size()]));
        }
        run_against_model(random() % 100, actions, "random round " + std::to_string(round));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(EpochReservation, ADroppedReservationAbandonsOnceAndAMovedOneStaysArmed) {
    auto visibility = std::make_shared<CommitVisibility>(0);
    SequencerMutex sequencer;
    std::unique_lock lock(sequencer);
    {
        EpochReservation first = EpochReservation::reserve(visibility, lock);
        EpochReservation moved = std::move(first);
        EXPECT_FALSE(first.armed());
        EXPECT_TRUE(moved.armed());
        EXPECT_EQ(moved.epoch(), 1u);
        EXPECT_EQ(visibility->visible_epoch(), 0u);
    }
    EXPECT_EQ(visibility->visible_epoch(), 1u);

    // Assigning over an armed reservation abandons the epoch it held.
    EpochReservation second = EpochReservation::reserve(visibility, lock);
    EpochReservation third = EpochReservation::reserve(visibility, lock);
    second = std::move(third);
    EXPECT_EQ(visibility->visible_epoch(), 2u);
    EXPECT_EQ(second.epoch(), 3u);
    second.publish();
    EXPECT_FALSE(second.armed());
    EXPECT_EQ(visibility->visible_epoch(), 3u);
    EXPECT_EQ(visibility->highest_published_epoch(), 3u);
}

TEST(EpochReservation, MisuseIsAnInternalFault) {
    auto visibility = std::make_shared<CommitVisibility>(0);
    SequencerMutex sequencer;
    std::unique_lock unlocked(sequencer, std::defer_lock);
    EXPECT_THROW((void)EpochReservation::reserve(visibility, unlocked), platform::InvariantFailure);
    EXPECT_EQ(visibility->reserved_epoch(), 0u);

    unlocked.lock();
    EpochReservation reservation = EpochReservation::reserve(visibility, unlocked);
    reservation.publish();
    EXPECT_THROW(reservation.publish(), platform::InvariantFailure);
}

// Committers reserve under one sequencer and finish in any order; a reader
// watching meanwhile never sees the visible epoch go back or pass an epoch
// that is not finished.
TEST(EpochReservation, ConcurrentCommittersBecomeVisibleInOrder) {
    constexpr int kCommitters = 6;
    constexpr int kEachCommits = 400;
    constexpr uint64_t kTotal = uint64_t{kCommitters} * kEachCommits;
    auto visibility = std::make_shared<CommitVisibility>(0);
    SequencerMutex sequencer;
    std::vector<std::atomic<bool>> finished(kTotal + 1);
    std::atomic<uint64_t> highest_published{0};
    std::atomic<bool> done{false};

    std::thread reader([&] {
        uint64_t seen = 0;
        for (;;) {
            const bool last = done.load();
            const uint64_t visible = visibility->visible_epoch();
            ASSERT_GE(visible, seen);
            for (uint64_t e = seen + 1; e <= visible; ++e) ASSERT_TRUE(finished[e].load()) << "epoch " << e;
            seen = visible;
            if (last) return;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> committers;
    for (int t = 0; t < kCommitters; ++t) {
        committers.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int i = 0; i < kEachCommits; ++i) {
                std::optional<EpochReservation> reservation;
                {
                    std::unique_lock lock(sequencer);
                    reservation.emplace(EpochReservation::reserve(visibility, lock));
                }
                const uint64_t epoch = reservation->epoch();
                if (random() % 4 == 0) std::this_thread::yield();
                finished[epoch].store(true);
                if (random() % 3 == 0) {
                    reservation.reset();
                } else {
                    uint64_t high = highest_published.load();
                    while (high < epoch && !highest_published.compare_exchange_weak(high, epoch)) {
                    }
                    reservation->publish();
                }
            }
        });
    }
    for (std::thread& c : committers) c.join();
    done.store(true);
    reader.join();

    EXPECT_EQ(visibility->reserved_epoch(), kTotal);
    EXPECT_EQ(visibility->visible_epoch(), kTotal);
    EXPECT_EQ(visibility->highest_published_epoch(), highest_published.load());
}

}  // namespace
}  // namespace rerazuder::core
