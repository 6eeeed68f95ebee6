#pragma once

// Registries on a clock the test moves, and small helpers to register.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <atomic>
#include "core/include/execution.h"
#include "query/src/session/query_registry.h"

namespace rerazuder::query::test {

// A monotonic clock that moves only when told to.
class FakeMonotonicClock final : public core::MonotonicClock {
public:
    core::Instant now() const override { return core::Instant(std::chrono::nanoseconds(nanos_.load())); }
    void advance(std::chrono::nanoseconds by) { nanos_ += by.count(); }
    core::Instant at(std::chrono::nanoseconds offset) const { return now() + offset; }

private:
    std::atomic<std::int64_t> nanos_{1'000'000'000};
};

inline QueryId id_of(std::uint8_t first, std::uint8_t last = 0) {
    QueryId id{};
    id[0] = first;
    id[15] = last;
    return id;
}

struct RegistryFixture {
    std::shared_ptr<FakeMonotonicClock> clock = std::make_shared<FakeMonotonicClock>();
    std::shared_ptr<QueryRegistry> registry;

    explicit RegistryFixture(RegistrySettings settings = {}) : registry(new_query_registry(settings, clock)) {}

    RegisteredQuery add(QueryRegistration registration = {}) {
        auto registered = registry->register_query_entry(std::move(registration));
        EXPECT_TRUE(registered.has_value()) << (registered ? "" : to_string(registered.error()));
        return *registered;
    }
    RegisteredQuery add_id(const QueryId& id) {
        QueryRegistration registration;
        registration.query_id = id;
        return add(std::move(registration));
    }
    RegisteredQuery add_timeout(std::chrono::nanoseconds timeout) {
        QueryRegistration registration;
        registration.timeout = timeout;
        return add(std::move(registration));
    }
};

}  // namespace rerazuder::query::test
