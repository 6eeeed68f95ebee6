// The crash loop of the database's command log: a forked child appends
// numbered commands through the standalone commit log and reports each one
// acknowledged, until it ends itself at a fault point of the log's append,
// sync or publication, is killed by the parent, or runs out of commands and
// closes the database. After every round the reopened database's log must
// read back every acknowledged command, in order, the one in flight whole or
// not at all, and nothing else.
//
// RERAZUDER_CRASH_LOOP_KILLS sets the number of random kills (the
// `crash-loop` make target runs 1,000), RERAZUDER_CRASH_LOOP_SEED the seed.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/src/epochs/standalone_commit_log.h"
#include "core/src/wal/command_envelope.h"
#include "core/tests/crash_loop/crash_rounds.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core::crash_loop {
namespace {

std::uint64_t setting(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == '\0' ? value : fallback;
}

constexpr std::uint32_t kCommandKind = 5;

// Command `n`: its number in the id and, spelled out, in the payload, so a
// command read back is known by both.
CommandEnvelope numbered_command(std::uint64_t n) {
    std::array<std::uint8_t, 16> id{};
    for (int i = 0; i < 8; ++i) id[i] = static_cast<std::uint8_t>(n >> (8 * i));
    const std::string text = fmt::format("command {}", n);
    return make_command_envelope(id, kCommandKind, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The fault points one command passes: the log's append, its sync, and the
// epoch's publication once the command is durable.
const std::vector<std::string>& command_fault_points() {
    static const std::vector<std::string> points = {
        "wal.append.before", "wal.append.after", "commit.sync.before", "wal.fsync.before",
        "wal.fsync.after",   "commit.publish.before", "commit.publish.after",
    };
    return points;
}

[[noreturn]] void run_command_child(const std::string& root, std::uint64_t first, const KillPlan& plan,
                                    std::uint64_t count, int fd) {
    auto database = open_database_at(root, {});
    if (!database) {
        detail::report(fd, "fail open: " + database.error().message());
        ::_exit(kFailedExit);
    }
    detail::arm_in_child(plan);
    StandaloneCommitLog& log = (*database)->core().commit_log();
    for (std::uint64_t n = first; n < first + count; ++n) {
        auto receipt = log.append(numbered_command(n), CommitOptions{});
        if (!receipt) {
            detail::report(fd, fmt::format("fail command {}: {}", n, receipt.error().message()));
            ::_exit(kFailedExit);
        }
        detail::report(fd, fmt::format("ack {} {}", n, receipt->epoch));
    }
    fault::testing::reset();
    if (auto closed = close_database(*database); !closed) {
        detail::report(fd, "fail close: " + closed.error().message());
        ::_exit(kFailedExit);
    }
    ::_exit(0);
}

// Runs one child appending commands `first`.. and collects what it
// acknowledged and how it ended.
Round run_command_round(const std::string& root, std::uint64_t first, const KillPlan& plan, std::uint64_t count) {
    return run_forked_round(plan, [&](int fd) { run_command_child(root, first, plan, count, fd); });
}

// One database kept across the rounds, and the commands its log holds.
class CommandLogCrashLoop : public ::testing::Test {
protected:
    void SetUp() override { create_database_for_loop(root_); }

    // Runs a round and checks the reopened log past the epoch the round
    // started from: every acknowledged command, then at most the one in
    // flight, and nothing else. (A clean close trims the log of what CATALOG
    // covers, commands of earlier rounds among it, so only the round's own
    // commands are looked for.)
    Round round(const KillPlan& plan, std::uint64_t count) {
        SCOPED_TRACE(plan.describe());
        const std::uint64_t first = next_;
        Round round = run_command_round(root_, first, plan, count);
        EXPECT_NE(round.end, RoundEnd::Failed) << round.failure;
        std::uint64_t last_epoch = epoch_;
        for (std::size_t i = 0; i < round.acks.size(); ++i) {
            EXPECT_EQ(round.acks[i].step, first + i) << "acknowledgements out of order";
            EXPECT_GT(round.acks[i].epoch, last_epoch) << "epochs did not rise at command " << first + i;
            last_epoch = round.acks[i].epoch;
        }

        auto database = open_database_at(root_, {});
        if (!database) {
            ADD_FAILURE() << "reopen: " << database.error().message();
            return round;
        }
        auto read = (*database)->core().commit_log().read_committed(epoch_, 1'000'000);
        if (!read) {
            ADD_FAILURE() << read.error().message();
            return round;
        }
        const std::size_t acknowledged = round.acks.size();
        const bool in_flight_allowed = round.end != RoundEnd::Finished;
        EXPECT_GE(read->size(), acknowledged) << "an acknowledged command is lost";
        EXPECT_LE(read->size(), acknowledged + (in_flight_allowed ? 1 : 0)) << "a command nobody appended";
        for (std::size_t i = 0; i < read->size(); ++i) {
            const CommittedCommand& command = (*read)[i];
            EXPECT_EQ(command.envelope, numbered_command(first + i)) << "command " << first + i;
            if (i < acknowledged) EXPECT_EQ(command.epoch, round.acks[i].epoch) << "command " << first + i;
            last_epoch = std::max(last_epoch, command.epoch);
        }
        next_ += read->size();
        EXPECT_GE((*database)->core().data_version(), last_epoch) << "an acknowledged epoch is not visible";
        epoch_ = std::max(last_epoch, (*database)->core().data_version());
        auto closed = close_database(*database);
        EXPECT_TRUE(closed.has_value()) << closed.error().message();
        return round;
    }

    testing::ScratchDir dir_;
    const std::string root_ = dir_.at("db");
    // The number of the next command, and the epoch the database stood at
    // after the last round.
    std::uint64_t next_ = 0;
    std::uint64_t epoch_ = 0;
};

TEST_F(CommandLogCrashLoop, ACrashAtEveryFaultPointOfACommandLosesNothing) {
    std::mt19937_64 rng(setting("RERAZUDER_CRASH_LOOP_SEED", 20261218));
    for (const std::string& point : command_fault_points()) {
        const Round ended = round(KillPlan::at_fault_point(point, 1 + rng() % 3), 8);
        EXPECT_EQ(ended.end, RoundEnd::CrashedAtPoint) << point << " was not reached";
        if (HasFailure()) return;
    }
    // A round left to finish closes the database, and the log keeps it all.
    const Round finished = round(KillPlan{}, 4);
    EXPECT_EQ(finished.end, RoundEnd::Finished);
    EXPECT_GE(next_, 4u + command_fault_points().size());
}

TEST_F(CommandLogCrashLoop, SeededKillsKeepEveryAcknowledgedCommandAndNoHalfOfAnother) {
    const std::uint64_t kills = setting("RERAZUDER_CRASH_LOOP_KILLS", 12);
    std::mt19937_64 rng(setting("RERAZUDER_CRASH_LOOP_SEED", 20261218));
    std::uint64_t survived = 0;
    std::uint64_t rounds = 0;
    while (survived < kills) {
        // Half of the rounds killed by the parent, a third at a fault point,
        // the rest left to close.
        KillPlan plan;
        const std::uint64_t kind = rng() % 6;
        if (kind < 3) {
            plan = KillPlan::after(rng() % 8);
        } else if (kind < 5) {
            plan = KillPlan::at_fault_point(command_fault_points()[rng() % command_fault_points().size()],
                                            1 + rng() % 4);
        }
        SCOPED_TRACE(fmt::format("round {}", rounds));
        const Round ended = round(plan, 8);
        if (HasFailure()) break;
        if (ended.end != RoundEnd::Finished) ++survived;
        ++rounds;
    }
    std::printf("command log crash loop: survived %llu kills in %llu rounds over %llu commands\n",
                static_cast<unsigned long long>(survived), static_cast<unsigned long long>(rounds),
                static_cast<unsigned long long>(next_));
}

}  // namespace
}  // namespace rerazuder::core::crash_loop
