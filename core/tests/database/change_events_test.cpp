/*
 * Checks how change events reach their receivers, first on a bare broadcast and then through
 * Database::notify. A send reports whether a receiver was attached, and each receiver reads at its
 * own pace from the point where it subscribed, so one draining its events takes nothing from
 * another. A receiver that falls too far behind loses events and counts them in missed(). The
 * order of subscribe, send and drain is therefore what each test is about.
 */
#include "core/src/database/change_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/database/database_test_support.h"

namespace rerazuder::core {
namespace {

ChangeEvent event(std::string name) { return ChangeEvent{"notify", std::move(name), std::nullopt, 1}; }

// Reads until nothing is waiting, so the receiver is left empty and a second drain returns just
// what was sent in between.
std::vector<std::string> drain(ChangeEventReceiver& receiver) {
    std::vector<std::string> names;
    while (std::optional<ChangeEvent> next = receiver.try_receive()) names.push_back(next->name);
    return names;
}

TEST(ChangeEventsTest, EveryAttachedReceiverGetsWhatIsSentAfterItSubscribed) {
    ChangeEventBroadcast broadcast(8);
    EXPECT_FALSE(broadcast.send(event("unheard")));
    ChangeEventReceiver first = broadcast.subscribe();
    EXPECT_TRUE(broadcast.send(event("a")));
    ChangeEventReceiver second = broadcast.subscribe();
    EXPECT_TRUE(broadcast.send(event("b")));
    EXPECT_EQ(drain(first), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(drain(second), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(broadcast.send(event("c")));
    EXPECT_EQ(drain(first), (std::vector<std::string>{"c"}));
    EXPECT_EQ(drain(second), (std::vector<std::string>{"c"}));
    EXPECT_EQ(first.missed() + second.missed(), 0u);
}

// A receiver more than the capacity behind loses the oldest events; one
// that keeps up loses nothing.
TEST(ChangeEventsTest, AReceiverThatLagsPastTheCapacityLosesTheOldest) {
    ChangeEventBroadcast broadcast(3);
    ChangeEventReceiver slow = broadcast.subscribe();
    ChangeEventReceiver keeping_up = broadcast.subscribe();
    std::vector<std::string> seen;
    for (const char* name : {"1", "2", "3", "4", "5"}) {
        EXPECT_TRUE(broadcast.send(event(name)));
        for (const std::string& got : drain(keeping_up)) seen.push_back(got);
    }
    // With capacity 3 and five sends before its first read, this receiver has lost "1" and "2",
    // hence missed() is 2. The other one drains after each send, is never more than one event
    // behind, and sees all five.
    EXPECT_EQ(drain(slow), (std::vector<std::string>{"3", "4", "5"}));
    EXPECT_EQ(slow.missed(), 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(keeping_up.missed(), 0u);
}

TEST(ChangeEventsTest, ASendIsRefusedOnceEveryReceiverIsGone) {
    ChangeEventBroadcast broadcast(4);
    {
        ChangeEventReceiver receiver = broadcast.subscribe();
        // Moving hands the subscription over: the send below still finds a receiver, and once both
        // objects are gone the broadcast must count none.
        ChangeEventReceiver moved = std::move(receiver);
        EXPECT_TRUE(broadcast.send(event("a")));
    }
    EXPECT_FALSE(broadcast.send(event("b")));
    // A later receiver starts at the present: nothing earlier is kept for it.
    ChangeEventReceiver late = broadcast.subscribe();
    EXPECT_EQ(late.try_receive(), std::nullopt);
    EXPECT_EQ(late.missed(), 0u);
}

TEST(ChangeEventsTest, NotifyStampsTheChannelPayloadAndVisibleEpoch) {
    database_test::CoreOptions options;
    options.visible_epoch = 4;
    database_test::ScratchCore scratch(std::move(options));
    const Database database(scratch.shared(), std::nullopt);

    // No listener: the notification completes and is lost.
    database.notify("jobs", "lost");
    ChangeEventReceiver listener = scratch.core().change_events().subscribe();
    EXPECT_EQ(listener.try_receive(), std::nullopt);

    database.notify("jobs", "done");
    database.notify("alerts", std::nullopt);
    // An empty payload must arrive as an empty string, distinct from the absent payload sent just
    // before. No commit happens between the notifications, so all three carry the visible epoch 4
    // set in the options.
    database.notify("jobs", std::string());
    EXPECT_EQ(listener.try_receive(), (ChangeEvent{"notify", "jobs", "done", 4}));
    EXPECT_EQ(listener.try_receive(), (ChangeEvent{"notify", "alerts", std::nullopt, 4}));
    EXPECT_EQ(listener.try_receive(), (ChangeEvent{"notify", "jobs", std::string(), 4}));
    EXPECT_EQ(listener.try_receive(), std::nullopt);
}

}  // namespace
}  // namespace rerazuder::core
