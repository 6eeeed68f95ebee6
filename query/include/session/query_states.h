#pragma once

// A piece of query/include/session.h, for a caller that needs only this part of it.

#include "query/src/session/query_states.h"
