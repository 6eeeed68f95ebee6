#pragma once

namespace rerazuder::platform {

// A visitor made of lambdas, one per variant alternative.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace rerazuder::platform
