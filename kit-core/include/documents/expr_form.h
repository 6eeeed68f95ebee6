#pragma once

// A piece of kit-core/include/documents.h, for a caller that needs only this part of it.

#include "kit-core/src/json/expr_form.h"
