#pragma once

// The one way to include tl::expected. The class template is first declared
// here with [[nodiscard]], so a result returned by any fallible function (and
// the error it may carry) cannot be dropped without the compiler saying so;
// the build makes that warning an error. Discarding on purpose is written
// `(void)call();`, where the reason is plain from the code around it.
namespace tl {
template <class T, class E>
class [[nodiscard]] expected;
}  // namespace tl

#include <tl/expected.hpp>
