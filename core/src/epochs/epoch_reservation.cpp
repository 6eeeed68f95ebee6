#include "core/src/epochs/epoch_reservation.h"

#include <utility>

#include "platform/include/expected.h"

namespace rerazuder::core {

namespace {

template <class Lock>
std::uint64_t reserve_under(const std::shared_ptr<CommitVisibility>& visibility, const Lock& sequencer) {
    if (!visibility) platform::invariant_failed("an epoch reserved without commit visibility");
    if (!sequencer.owns_lock()) platform::invariant_failed("an epoch reserved outside the commit sequencer");
    return visibility->reserve_epoch();
}

}  // namespace

EpochReservation EpochReservation::reserve(std::shared_ptr<CommitVisibility> visibility,
                                           const std::unique_lock<SequencerMutex>& sequencer) {
    const std::uint64_t epoch = reserve_under(visibility, sequencer);
    return EpochReservation(std::move(visibility), epoch);
}

EpochReservation EpochReservation::reserve(std::shared_ptr<CommitVisibility> visibility,
                                           const std::unique_lock<TableCommitMutex>& commit_lock) {
    const std::uint64_t epoch = reserve_under(visibility, commit_lock);
    return EpochReservation(std::move(visibility), epoch);
}

EpochReservation::EpochReservation(std::shared_ptr<CommitVisibility> visibility, uint64_t epoch)
    : visibility_(std::move(visibility)), epoch_(epoch), armed_(true) {}

EpochReservation::EpochReservation(EpochReservation&& other) noexcept
    : visibility_(std::move(other.visibility_)), epoch_(other.epoch_), armed_(std::exchange(other.armed_, false)) {}

EpochReservation& EpochReservation::operator=(EpochReservation&& other) noexcept {
    if (this != &other) {
        abandon_if_armed();
        visibility_ = std::move(other.visibility_);
        epoch_ = other.epoch_;
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

EpochReservation::~EpochReservation() { abandon_if_armed(); }

void EpochReservation::publish() {
    if (!armed_) platform::invariant_failed("a commit epoch published after its reservation ended");
    visibility_->mark_epoch_published(epoch_);
    armed_ = false;
}

void EpochReservation::abandon_if_armed() noexcept {
    if (!armed_) return;
    armed_ = false;
    visibility_->mark_epoch_abandoned(epoch_);
}

}  // namespace rerazuder::core
