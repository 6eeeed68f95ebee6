#pragma once

// Fresh room made resident before it is written: the system zeroes each
// fresh page in the thread that first touches it, which for the tens of
// megabytes a replay lands in one array was a fifth of the replay on one
// thread. Spread over the workers, 2 MiB each, that zeroing overlaps.

#include <cstddef>

namespace rerazuder::core {

// Makes the pages of [room, room + bytes) resident on the workers (a small
// room is left to its first write). The contents are unchanged: pages
// already resident keep what they hold.
void make_resident_on_workers(void* room, std::size_t bytes);

}  // namespace rerazuder::core
