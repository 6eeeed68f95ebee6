#pragma once

// How much stack a statement has and how much of it the parser's recursion
// may use. Sanitizer builds' frames are about four times larger, so there
// the thread and the budget are four times larger too and the same
// statements nest as deep in both builds.

#include <cstddef>

namespace rerazuder::query {

#ifdef RERAZUDER_SANITIZED
inline constexpr std::size_t kStackScale = 4;
#else
inline constexpr std::size_t kStackScale = 1;
#endif

inline constexpr std::size_t kSqlThreadStackBytes = std::size_t{2} * 1024 * 1024 * kStackScale;
// Leaves a quarter of a statement thread for what runs under the deepest
// parse. On a thread of any other size the parse also stops
// kParseStackReserveBytes above the thread's stack end.
inline constexpr std::size_t kMaxParseStackBytes = std::size_t{3} * 512 * 1024 * kStackScale;
inline constexpr std::size_t kParseStackReserveBytes = std::size_t{256} * 1024 * kStackScale;

}  // namespace rerazuder::query
