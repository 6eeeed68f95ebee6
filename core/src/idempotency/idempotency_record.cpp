#include "core/src/idempotency/idempotency_record.h"

#include <chrono>
#include <limits>

namespace rerazuder::core {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
    return out;
}

}  // namespace

uint64_t idempotency_now_micros() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

uint64_t duration_micros(types::Duration d) {
    uint64_t secs_micros = 0;
    if (__builtin_mul_overflow(d.secs, uint64_t{1'000'000}, &secs_micros)) {
        return std::numeric_limits<uint64_t>::max();
    }
    return saturating_add(secs_micros, d.nanos / 1'000);
}

std::optional<uint64_t> idempotency_expiry(uint64_t now_micros, const std::optional<types::Duration>& ttl) {
    if (!ttl) return std::nullopt;
    return saturating_add(now_micros, duration_micros(*ttl));
}

}  // namespace rerazuder::core
