#include "core/src/wal/running_digest.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/src/wal/wal_head.h"

namespace rerazuder::core {

namespace {

// Bytes to hash: held here, or read back from a file's range.
struct Piece {
    std::vector<uint8_t> bytes;
    int fd = -1;
    uint64_t offset = 0;
    uint64_t length = 0;
};

}  // namespace

struct RunningDigest::State {
    // The worker alone touches the hasher while `busy`; the owner only
    // while not. Only the owner sets it, under the mutex; the worker clears
    // it, under the mutex, after its last use of the hasher: the owner that
    // reads it clear may hash without the mutex.
    platform::Sha256Hasher hasher;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Piece> queue;
    std::atomic<bool> busy = false;
    std::optional<Error> failure;
    std::thread worker;

    ~State() { settle(); }

    void settle() {
        std::unique_lock lock(mutex);
        idle.wait(lock, [&] { return !busy; });
        lock.unlock();
        // The worker, once idle, takes the lock no more.
        if (worker.joinable()) worker.join();
    }

    // Hashes the queue in order until it is empty, then ends.
    void work() {
        std::vector<uint8_t> buffer;
        for (;;) {
            Piece piece;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) {
                    busy = false;
                    idle.notify_all();
                    return;
                }
                piece = std::move(queue.front());
                queue.pop_front();
                // After a lost piece nothing more can be hashed in order.
                if (failure) continue;
            }
            if (piece.fd < 0) {
                hasher.update(piece.bytes);
                continue;
            }
            auto hashed = hash_range(piece.fd, hasher, buffer, piece.offset, piece.offset + piece.length, [&] {
                return Error::corrupt_wal(piece.offset, "WAL segment is shorter than the bytes written to it");
            });
            if (!hashed) {
                std::lock_guard lock(mutex);
                failure = std::move(hashed.error());
            }
        }
    }
};

RunningDigest::RunningDigest() : state_(std::make_unique<State>()) {}

RunningDigest::~RunningDigest() = default;

RunningDigest::RunningDigest(RunningDigest&&) noexcept = default;

RunningDigest& RunningDigest::operator=(RunningDigest&&) noexcept = default;

void RunningDigest::update(std::span<const uint8_t> data) {
    length_ += data.size();
    State& state = *state_;
    // No piece is being read back (the case of every small commit).
    if (!state.busy.load(std::memory_order_acquire)) {
        state.hasher.update(data);
        return;
    }
    // Larger bytes wait for the piece being hashed rather than be copied.
    constexpr size_t kLeastWaited = size_t{64} << 10;
    if (data.size() >= kLeastWaited) state.settle();
    {
        std::lock_guard lock(state.mutex);
        if (state.busy) {
            // Copied: the caller's buffer is reused as soon as this returns.
            if (state.queue.empty() || state.queue.back().fd >= 0) state.queue.emplace_back();
            std::vector<uint8_t>& bytes = state.queue.back().bytes;
            bytes.insert(bytes.end(), data.begin(), data.end());
            return;
        }
    }
    state.hasher.update(data);
}

void RunningDigest::update_written(std::span<const uint8_t> data, int fd, uint64_t offset) {
    length_ += data.size();
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    state.queue.push_back(Piece{{}, fd, offset, data.size()});
    if (state.busy) return;
    // The worker that emptied the queue last has ended or is ending.
    if (state.worker.joinable()) state.worker.join();
    state.busy = true;
    try {
        state.worker = std::thread([&state] { state.work(); });
    } catch (const std::system_error&) {
        // No thread to be had: the bytes are still here to hash.
        state.queue.clear();
        state.busy = false;
        lock.unlock();
        state.hasher.update(data);
    }
}

Result<platform::Sha256Digest> RunningDigest::current() const {
    State& state = *state_;
    state.settle();
    if (state.failure) return fail(*state.failure);
    return state.hasher.current();
}

void RunningDigest::settle() const { state_->settle(); }

}  // namespace rerazuder::core
