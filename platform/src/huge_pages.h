#pragma once

// Room that is written in order soon after it is reserved, asked to be
// backed by huge pages where the system offers them: one fault per 4 KiB
// page costs such a fill more than its writes. Only the whole huge pages
// inside the room are advised, so no byte outside it is touched; the advice
// is a hint, and a system without it pages as before.

#include <cstddef>

namespace rerazuder::platform {

void advise_huge_pages(const void* room, std::size_t bytes);

// Has the system back the whole pages inside `room` (reserved, not yet
// written) before they are written: a fresh page's first write costs the
// system its zeroing in the writing thread, so room about to be filled by
// one thread can be made resident by several first, each a part of it.
// Changes no byte; a system without the advice backs the pages as written.
void populate_pages(void* room, std::size_t bytes);

}  // namespace rerazuder::platform
