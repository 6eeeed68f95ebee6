#pragma once

#include <cstdint>
#include <string_view>

namespace rerazuder::core {

// Why a scope was cancelled; None while it is not.
enum class CancellationReason : std::uint8_t {
    None = 0,
    ClientRequest = 1,
    Deadline = 2,
    ClientDisconnected = 3,
    SessionClosed = 4,
    ServerShutdown = 5,
};

// Whether `reason` records a cancellation: one of the five known reasons. Any
// other byte (None, or a value no reason has) means not cancelled.
constexpr bool is_cancellation(CancellationReason reason) {
    return reason >= CancellationReason::ClientRequest && reason <= CancellationReason::ServerShutdown;
}

// The variant name, as query status reports show it.
constexpr std::string_view name(CancellationReason reason) {
    switch (reason) {
        case CancellationReason::None: return "None";
        case CancellationReason::ClientRequest: return "ClientRequest";
        case CancellationReason::Deadline: return "Deadline";
        case CancellationReason::ClientDisconnected: return "ClientDisconnected";
        case CancellationReason::SessionClosed: return "SessionClosed";
        case CancellationReason::ServerShutdown: return "ServerShutdown";
    }
    return "";
}

}  // namespace rerazuder::core
