#pragma once

// One round of the crash loop: a forked child opens the database, runs the
// workload from where the model stands and reports every acknowledged step
// through a pipe, until it is killed (by the parent, after a number of
// acknowledgements, or by itself at the n-th reach of a fault point or of a
// publication step) or runs out of steps and closes the database. The parent
// then reopens the database and checks it against the model: every
// acknowledged step present, the step in flight present whole or not at all,
// and an integrity check without findings. Beside the workload a thread of
// the child compacts tables, reclaims retired storage, checkpoints the
// database and backs it up; none of these changes what a reader sees, so
// the model does not follow them.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <thread>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/backup/backup.h"
#include "core/src/durable_file/staged_file.h"
#include "core/src/maintenance/database_checkpoint.h"
#include "core/src/maintenance/integrity_check.h"
#include "core/src/maintenance/maintenance_entry_points.h"
#include "core/src/maintenance/storage_reclamation.h"
#include "core/src/open/database_assembly.h"
#include "core/src/open/open_front_ends.h"
#include "core/tests/crash_loop/crash_workload.h"
#include "core/tests/durable_file/killed_at_publish_step.h"
#include "fault/include/testing.h"

namespace rerazuder::core::crash_loop {

// How a round's child ends when it does not run out of steps.
struct KillPlan {
    // The parent kills the child once this many steps are acknowledged (0:
    // at once, possibly while it opens the database).
    std::optional<std::uint64_t> after_acks;
    // The child ends itself at the `nth` reach of this fault point ...
    std::optional<std::string> fault_point;
    // ... or of this step of a file publication.
    std::optional<PublishStep> publish_step;
    std::uint64_t nth = 1;

    static KillPlan after(std::uint64_t acks) {
        KillPlan plan;
        plan.after_acks = acks;
        return plan;
    }
    static KillPlan at_fault_point(std::string point, std::uint64_t nth) {
        KillPlan plan;
        plan.fault_point = std::move(point);
        plan.nth = nth;
        return plan;
    }
    static KillPlan at_publish_step(PublishStep step, std::uint64_t nth) {
        KillPlan plan;
        plan.publish_step = step;
        plan.nth = nth;
        return plan;
    }

    std::string describe() const {
        if (after_acks) return fmt::format("killed after {} acknowledgements", *after_acks);
        if (fault_point) return fmt::format("crashed at reach {} of fault point {}", nth, *fault_point);
        if (publish_step) return testing::publish_step_case(*publish_step, static_cast<int>(nth));
        return "not killed";
    }
};

struct Acknowledgement {
    std::uint64_t step = 0;
    std::uint64_t epoch = 0;
};

enum class RoundEnd {
    Killed,         // by the parent's SIGKILL
    CrashedAtPoint, // the child ended itself at the planned point
    Finished,       // ran out of steps and closed the database
    Failed,         // a step, the open or the close failed
};

struct Round {
    std::vector<Acknowledgement> acks;
    RoundEnd end = RoundEnd::Failed;
    std::string failure;  // what the child reported, for Failed
};

inline constexpr int kCrashedExit = 77;
inline constexpr int kFailedExit = 3;

namespace detail {

inline void report(int fd, const std::string& line) {
    std::string text = line + "\n";
    // One short write: the parent reads whole lines.
    (void)!::write(fd, text.data(), text.size());
}

// The observer's arming lives in globals: the observer is a plain function.
inline PublishStep g_publish_step;
inline std::uint64_t g_publish_countdown = 0;

inline void arm_in_child(const KillPlan& plan) {
    if (plan.fault_point) {
        auto reaches = std::make_shared<std::uint64_t>(0);
        const std::uint64_t nth = plan.nth;
        fault::testing::enable();
        fault::testing::arm(*plan.fault_point,
                            fault::CallbackAction{std::make_shared<const std::function<void(std::string_view)>>(
                                [reaches, nth](std::string_view) {
                                    if (++*reaches == nth) ::_exit(kCrashedExit);
                                })});
    }
    if (plan.publish_step) {
        g_publish_step = *plan.publish_step;
        g_publish_countdown = plan.nth;
        set_publish_step_observer([](PublishStep reached) {
            if (reached == g_publish_step && --g_publish_countdown == 0) ::_exit(kCrashedExit);
        });
    }
}

// The maintenance thread of a child, stopped and joined before the close. A
// failure ends the child as a failed round.
class MaintenanceBeside {
public:
    MaintenanceBeside(std::shared_ptr<Database> database, std::uint64_t seed, int fd)
        : database_(std::move(database)), fd_(fd), thread_([this, seed] { run(seed); }) {}
    ~MaintenanceBeside() { stop(); }
    MaintenanceBeside(const MaintenanceBeside&) = delete;
    MaintenanceBeside& operator=(const MaintenanceBeside&) = delete;

