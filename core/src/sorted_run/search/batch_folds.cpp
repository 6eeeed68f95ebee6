#include "core/src/sorted_run/search/batch_folds.h"

#include <algorithm>
#include <limits>

#include "core/src/columnar/native_column.h"

namespace rerazuder::core {
namespace {

constexpr std::size_t kChunk = 1024;
constexpr std::size_t kSparsePollEvery = 256;

bool all_valid(std::span<const uint8_t> validity, std::size_t rows) {
    const std::size_t full = rows / 8;
    if (validity.size() < (rows + 7) / 8) return false;
    for (std::size_t i = 0; i < full; ++i) {
        if (validity[i] != 0xFF) return false;
    }
    for (std::size_t row = full * 8; row < rows; ++row) {
        if (!validity_bit(validity, row)) return false;
    }
    return true;
}

// Walks the valid values of one batch column: in chunks when all are valid,
// one by one otherwise. `take_chunk` gets a span of values, `take_one` one.
template <class T, class Chunk, class One>
Result<void> walk_values(const NativeArray<T>& data, std::span<const uint8_t> validity,
                         const CancellationScope* scope, Chunk&& take_chunk, One&& take_one) {
    if (all_valid(validity, data.size())) {
        for (std::size_t start = 0; start < data.size(); start += kChunk) {
            if (auto ok = check_cancellation(scope); !ok) return ok;
            const std::size_t end = std::min(data.size(), start + kChunk);
            take_chunk(std::span<const T>(data).subspan(start, end - start));
        }
        return {};
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i % kSparsePollEvery == 0) {
            if (auto ok = check_cancellation(scope); !ok) return ok;
        }
        if (validity_bit(validity, i)) take_one(data[i]);
    }
    return {};
}

template <class Storage, class Fold, class Take>
Result<Fold> fold_batches(NativeBatchSource& source, const CancellationScope* scope, Fold fold, Take&& take_batch) {
    for (;;) {
        if (auto ok = check_cancellation(scope); !ok) return fail(std::move(ok.error()));
        auto batch = source.next_batch();
        if (!batch) return fail(std::move(batch.error()));
        if (!*batch) return fold;
        if ((*batch)->empty()) continue;
        const auto* column = std::get_if<Storage>(&(*batch)->front().storage());
        if (column == nullptr) continue;
        if (auto ok = take_batch(fold, *column); !ok) return fail(std::move(ok.error()));
    }
}

}  // namespace

Result<Int64Fold> fold_int64_batches(NativeBatchSource& source, const CancellationScope* scope) {
    return fold_batches<NativeInt64>(source, scope, Int64Fold{}, [&](Int64Fold& fold, const NativeInt64& column) {
        auto one = [&](int64_t v) {
            ++fold.count;
            fold.sum += v;
            fold.min = std::min(fold.min, v);
            fold.max = std::max(fold.max, v);
        };
        return walk_values(
            column.data, column.validity, scope,
            [&](std::span<const int64_t> chunk) {
                for (int64_t v : chunk) one(v);
            },
            one);
    });
}

Result<Float64Fold> fold_float64_batches(NativeBatchSource& source, const CancellationScope* scope) {
    Float64Fold start;
    start.min = std::numeric_limits<double>::infinity();
    start.max = -std::numeric_limits<double>::infinity();
    return fold_batches<NativeFloat64>(source, scope, start, [&](Float64Fold& fold, const NativeFloat64& column) {
        // Comparisons with NaN are false, so NaN never moves the extremes.
        auto extremes = [&](double v) {
            if (v < fold.min) fold.min = v;
            if (v > fold.max) fold.max = v;
        };
        return walk_values(
            column.data, column.validity, scope,
            [&](std::span<const double> chunk) {
                double chunk_sum = -0.0;
                for (double v : chunk) {
                    chunk_sum += v;
                    extremes(v);
                }
                fold.sum += chunk_sum;
                fold.count += chunk.size();
            },
            [&](double v) {
                ++fold.count;
                fold.sum += v;
                extremes(v);
            });
    });
}

}  // namespace rerazuder::core
