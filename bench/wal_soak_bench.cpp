// Soak of the write-ahead log: many small commits in one open (segments
// rotate, old ones are reclaimed as a checkpointing owner would), then a
// reopen that must succeed. Reports commits per second when every commit is
// synced on its own (the standalone commit log) and when commits are only
// appended and synced in groups, and the time to recover.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/src/durable_file/directories.h"
#include "core/src/epochs/standalone_commit_log.h"
#include "core/src/wal/transaction_append.h"

namespace {

using namespace rerazuder;
using Clock = std::chrono::steady_clock;

struct ScratchRoot {
    std::string path;
    ScratchRoot() {
        std::string templ = (std::filesystem::temp_directory_path() / "wal-soak-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~ScratchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

core::DurableDir open_root(const std::string& path, bool sync) {
    auto root = core::open_durable_root(path);
    if (!root) std::abort();
    root->sync = sync;
    return std::move(*root);
}

// A commit log with the commit services it commits through.
struct SoakLog {
    // The root the log reads; held apart so that moving the value keeps it
    // where the log refers to it.
    std::unique_ptr<core::DurableDir> root;
    std::unique_ptr<core::CommitServices> services;
    std::unique_ptr<core::StandaloneCommitLog> log;

    core::StandaloneCommitLog* operator->() const { return log.get(); }
    void reset() {
        log.reset();
        services.reset();
    }
};

SoakLog make_log(const std::string& path, core::Wal wal, uint64_t last_epoch) {
    SoakLog soak;
    soak.services = std::make_unique<core::CommitServices>(std::make_shared<core::WalLock>(std::move(wal)),
                                                           std::make_shared<types::Hlc>(0, types::Hlc::kDefaultMaxSkew),
                                                           1, last_epoch);
    soak.services->lifecycle()->state = core::LifecycleState::Open;
    soak.root = std::make_unique<core::DurableDir>(open_root(path, true));
    soak.log = std::make_unique<core::StandaloneCommitLog>(*soak.services, *soak.root, std::nullopt);
    return soak;
}

// One commit-log command as a transaction: command, timestamp, marker.
core::CommitLogResult<uint64_t> append_command(core::Wal& wal, uint64_t txn, uint64_t epoch,
                                               const std::vector<uint8_t>& encoded) {
    std::vector<core::Op> ops;
    ops.push_back(core::Op{core::Op::Ddl{core::DdlOp{core::DdlOp::CommitLogCommand{encoded}}}});
    return core::append_transaction_to_wal(wal, txn, epoch, types::HlcTimestamp{epoch, 0, 0}, std::move(ops), {});
}

// The reclaim a checkpointing owner runs: nothing here needs the old
// commands once they are applied.
void reclaim(core::Wal& wal) {
    if (*wal.closed_segments_exceed(2)) (void)wal.reclaim_segments(UINT64_MAX, 2);
}

bool reopen_and_report(benchmark::State& state, const std::string& path, uint64_t commits, double seconds) {
    const auto start = Clock::now();
    auto root = open_root(path, true);
    auto plan = core::Wal::plan_open(root, std::nullopt);
    if (!plan) {
        state.SkipWithError(plan.error().message().c_str());
        return false;
    }
    auto reopened = core::Wal::open(root, 0, std::nullopt, *plan);
    if (!reopened) {
        state.SkipWithError(reopened.error().message().c_str());
        return false;
    }
    state.counters["commits"] = static_cast<double>(commits);
    state.counters["commits_per_second"] = static_cast<double>(commits) / seconds;
    state.counters["recovery_seconds"] = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["recovered_records"] = static_cast<double>(plan->records.size());
    return true;
}

// Every commit synced on its own through the commit log.
void BM_WalSoakSyncEachCommit(benchmark::State& state) {
    const uint64_t commits = 2'000;
    for (auto _ : state) {
        ScratchRoot dir;
        auto wal = core::Wal::create(open_root(dir.path, true), 0, std::nullopt);
        if (!wal) state.SkipWithError(wal.error().message().c_str());
        auto log = make_log(dir.path, std::move(*wal), 0);
        const auto envelope = core::make_command_envelope({1}, 1, std::vector<uint8_t>(32, 7));
        const auto start = Clock::now();
        for (uint64_t i = 0; i < commits; ++i) {
            if (auto receipt = log->append(envelope, {}); !receipt) {
                state.SkipWithError(receipt.error().message().c_str());
                return;
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        log.reset();
        reopen_and_report(state, dir.path, commits, seconds);
    }
}

// Commits appended without a sync of their own, synced in groups of 1,024.
void BM_WalSoakGroupSync(benchmark::State& state) {
    const uint64_t commits = 2'000'000;
    for (auto _ : state) {
        ScratchRoot dir;
        auto created = core::Wal::create(open_root(dir.path, true), 0, std::nullopt);
        if (!created) {
            state.SkipWithError(created.error().message().c_str());
            return;
        }
        std::optional<core::Wal> wal(std::move(*created));
        const auto encoded = core::encode_command_envelope(core::make_command_envelope({1}, 1, std::vector<uint8_t>(32, 7)));
        const auto start = Clock::now();
        for (uint64_t epoch = 1; epoch <= commits; ++epoch) {
            if (auto ok = append_command(*wal, epoch, epoch, encoded); !ok) {
                state.SkipWithError(ok.error().message().c_str());
                return;
            }
            if (epoch % 1024 == 0 || epoch == commits) {
                if (auto ok = wal->sync(); !ok) {
                    state.SkipWithError(ok.error().message().c_str());
                    return;
                }
                if (epoch % (1024 * 64) == 0) reclaim(*wal);
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        wal.reset();
        reopen_and_report(state, dir.path, commits, seconds);
    }
}

BENCHMARK(BM_WalSoakSyncEachCommit)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WalSoakGroupSync)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
