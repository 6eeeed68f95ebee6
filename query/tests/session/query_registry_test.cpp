/*
 * Drives the query registry through a fixture with a settable clock: a query is registered, moved
 * through its states, finished, and then asked about by id. Three answers tell where a finished id
 * sits: lookup_query_status gives a full status while the id is retained, is_compact is true once
 * it was demoted, and cancel_query_by_id says AlreadyFinished for both and NotFound after it has
 * left. Limit tests shrink the tiers with small_tiers, and expiry is reached by advancing the
 * clock. The last tests turn to id parsing, deadlines and the observer slot.
 */
#include "query/src/session/query_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "query/tests/support/query_fixtures.h"

namespace rerazuder::query {
namespace {

using namespace std::chrono_literals;
using test::id_of;
using test::RegistryFixture;

// Tiers bounded by entry counts only, with a 60 s retention age.
RegistrySettings small_tiers(std::uint64_t retained, std::uint64_t compact) {
    // The byte limits of 1 MiB leave room for over 4,000 compact statuses at 232 bytes and short
    // strings, so the entry counts decide first. A live capacity of 16 is enough because the tests
    // using these settings finish a query before many others are added.
    return RegistrySettings{.live_capacity = 16,
                            .retained_max_entries = retained,
                            .retained_max_bytes = 1 << 20,
                            .compact_max_entries = compact,
                            .compact_max_bytes = 1 << 20,
                            .retention_age = std::chrono::seconds(60)};
}

// Takes the full successful path, where each transition names the state it expects to leave, so a
// query that is not Queued fails at the first step. A failed ASSERT returns from this helper only,
// and the calling test carries on with a query that was not finished.
void finish_completed(const RegisteredQuery& query) {
    ASSERT_TRUE(query.control->transition(QueryState::Queued, QueryState::Planning));
    ASSERT_TRUE(query.control->transition(QueryState::Planning, QueryState::Executing));
    ASSERT_TRUE(query.control->enter_serializing());
    ASSERT_TRUE(query.control->transition(QueryState::Serializing, QueryState::Completed));
    // The control is Completed already; this call is what retires the query. Its return value is
    // compared because the state a query ends in can differ from the one passed in, as with a
    // cancelled query finished as Failed.
    EXPECT_EQ(finish_query(query, QueryState::Completed, QueryFailure::none()), QueryState::Completed);
}

TEST(QueryRegistry, LiveCapacityIsEnforcedAndFreedByRetirement) {
    RegistryFixture f;
    std::vector<RegisteredQuery> live;
    // Fills the fixture's live capacity of 1024 exactly, so the next registration is number 1025
    // and is refused.
    for (int i = 0; i < 1024; ++i) live.push_back(f.add());
    auto full = f.registry->register_query_entry({});
    ASSERT_FALSE(full);
    EXPECT_EQ(to_string(full.error()), "SQL query registry is full");
    // A query may end straight from Queued, without passing through planning or execution. Its
    // place among the live ones is free at once, with no need for the clock to move.
    finish_query(live.front(), QueryState::Failed, QueryFailure::none());
    EXPECT_TRUE(f.registry->register_query_entry({}));
}

TEST(QueryRegistry, FinishedIdConflictsUntilItsRetentionAgePasses) {
    RegistryFixture f;
    // id_of puts its first argument in the first byte and its second in the last, as the error
    // text below shows: 0xab and 1 print as ab, zeros, then 01.
    const QueryId id = id_of(0xab, 1);
    finish_completed(f.add_id(id));
    f.clock->advance(10s);
    auto again = f.registry->register_query_entry(QueryRegistration{.query_id = id});
    ASSERT_FALSE(again);
    EXPECT_EQ(to_string(again.error()), "query id ab000000000000000000000000000001 is already active or retained");
    EXPECT_EQ(f.registry->cancel_query_by_id(id), CancelOutcome::AlreadyFinished);
    // 10 s and 50 s make the status exactly 60 s old, and the id is already free again: an age
    // equal to the limit counts as passed, not only one beyond it.
    f.clock->advance(50s);
    EXPECT_TRUE(f.registry->register_query_entry(QueryRegistration{.query_id = id}));
    EXPECT_EQ(f.registry->cancel_query_by_id(id_of(0x77)), CancelOutcome::NotFound);
}

TEST(QueryRegistry, DrawnIdsAreDistinctAndAChosenIdStillMeetsAFinishedDrawnOne) {
    RegistryFixture f;
    std::set<QueryId> seen;
    for (int i = 0; i < 20'000; ++i) {
        auto drawn = random_query_id();
        ASSERT_TRUE(drawn);
        // insert reports false in `second` for an id that is already there, so the loop stops at
        // the first repeat.
        ASSERT_TRUE(seen.insert(*drawn).second);
    }
    // Neither a counter nor a constant shows through: the bytes vary across ids.
    std::set<std::uint8_t> first_bytes;
    for (const QueryId& id : seen) first_bytes.insert(id[0]);
    // 20,000 ids spread over 256 values give about 78 ids for each first byte, so random ids reach
    // nearly all 256 values. The bound of 200 is far enough below that for chance not to fail the
    // test.
    EXPECT_GT(first_bytes.size(), 200u);

    const RegisteredQuery drawn = f.add();
    const QueryId id = drawn.control->query_id();
    finish_completed(drawn);
    // A chosen id has to be compared with ids the registry drew as well as with chosen ones.
    // Otherwise two queries would share an id, and a lookup or cancel by id could not tell them
    // apart.
    auto chosen = f.registry->register_query_entry(QueryRegistration{.query_id = id});
    ASSERT_FALSE(chosen);
    EXPECT_EQ(to_string(chosen.error()),
              "query id " + query_id_to_string(id) + " is already active or retained");
    EXPECT_EQ(f.registry->cancel_query_by_id(id), CancelOutcome::AlreadyFinished);
}

TEST(QueryRegistry, AFinishedDrawnIdExpiresThoughOnlyDrawnIdsRegisterAfterIt) {
    RegistryFixture f;
    const RegisteredQuery first = f.add();
    const QueryId id = first.control->query_id();
    finish_completed(first);
    f.clock->advance(61s);
    // This registration carries no id, so nothing has asked for the first id since it finished.
    // The expired status must be gone even though no conflict check ever touched it.
    const RegisteredQuery second = f.add();
    EXPECT_FALSE(f.registry->lookup_query_status(id));
    EXPECT_EQ(f.registry->cancel_query_by_id(id), CancelOutcome::NotFound);
    // Expiry does not pass through the compact tier: a retained status that grows too old leaves
    // altogether, whereas one pushed out by the entry limit is demoted.
    EXPECT_FALSE(f.registry->is_compact(id));
    EXPECT_TRUE(f.registry->lookup_query_status(second.control->query_id()));
}

TEST(QueryRegistry, OwnerAndSessionIdLengthsAreCheckedOwnerFirst) {
    RegistryFixture f;
    const std::string at_limit(256, 'o');
    const std::string over(257, 'o');
    EXPECT_TRUE(f.registry->register_query_entry(QueryRegistration{.owner = at_limit, .session_id = at_limit}));
    // Both fields are one byte over the limit here, so the message shows which is checked first.
    // The session id's own refusal is seen only when the owner is acceptable, hence the separate
    // registration below.
    auto owner = f.registry->register_query_entry(QueryRegistration{.owner = over, .session_id = over});
    ASSERT_FALSE(owner);
    EXPECT_EQ(to_string(owner.error()), "rerazuder error: invalid argument: owner exceeds 256 bytes");
    auto session = f.registry->register_query_entry(QueryRegistration{.session_id = over});
    ASSERT_FALSE(session);
    EXPECT_NE(to_string(session.error()).find("session id exceeds 256 bytes"), std::string::npos);
}

TEST(QueryRegistry, TheOldestRetainedStatusIsDemotedPastTheEntryLimit) {
    RegistryFixture f;
    std::vector<QueryId> ids;
    // 2049 is one more than the retained tier holds, so exactly one status, the oldest, is demoted
    // and ids[1] is still full.
    for (int i = 0; i < 2049; ++i) {
        // Splitting the counter over two bytes keeps all the ids distinct beyond 256: i = 300
        // gives 1 and 44.
        const QueryId id = id_of(static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
        ids.push_back(id);
        finish_query(f.add_id(id), QueryState::Failed, QueryFailure::none());
    }
    EXPECT_FALSE(f.registry->lookup_query_status(ids.front()));
    EXPECT_TRUE(f.registry->is_compact(ids.front()));
    EXPECT_EQ(f.registry->cancel_query_by_id(ids.front()), CancelOutcome::AlreadyFinished);
    // A demoted id has lost its full status but still blocks reuse, just as a retained one does.
    EXPECT_FALSE(f.registry->register_query_entry(QueryRegistration{.query_id = ids.front()}));
    auto second = f.registry->lookup_query_status(ids[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->state, QueryState::Failed);
}

// Past both tiers' entry limits the oldest statuses go first: full ones to
// the compact tier, compact ones out; past the retention age the compact
// tier empties, and its ids may be chosen again.
TEST(QueryRegistry, TheCompactTierKeepsTheNewestDemotedIdsUntilTheyExpire) {
    RegistryFixture f(small_tiers(2, 3));
    std::vector<QueryId> ids;
    for (std::uint8_t i = 0; i < 8; ++i) {
        ids.push_back(id_of(0xc0, i));
        finish_query(f.add_id(ids.back()), QueryState::Failed, QueryFailure::none());
        // Status i finishes i seconds after the start, and the last step ends at 8 s. That is well
        // under 60 s, so whatever has left by the first check was pushed out by the entry limits
        // and not by age.
        f.clock->advance(1s);
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // With limits 2 and 3, the eight ids split into 6 and 7 with full statuses, 3 to 5
        // compact, and 0 to 2 in neither tier.
        const bool retained = i >= 6;
        const bool compact = i >= 3 && i < 6;
        EXPECT_EQ(f.registry->lookup_query_status(ids[i]).has_value(), retained) << i;
        EXPECT_EQ(f.registry->is_compact(ids[i]), compact) << i;
        EXPECT_EQ(f.registry->cancel_query_by_id(ids[i]),
                  retained || compact ? CancelOutcome::AlreadyFinished : CancelOutcome::NotFound)
            << i;
    }
    f.clock->advance(60s);
    // The clock now stands at 68 s, while these three finished at 3, 4 and 5 s and were demoted by
    // 7 s at the latest, so each is past 60 s by either measure.
    for (std::size_t i = 3; i < 6; ++i) {
        EXPECT_TRUE(f.registry->register_query_entry(QueryRegistration{.query_id = ids[i]})) << i;
        EXPECT_FALSE(f.registry->is_compact(ids[i])) << i;
    }
}

// Drawn ids only, so nothing looks an id up between most retirements: the
// tiers are filled and emptied with their indexes behind, then asked at
// uneven points, each answer matching what the tiers hold then.
// Both a retained tier whose ring has room and one that fills its ring
// exactly (each retirement then reuses the oldest slot).
TEST(QueryRegistry, LookupsBetweenManyRetirementsSeeEachTierAsItIs) {
    // Holds the two entry limits and the numbers of finished queries after which every id so far
    // is asked about.
    struct Tiers {
        std::uint64_t retained;
        std::uint64_t compact;
        std::set<std::size_t> ask_after;
    };
    // The points sit around the places where something changes. With 16 and 4, the 17th retirement
    // is the first to demote, the 20th fills both tiers and the 21st is the first to push a status
    // out. In the first case nothing is asked between 14 and 30, so statuses 15 to 23 enter and
    // leave both tiers without a lookup.
    const Tiers cases[] = {{3, 4, {1, 2, 5, 6, 7, 13, 14, 30}}, {16, 4, {15, 16, 17, 20, 21, 33, 40}}};
    for (const Tiers& tiers : cases) {
        SCOPED_TRACE(tiers.retained);
        RegistryFixture f(small_tiers(tiers.retained, tiers.compact));
        std::vector<QueryId> ids;
        std::vector<QueryState> states;
        for (std::size_t n = 1; n <= 40; ++n) {
            auto query = f.add();
            ids.push_back(query.control->query_id());
            // Every third query completes and the others fail, so an answer taken from a
            // neighbouring entry can show up as a wrong state as well as a wrong id.
            if (n % 3 == 0) {
                finish_completed(query);
                states.push_back(QueryState::Completed);
            } else {
                finish_query(query, QueryState::Failed, QueryFailure::none());
                states.push_back(QueryState::Failed);
            }
            if (!tiers.ask_after.contains(n)) continue;
            for (std::size_t i = 0; i < n; ++i) {
                // After n = 21 with limits 16 and 4, i = 5 has age 15 and is the last retained
                // one, i = 4 to 1 have ages 16 to 19 and are compact, and i = 0 has age 20 and is
                // gone.
                const std::size_t age = n - 1 - i;  // 0: the newest
                const bool retained = age < tiers.retained;
                const bool compact = !retained && age < tiers.retained + tiers.compact;
                const auto status = f.registry->lookup_query_status(ids[i]);
                ASSERT_EQ(status.has_value(), retained) << n << " " << i;
                if (status) {
                    EXPECT_EQ(status->query_id, ids[i]);
                    EXPECT_EQ(status->state, states[i]);
                }
                EXPECT_EQ(f.registry->is_compact(ids[i]), compact) << n << " " << i;
                EXPECT_EQ(f.registry->cancel_query_by_id(ids[i]),
                          retained || compact ? CancelOutcome::AlreadyFinished : CancelOutcome::NotFound)
                    << n << " " << i;
            }
        }
        // Past the retention age both tiers empty at the next look.
        f.clock->advance(61s);
        // The clock stood still through all 40 retirements, so only the entry limits removed
        // statuses until now, and this single step expires whatever both tiers still hold.
        for (const QueryId& id : ids) EXPECT_EQ(f.registry->cancel_query_by_id(id), CancelOutcome::NotFound);
    }
}

// A compact status is charged 232 bytes and the lengths of its owner,
// session id and error code: one byte more in any of them and three no
// longer fit where three fitted.
TEST(QueryRegistry, TheCompactTierIsBoundedByEachStatusCharge) {
    // `kept` is how many of the newest demoted statuses fit into `max_bytes`.
    struct Case {
        std::optional<std::string> owner;
        std::optional<std::string> session_id;
        std::string code;
        std::uint64_t max_bytes;
        std::size_t kept;
    };
    // In the first row 10 + 10 + 2 bytes on top of 232 make 254, and three fill 762 bytes exactly.
    // One more byte in the owner makes 255, and three would need 765, so only two stay. An absent
    // owner and session id add nothing: 232 + 2 is 234, and with E12 it is 235, or 705 against
    // 702.
    const Case cases[] = {
        {"owner-0001", "sess-00001", "E1", 3 * 254, 3},
        {"owner-00001", "sess-00001", "E1", 3 * 254, 2},
        {"owner-0001", "sess-000001", "E1", 3 * 254, 2},
        {std::nullopt, std::nullopt, "E1", 3 * 234, 3},
        {std::nullopt, std::nullopt, "E12", 3 * 234, 2},
    };
    for (const Case& c : cases) {
        // A retained tier of one entry demotes the previous status at each finish, and 100 compact
        // entries are out of reach for six queries, so the byte limit alone decides.
        RegistrySettings settings = small_tiers(1, 100);
        settings.compact_max_bytes = c.max_bytes;
        RegistryFixture f(settings);
        std::vector<QueryId> ids;
        for (std::uint8_t i = 0; i < 6; ++i) {
            ids.push_back(id_of(0xd0, i));
            auto query = f.add(QueryRegistration{.owner = c.owner, .session_id = c.session_id, .query_id = ids.back()});
            finish_query(query, QueryState::Failed, QueryFailure::error_code(c.code, TerminalErrorCategory::Execution));
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Status 5 is the newest and still retained, so only 0 to 4 were demoted. With three
            // kept, i + 3 >= 5 selects 2, 3 and 4; with two kept it selects 3 and 4.
            const bool compact = i < 5 && i + c.kept >= 5;
            EXPECT_EQ(f.registry->is_compact(ids[i]), compact) << c.code << " " << c.max_bytes << " " << i;
            EXPECT_EQ(f.registry->cancel_query_by_id(ids[i]),
                      compact || i == 5 ? CancelOutcome::AlreadyFinished : CancelOutcome::NotFound)
                << i;
        }
    }
}

// A status retired into the slot an older one held shows only its own
// fields: owner, session id, terminal error and state all come from the
// query that ended, none from the slot's last occupant.
TEST(QueryRegistry, AStatusRetiredIntoAReusedSlotKeepsNothingOfTheOldOne) {
    RegistryFixture f(small_tiers(16, 4));
    // Sixteen statuses fill the retained tier, each with an owner, a session id and an error, so
    // that the next one to retire displaces a status with all of those set.
    for (std::uint8_t i = 0; i < 16; ++i) {
        auto query = f.add(QueryRegistration{.owner = "owner-" + std::to_string(i), .session_id = "session"});
        finish_query(query, QueryState::Failed, QueryFailure::error_code("E1", TerminalErrorCategory::Execution));
        // The last status is registered at 16 s, a time none of the earlier ones share, so a
        // registered_at left over from an old occupant would be noticed below. No status comes
        // near the 60 s age.
        f.clock->advance(1s);
    }
    auto plain = f.add();
    const QueryId id = plain.control->query_id();
    finish_completed(plain);
    const auto status = f.registry->lookup_query_status(id);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->query_id, id);
    EXPECT_EQ(status->state, QueryState::Completed);
    EXPECT_FALSE(status->owner);
    EXPECT_FALSE(status->session_id);
    EXPECT_FALSE(status->terminal_error);
    // Only this query went through Serializing; the sixteen before it failed straight from Queued.
    EXPECT_EQ(status->serialization, SerializationPhase::Succeeded);
    EXPECT_EQ(status->registered_at, plain.control->identity().registered_at);
}

TEST(QueryRegistry, AQueryAfterAnEndedOneStartsAsNewWhateverTheLastLeft) {
    RegistryFixture f(small_tiers(16, 4));
    // The first pass lets go of the ended query's handle before the next registration, the second
    // keeps a copy across it. The new query has to start blank both times, and in the second pass
    // the old control must also stay untouched for its holder.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "the ended query still held" : "the ended query let go");
        std::optional<QueryId> ended_id;
        std::optional<RegisteredQuery> kept;
        {
            // The calls from here on leave a mark in the fields that are checked on the next
            // query: a deadline, an operation and fingerprint, a state, statement counts, a
            // commit, a cancel and an error.
            auto ended = f.add_timeout(5s);
            ended_id = ended.control->query_id();
            ended.control->record_statement_text("delete from t");
            ASSERT_TRUE(ended.control->transition(QueryState::Queued, QueryState::Executing));
            ended.control->set_statement_index(3);
            ended.control->mark_statements_completed(2);
            ended.control->record_statement_commit(3, 7);
            // Moves time on, so a registered_at carried over from the ended query would differ
            // from the one expected for the next.
            f.clock->advance(1s);
            EXPECT_EQ(ended.control->request_cancel(core::CancellationReason::ClientRequest), CancelOutcome::Accepted);
            // The accepted cancel wins over the Failed passed here: the held copy reads Cancelled
            // further down.
            finish_query(ended, QueryState::Failed, QueryFailure::error_code("E1", TerminalErrorCategory::Execution));
            if (held) kept = ended;
        }
        const core::Instant registered = f.clock->now();
        auto next = f.add();
        ASSERT_NE(next.control->query_id(), *ended_id);
        const QueryStatus status = next.control->status();
        EXPECT_EQ(status.query_id, next.control->query_id());
        EXPECT_EQ(status.state, QueryState::Queued);
        EXPECT_EQ(status.cancellation_reason, core::CancellationReason::None);
        EXPECT_EQ(status.registered_at, registered);
        EXPECT_FALSE(status.deadline);
        EXPECT_FALSE(status.cancel_requested_at);
        EXPECT_FALSE(status.terminal_error);
        EXPECT_FALSE(status.progress.fields.committed);
        // UNKNOWN is what a query without recorded statement text reports, while the ended one's
        // text reads as DELETE.
        EXPECT_EQ(status.operation, "UNKNOWN");
        EXPECT_EQ(status.statement_fingerprint, (std::array<std::uint8_t, 32>{}));
        EXPECT_EQ(status.times.queued, 0ns);
        EXPECT_EQ(status.times.execution, 0ns);
        EXPECT_EQ(status.commit_mark, 0);
        EXPECT_EQ(status.cancel_requested_in_state, kStateMarkUnset);
        EXPECT_EQ(status.cancelled_in_state, kStateMarkUnset);
        EXPECT_EQ(status.completed_statements, 0u);
        EXPECT_EQ(status.statement_index, 0u);
        EXPECT_TRUE(next.control->checkpoint_clear());
        if (kept) {
            // A holder of the ended query still sees that query.
            EXPECT_EQ(kept->control->query_id(), *ended_id);
            EXPECT_EQ(kept->control->state(), QueryState::Cancelled);
            EXPECT_EQ(kept->control->scope().cancel_reason(), core::CancellationReason::ClientRequest);
            EXPECT_EQ(kept->control->status().operation, "DELETE");
        }
        // A cancel reaches the new query alone.
        EXPECT_EQ(f.registry->cancel_query_by_id(*ended_id), CancelOutcome::AlreadyFinished);
        EXPECT_EQ(next.control->state(), QueryState::Queued);
        finish_query(next, QueryState::Failed, QueryFailure::none());
    }
}

TEST(QueryRegistry, RetiringTwiceKeepsOneStatus) {
    RegistryFixture f;
    auto query = f.add();
    finish_query(query, QueryState::Failed, QueryFailure::none());
    // Finishing is repeatable: the second call must neither change the live count again nor
    // disturb the status already stored.
    finish_query(query, QueryState::Failed, QueryFailure::none());
    EXPECT_EQ(f.registry->live_count(), 0u);
    EXPECT_TRUE(f.registry->lookup_query_status(query.control->query_id()));
}

TEST(QueryId, TextFormsAndRefusals) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Upper case is accepted but printed in lower case, so both valid texts come back the same.
    // The sign and the leading space are there because the strtol family would accept them, while
    // an id must be hexadecimal digits throughout.
    const std::vector<Case> cases = {
        {"0123456789abcdef0123456789abcdef", true},
        {"0123456789ABCDEF0123456789ABCDEF", true},
        {"0123456789abcdef0123456789abcde", false},    // 31
        {"0123456789abcdef0123456789abcdef0", false},  // 33
        {"g123456789abcdef0123456789abcdef", false},
        {"-123456789abcdef0123456789abcdef", false},
        {" 123456789abcdef0123456789abcdef", false},
    };
    for (const Case& c : cases) {
        auto parsed = parse_query_id(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (parsed) {
            EXPECT_EQ(query_id_to_string(*parsed), "0123456789abcdef0123456789abcdef");
        } else {
            EXPECT_EQ(parsed.error().message(), "invalid argument: query id must be exactly 32 hexadecimal characters");
        }
    }
}

TEST(QueryRegistry, DeadlinesComeFromTimeoutAndTheEarlierParent) {
    RegistryFixture f;
    EXPECT_FALSE(f.add().control->identity().deadline);
    auto parent = core::new_cancellation_scope(f.clock->at(5s), f.clock);
    // The query's own timeout would end it at 30 s, but its parent ends at 5 s, and the earlier of
    // the two becomes the deadline.
    auto child = f.add(QueryRegistration{.timeout = 30s, .parent_scope = parent});
    EXPECT_EQ(child.control->identity().deadline, f.clock->at(5s));
    auto own = f.add_timeout(2s);
    EXPECT_EQ(own.control->identity().deadline, f.clock->at(2s));
    // A parent's cancellation reaches the query.
    parent.cancel(core::CancellationReason::SessionClosed);
    // The query learns of its parent's cancel at its next checkpoint, which fails with the reason
    // given to the parent.
    auto checked = child.control->query_checkpoint();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().as<QueryCancelled>()->reason, core::CancellationReason::SessionClosed);
}

// Keeps events in order of arrival, so a comparison checks both their number and their values.
class RecordingObserver final : public core::SqlExecutionObserver {
public:
    void notify(std::uint8_t event) override { events.push_back(event); }
    std::vector<std::uint8_t> events;
};

TEST(QueryRegistry, RegistrationNotifiesAnInstalledObserver) {
    RegistryFixture f;
    ObserverSlot slot;
    EXPECT_TRUE(register_query(*f.registry, slot, {}));  // empty slot: nothing happens
    auto observer = std::make_shared<RecordingObserver>();
    slot.install(observer);
    EXPECT_TRUE(register_query(*f.registry, slot, {}));
    // There is one event and not two: the registration made while the slot was empty is not
    // delivered to an observer installed later.
    EXPECT_EQ(observer->events, std::vector<std::uint8_t>{0});
}

}  // namespace
}  // namespace rerazuder::query
