#include "query/src/functions/blobs.h"

#include <atomic>
#include <chrono>
#include <limits>

#include "query/src/functions/argument_readers.h"

namespace rerazuder::query::functions {

namespace {

constexpr std::uint64_t kCounterStep = 0x9E3779B97F4A7C15ULL;

// Shared by every session and thread; never reset.
std::atomic<std::uint64_t> draw_counter{kCounterStep};

std::uint64_t clock_nanos() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// The byte count a length argument asks for: below 2, or unreadable, is 1.
std::uint64_t requested_length(const CallContext& call, std::span<const SqlArg> args) {
    const auto n = arg_as_i64(RowArguments{args, call.types}, 0);
    return n && *n >= 2 ? static_cast<std::uint64_t>(*n) : 1;
}

}  // namespace

std::int64_t random_draw() {
    std::uint64_t x = clock_nanos() ^ draw_counter.fetch_add(kCounterStep);
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const auto v = static_cast<std::int64_t>(x * 0x2545F4914F6CDD1DULL);
    return v == std::numeric_limits<std::int64_t>::min() ? 0 : v;
}

std::string random_bytes(std::size_t length) {
    std::string out;
    out.reserve(length + 8);
    while (out.size() < length) {
        auto draw = static_cast<std::uint64_t>(random_draw());
        for (int i = 0; i < 8; ++i, draw >>= 8) out.push_back(static_cast<char>(draw & 0xFF));
    }
    out.resize(length);
    return out;
}

QueryResult<SqlValue> random_body(const CallContext&, std::span<const SqlArg>) {
    return SqlValue::int64(random_draw());
}

QueryResult<SqlValue> randomblob_body(const CallContext& call, std::span<const SqlArg> args) {
    const std::uint64_t length = requested_length(call, args);
    if (auto ok = within_value_limit(call, length); !ok) return fail(std::move(ok.error()));
    return SqlValue::blob(random_bytes(static_cast<std::size_t>(length)));
}

QueryResult<SqlValue> zeroblob_body(const CallContext& call, std::span<const SqlArg> args) {
    const std::uint64_t length = requested_length(call, args);
    if (auto ok = within_value_limit(call, length); !ok) return fail(std::move(ok.error()));
    return SqlValue::blob(std::string(static_cast<std::size_t>(length), '\0'));
}

}  // namespace rerazuder::query::functions
