#pragma once

// Memory the process hands back or asks to lie on huge pages.

#include "platform/src/freed_memory.h"
#include "platform/src/huge_pages.h"
