#pragma once

// A pull stream that keeps a companion value alive exactly as long as its
// inner stream has items: both are released when the inner stream ends (or
// with the stream when it is dropped). Items pass unchanged and in order.

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace rerazuder::query {

// `Inner::next()` gives std::optional<Item>: an item, or the end.
template <class Item, class Inner, class Companion>
class KeepAliveStream {
public:
    KeepAliveStream(Inner inner, Companion companion)
        : state_(std::in_place, State{std::move(inner), std::move(companion)}) {}

    std::optional<Item> next() {
        if (!state_) throw std::logic_error("stream polled after its end");
        std::optional<Item> item = state_->inner.next();
        if (!item) state_.reset();
        return item;
    }

    bool ended() const { return !state_.has_value(); }

private:
    struct State {
        Inner inner;
        Companion companion;
    };
    std::optional<State> state_;
};

}  // namespace rerazuder::query
