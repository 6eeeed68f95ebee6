#pragma once

// Forwards to the header's new home until the layers above include it there.
#include "core/src/access/column_grants.h"
