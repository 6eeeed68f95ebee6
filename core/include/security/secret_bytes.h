#pragma once

// A piece of core/include/security.h, for a caller that needs only this part of it.

#include "core/src/encryption/secret_bytes.h"