    // Joins the thread and lets the database go, so that it can be closed.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        database_.reset();
    }

private:
    void run(std::uint64_t seed) {
        std::mt19937_64 rng(seed ^ static_cast<std::uint64_t>(::getpid()));
        for (std::uint64_t pass = 0; !stopping_; ++pass) {
            if (auto done = one_pass(rng, pass); !done) {
                report(fd_, "fail maintenance: " + done.error().message());
                ::_exit(kFailedExit);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 4));
        }
    }

    Result<void> one_pass(std::mt19937_64& rng, std::uint64_t pass) const {
        const Database& database = *database_;
        const std::uint64_t kind = rng() % 8;
        if (kind < 4) {
            std::vector<std::string> names;
            for (const CatalogEntry& entry : database.core().catalog().snapshot().tables) {
                if (entry.is_live()) names.push_back(entry.name);
            }
            if (names.empty()) return {};
            auto compacted = compact_table(database, names[rng() % names.size()]);
            // A table created but not mounted yet is met again later.
            if (!compacted && compacted.error().kind() != ErrorKind::NotFound) return fail(std::move(compacted.error()));
            return {};
        }
        if (kind < 6) {
            auto reclaimed = reclaim_retired_storage(database);
            if (!reclaimed) return fail(std::move(reclaimed.error()));
            return {};
        }
        if (kind < 7) {
            auto checkpointed = checkpoint_database(database.core());
            if (!checkpointed) return fail(std::move(checkpointed.error()));
            return {};
        }
        // Named per child; what a killed child of the same process id left
        // there goes first.
        const std::string destination =
            database.core().root().path + fmt::format(".backup-{}-{}", ::getpid(), pass);
        std::error_code ignored;
        std::filesystem::remove_all(destination, ignored);
        auto backed_up = backup_database(database, destination, new_cancellation_scope(std::nullopt), [] { return true; });
        if (!backed_up) return fail(std::move(backed_up.error()));
        std::filesystem::remove_all(destination, ignored);
        return {};
    }

    std::shared_ptr<Database> database_;
    int fd_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

[[noreturn]] inline void run_child(const std::string& root, Model model, std::uint64_t seed, const KillPlan& plan,
                                   std::uint64_t max_steps, int fd) {
    auto database = open_database_at(root, {});
    if (!database) {
        report(fd, "fail open: " + database.error().message());
        ::_exit(kFailedExit);
    }
    arm_in_child(plan);
    MaintenanceBeside maintenance(*database, seed, fd);
    for (std::uint64_t i = 0; i < max_steps; ++i) {
        const Step step = draw_step(model, seed);
        auto epoch = perform(*database, model, step);
        if (!epoch) {
            report(fd, fmt::format("fail step {} ({}): {}", model.steps, describe(step), epoch.error().message()));
            ::_exit(kFailedExit);
        }
        report(fd, fmt::format("ack {} {}", model.steps, *epoch));
        apply_step(model, step, *epoch);
    }
    maintenance.stop();
    fault::testing::reset();
    set_publish_step_observer(nullptr);
    if (auto closed = close_database(*database); !closed) {
        report(fd, "fail close: " + closed.error().message());
        ::_exit(kFailedExit);
    }
    ::_exit(0);
}

}  // namespace detail

// Forks a child that runs `child_body` with the write end of a pipe (it
// never returns) and collects what the child acknowledged on it and how it
// ended, killing it once `plan` says so.
template <class ChildBody>
Round run_forked_round(const KillPlan& plan, ChildBody&& child_body) {
    Round round;
    int fds[2];
    if (::pipe(fds) != 0) {
        round.failure = "pipe failed";
        return round;
    }
    const pid_t child = core::fork_without_workers();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        round.failure = "fork failed";
        return round;
    }
    if (child == 0) {
        ::close(fds[0]);
        child_body(fds[1]);
    }
    ::close(fds[1]);
    bool killed = false;
    auto kill_when_due = [&] {
        if (!killed && plan.after_acks && round.acks.size() >= *plan.after_acks) {
            ::kill(child, SIGKILL);
            killed = true;
        }
    };
    kill_when_due();
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::istringstream line(pending.substr(0, end));
            std::string kind;
            line >> kind;
            if (kind == "ack") {
                Acknowledgement ack;
                line >> ack.step >> ack.epoch;
                round.acks.push_back(ack);
                kill_when_due();
            } else {
                round.failure = pending.substr(0, end);
            }
        }
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && killed) {
        round.end = RoundEnd::Killed;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kCrashedExit) {
        round.end = RoundEnd::CrashedAtPoint;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        round.end = RoundEnd::Finished;
    } else {
        round.end = RoundEnd::Failed;
        if (round.failure.empty()) round.failure = fmt::format("child ended with status {:#x}", status);
    }
    return round;
}

