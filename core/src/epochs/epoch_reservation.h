#pragma once

// One reserved commit epoch, held by the operation that reserved it. It
// starts armed: unless the epoch is published, dropping the reservation (on
// any failure path) abandons the epoch, so the visible epoch can move past
// it and later commits never wait on a commit that failed.

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/src/wal/commit_services.h"

namespace rerazuder::core {

class EpochReservation {
public:
    // Reserves the next epoch of `visibility`. `sequencer` must hold the lock
    // that orders the log's appends (the database's commit sequencer, or a
    // table's commit lock for a table with its own log), so that epochs are
    // reserved in the order the log receives their records.
    static EpochReservation reserve(std::shared_ptr<CommitVisibility> visibility,
                                    const std::unique_lock<SequencerMutex>& sequencer);
    static EpochReservation reserve(std::shared_ptr<CommitVisibility> visibility,
                                    const std::unique_lock<TableCommitMutex>& commit_lock);

    EpochReservation(EpochReservation&& other) noexcept;
    EpochReservation& operator=(EpochReservation&& other) noexcept;
    EpochReservation(const EpochReservation&) = delete;
    EpochReservation& operator=(const EpochReservation&) = delete;
    ~EpochReservation();

    uint64_t epoch() const { return epoch_; }
    bool armed() const { return armed_; }
    CommitVisibility& visibility() const { return *visibility_; }

    // Marks the epoch published and disarms the reservation.
    void publish();

private:
    EpochReservation(std::shared_ptr<CommitVisibility> visibility, uint64_t epoch);
    void abandon_if_armed() noexcept;

    std::shared_ptr<CommitVisibility> visibility_;
    uint64_t epoch_ = 0;
    bool armed_ = false;
};

}  // namespace rerazuder::core
