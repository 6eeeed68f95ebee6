/*
 * Adapts the epoch pins to the interface that asks which epochs are held, sharing ownership of the
 * pins and reading them afresh on each call.
 */
#include "core/src/database/rebuild_held_epochs.h"

namespace rerazuder::core {

namespace {

class PinnedAndRetained final : public HeldEpochs {
public:
    explicit PinnedAndRetained(std::shared_ptr<const EpochPins> pins) : pins_(std::move(pins)) {}

    std::vector<std::uint64_t> held_epochs(std::uint64_t visible) const override {
        std::vector<std::uint64_t> epochs = pins_->pinned_epochs();
        // The retained epoch is appended unsorted and may repeat a pinned one: pin 9 with earliest
        // epoch 7 gives 9, 7.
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
