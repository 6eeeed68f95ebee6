#include "platform/src/freed_memory.h"

#include <malloc.h>

namespace rerazuder::platform {

void hand_back_freed_memory() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

}  // namespace rerazuder::platform
