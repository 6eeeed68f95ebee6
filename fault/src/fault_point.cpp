#include "fault/src/fault_point.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "fault/src/fault_registry.h"
#include "platform/include/expected.h"

namespace rerazuder::fault {
namespace {

using platform::Overloaded;

void signal_barrier(FaultRegistry& registry, const std::string& name) {
    const std::shared_ptr<FaultBarrier> barrier = registry.barrier(name);
    {
        std::lock_guard lock(barrier->mu);
        ++barrier->arrivals;
    }
    barrier->arrived.notify_all();
}

[[noreturn]] void crash(std::string_view point) {
    // A crash test wants the process gone mid-step, with nothing unwound or
    // flushed by the step itself.
    const std::string message = fmt::format("injected fault at `{}`\n", point);
    std::fputs(message.c_str(), stderr);
    std::abort();
}

}  // namespace

tl::expected<void, FaultError> reached_fault_point(std::string_view name) {
    FaultRegistry& registry = FaultRegistry::instance();
    FaultAction action;
    {
        std::lock_guard lock(registry.points_mu);
        const auto it = registry.points.find(std::string(name));
        if (it == registry.points.end()) {
            return {};
        }
        FaultSpec& spec = it->second;
        if (spec.hits != std::numeric_limits<std::uint64_t>::max()) {
            ++spec.hits;
        }
        if (spec.remaining.has_value()) {
            if (*spec.remaining == 0) {
                return {};
            }
            --*spec.remaining;
        }
        action = spec.action;
    }
    return std::visit(
        Overloaded{
            [&](const FailAction&) -> tl::expected<void, FaultError> {
                return tl::unexpected(FaultError{std::string(name)});
            },
            [&](const PanicAction&) -> tl::expected<void, FaultError> { crash(name); },
            [&](const SleepAction& a) -> tl::expected<void, FaultError> {
                std::this_thread::sleep_for(a.duration);
                return {};
            },
            [&](const CallbackAction& a) -> tl::expected<void, FaultError> {
                if (a.callback && *a.callback) {
                    (*a.callback)(name);
                }
                return {};
            },
            [&](const BarrierAction& a) -> tl::expected<void, FaultError> {
                signal_barrier(registry, a.barrier);
                return {};
            },
        },
        action);
}

}  // namespace rerazuder::fault
