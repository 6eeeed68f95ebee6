#pragma once

// Memory the process hands back, claims ahead of use or asks to lie on huge
// pages.

#include "platform/src/freed_memory.h"
#include "platform/src/heap_room.h"
#include "platform/src/huge_pages.h"
