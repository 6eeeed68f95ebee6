#pragma once

// The JSON writer's number text written in place, for writers of their own.

#include "platform/src/json/number_text.h"