// Runs one child from `model` (which the child copies) and collects what it
// acknowledged and how it ended.
inline Round run_round(const std::string& root, const Model& model, std::uint64_t seed, const KillPlan& plan,
                       std::uint64_t max_steps) {
    return run_forked_round(plan, [&](int fd) { detail::run_child(root, model, seed, plan, max_steps, fd); });
}

// Checks the reopened database after `round` and moves `model` past what
// the round committed: its acknowledged steps, and the step in flight when
// the database shows it. Fails the test on any departure.
inline void check_after_round(const std::string& root, Model& model, std::uint64_t seed, const Round& round) {
    ASSERT_NE(round.end, RoundEnd::Failed) << round.failure;
    // Epochs never go back, across rounds too.
    std::uint64_t last_epoch = model.epoch;
    for (const Acknowledgement& ack : round.acks) {
        ASSERT_EQ(ack.step, model.steps) << "acknowledgements out of order";
        const Step step = draw_step(model, seed);
        ASSERT_GE(ack.epoch, last_epoch) << "epochs went back at step " << ack.step << ": " << describe(step);
        last_epoch = ack.epoch;
        apply_step(model, step, ack.epoch);
    }

    auto database = open_database_at(root, {});
    ASSERT_TRUE(database.has_value()) << "reopen: " << database.error().message();
    EXPECT_GE((*database)->core().data_version(), last_epoch) << "an acknowledged epoch is not visible";
    auto observed = observe(**database);
    ASSERT_TRUE(observed.has_value()) << observed.error().message();
    if (*observed != model.state) {
        // The step in flight, whole or in its durable part; a view it
        // refreshed carries its epoch, which must be past every
        // acknowledged one.
        const Step in_flight = draw_step(model, seed);
        Model with_in_flight = model;
        apply_step(with_in_flight, in_flight, 0);
        for (auto& [name, view] : with_in_flight.state.views) {
            const auto seen = observed->views.find(name);
            if (view.last_refresh_epoch == 0 && seen != observed->views.end() &&
                seen->second.last_refresh_epoch > last_epoch) {
                view.last_refresh_epoch = seen->second.last_refresh_epoch;
            }
        }
        std::optional<Model> in_part = apply_step_in_part(model, in_flight);
        if (round.end != RoundEnd::Finished && *observed == with_in_flight.state) {
            model = std::move(with_in_flight);
        } else if (round.end != RoundEnd::Finished && in_part && *observed == in_part->state) {
            model = std::move(*in_part);
        } else {
            FAIL() << "after step " << model.steps << " (in flight: " << describe(in_flight)
                          << ") the database holds\n"
                          << describe(*observed) << "expected\n"
                          << describe(model.state);
        }
    }
    // Row ids an unfinished commit took are not given back: a manifest
    // written beside it (by a compaction or a checkpoint) may record them.
    for (const auto& [name, rows] : model.state.tables) {
        std::uint64_t& next = model.table_next_row_id[name];
        auto handle = mounted_table(**database, name);
        ASSERT_TRUE(handle.has_value()) << handle.error().message();
        next = std::max(next, lock_table(*handle).table().memory().next_row_id);
        model.next_row_id = std::max(model.next_row_id, next);
    }
    auto findings = check_database((*database)->core());
    ASSERT_TRUE(findings.has_value()) << findings.error().message();
    for (const IntegrityFinding& finding : *findings) {
        ADD_FAILURE() << "integrity finding on " << finding.table_name << " (" << finding.severity
                      << "): " << finding.message;
    }
    auto closed = close_database(*database);
    ASSERT_TRUE(closed.has_value()) << closed.error().message();
}

// A fresh database at `root`, created and closed.
inline void create_database_for_loop(const std::string& root) {
    auto created = create_database_at(root, {});
    ASSERT_TRUE(created.has_value()) << created.error().message();
    auto closed = close_database(*created);
    ASSERT_TRUE(closed.has_value()) << closed.error().message();
}

}  // namespace rerazuder::core::crash_loop
