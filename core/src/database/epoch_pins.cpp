#include "core/src/database/epoch_pins.h"

#include <algorithm>

namespace rerazuder::core {

std::uint64_t earliest_retained_epoch(std::uint64_t visible, std::uint64_t retention, std::uint64_t floor) {
    if (retention == 0) return visible;
    const std::uint64_t window_start = visible > retention ? visible - retention : 0;
    return std::max(floor, window_start);
}

std::vector<EpochPins::Pinned>::iterator EpochPins::find_pinned(std::uint64_t epoch) {
    return std::lower_bound(pins_.begin(), pins_.end(), epoch,
                            [](const Pinned& pinned, std::uint64_t e) { return pinned.epoch < e; });
}

std::vector<EpochPins::Pinned>::const_iterator EpochPins::find_pinned(std::uint64_t epoch) const {
    return std::lower_bound(pins_.begin(), pins_.end(), epoch,
                            [](const Pinned& pinned, std::uint64_t e) { return pinned.epoch < e; });
}

void EpochPins::add_pin(std::uint64_t epoch) {
    if (!pins_.empty() && pins_.back().epoch <= epoch) {
        if (pins_.back().epoch == epoch) ++pins_.back().count;
        else pins_.push_back({epoch, 1});
        return;
    }
    auto it = find_pinned(epoch);
    if (it != pins_.end() && it->epoch == epoch) ++it->count;
    else pins_.insert(it, {epoch, 1});
}

void EpochPins::pin(std::uint64_t epoch) {
    std::lock_guard lock(mu_);
    add_pin(epoch);
}

void EpochPins::unpin(std::uint64_t epoch) {
    std::lock_guard lock(mu_);
    auto it = find_pinned(epoch);
    if (it == pins_.end() || it->epoch != epoch) return;
    if (--it->count == 0) pins_.erase(it);
}

std::uint64_t EpochPins::pin_visible(const CommitVisibility& visibility) {
    std::lock_guard lock(mu_);
    const std::uint64_t epoch = visibility.visible_epoch();
    add_pin(epoch);
    return epoch;
}

std::optional<std::uint64_t> EpochPins::oldest_pinned() const {
    std::lock_guard lock(mu_);
    if (pins_.empty()) return std::nullopt;
    return pins_.front().epoch;
}

std::uint64_t EpochPins::pins_of(std::uint64_t epoch) const {
    std::lock_guard lock(mu_);
    auto it = find_pinned(epoch);
    return it == pins_.end() || it->epoch != epoch ? 0 : it->count;
}

std::vector<std::uint64_t> EpochPins::pinned_epochs() const {
    std::lock_guard lock(mu_);
    std::vector<std::uint64_t> out;
    out.reserve(pins_.size());
    for (const Pinned& pinned : pins_) out.push_back(pinned.epoch);
    return out;
}

std::uint64_t EpochPins::retention() const {
    std::lock_guard lock(mu_);
    return retention_;
}

std::uint64_t EpochPins::floor() const {
    std::lock_guard lock(mu_);
    return floor_;
}

std::uint64_t EpochPins::earliest_retained(std::uint64_t visible) const {
    std::lock_guard lock(mu_);
    return earliest_retained_epoch(visible, retention_, floor_);
}

void EpochPins::set_window(std::uint64_t retention, std::uint64_t floor) {
    std::lock_guard lock(mu_);
    retention_ = retention;
    floor_ = floor;
}

std::uint64_t EpochPins::history_horizon(const CommitVisibility& visibility) const {
    std::lock_guard lock(mu_);
    const std::uint64_t retained = earliest_retained_epoch(visibility.visible_epoch(), retention_, floor_);
    return pins_.empty() ? retained : std::min(retained, pins_.front().epoch);
}

namespace {

class PinnedAndRetained final : public HeldEpochs {
public:
    explicit PinnedAndRetained(std::shared_ptr<const EpochPins> pins) : pins_(std::move(pins)) {}

    std::vector<std::uint64_t> held_epochs(std::uint64_t visible) const override {
        std::vector<std::uint64_t> epochs = pins_->pinned_epochs();
        if (pins_->retention() != 0) epochs.push_back(pins_->earliest_retained(visible));
        return epochs;
    }

private:
    std::shared_ptr<const EpochPins> pins_;
};

}  // namespace

std::shared_ptr<const HeldEpochs> held_epochs_of(std::shared_ptr<const EpochPins> pins) {
    return std::make_shared<const PinnedAndRetained>(std::move(pins));
}

}  // namespace rerazuder::core
