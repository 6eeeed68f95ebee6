#pragma once

// The hybrid logical clock: timestamps and their text forms, durations,
// cluster ids and version envelope errors.

#include "types/src/hlc/cluster_ids.h"
#include "types/src/hlc/duration.h"
#include "types/src/hlc/hlc.h"
#include "types/src/hlc/hlc_timestamp.h"
#include "types/src/hlc/hlc_timestamp_forms.h"
#include "types/src/hlc/version_envelope_error.h"
