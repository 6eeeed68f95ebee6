#pragma once

// Folds of the first column of streamed native batches into count, sum,
// minimum and maximum, without a Value per row.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/src/columnar/native_column.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

// The table engine's stream of projected columns straight from its runs.
class NativeBatchSource {
public:
    virtual ~NativeBatchSource() = default;
    // One column per projected column in projection order; none at the end.
    virtual Result<std::optional<std::vector<NativeColumn>>> next_batch() = 0;
    // The number of rows the whole stream yields.
    virtual uint64_t total_rows() const = 0;
};

struct Int64Fold {
    uint64_t count = 0;
    platform::int128 sum = 0;
    int64_t min = INT64_MAX;
    int64_t max = INT64_MIN;
};

struct Float64Fold {
    uint64_t count = 0;
    double sum = 0;
    double min = 0;
    double max = 0;
};

// Valid values of Int64 first columns; batches of another kind are ignored.
// Polls the scope per batch and per 1024 (all valid) or 256 (with nulls)
// values, so a long fold stops promptly.
Result<Int64Fold> fold_int64_batches(NativeBatchSource& source, const CancellationScope* scope);
// As above for Float64. NaN counts and enters the sum but never the extremes.
Result<Float64Fold> fold_float64_batches(NativeBatchSource& source, const CancellationScope* scope);

}  // namespace rerazuder::core
