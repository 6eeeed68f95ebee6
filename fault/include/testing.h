#pragma once

// Arming fault points from a test.

#include "fault/src/testing.h"
