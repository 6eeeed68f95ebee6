#pragma once

// The schema tests' tables are the kit-core test support's.

#include "kit-core/tests/support/kit_schema_fixtures.h"
