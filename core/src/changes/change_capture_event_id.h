#pragma once

// A change event's id, "<epoch>:<index>": the commit epoch of its
// transaction and its place among that transaction's events. Ids order
// events by (epoch, index).

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/error.h"

namespace rerazuder::core {

struct CdcEventId {
    std::uint64_t epoch = 0;
    std::uint32_t index = 0;

    auto operator<=>(const CdcEventId&) const = default;
    std::string text() const;
};

// Split at the first ":": an unsigned 64-bit epoch and an unsigned 32-bit
// index, each decimal with an optional leading "+". InvalidArgument "invalid
// CDC event id {}; expected <epoch>:<index>" without a colon, else "invalid
// CDC epoch: {}" or "invalid CDC index: {}" with the number's refusal.
Result<CdcEventId> parse_cdc_event_id(std::string_view text);

}  // namespace rerazuder::core
