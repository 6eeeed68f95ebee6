#include "core/src/changes/change_capture_event_id.h"

#include <limits>

#include <fmt/format.h>

#include "platform/src/decimal.h"

namespace rerazuder::core {

std::string CdcEventId::text() const { return fmt::format("{}:{}", epoch, index); }

Result<CdcEventId> parse_cdc_event_id(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return fail(Error::invalid_argument(fmt::format("invalid CDC event id {}; expected <epoch>:<index>", text)));
    }
    auto epoch = platform::parse_decimal_u64(text.substr(0, colon));
    if (!epoch) return fail(Error::invalid_argument(fmt::format("invalid CDC epoch: {}", epoch.error())));
    auto index = platform::parse_decimal_u64(text.substr(colon + 1));
    if (index && *index > std::numeric_limits<std::uint32_t>::max()) {
        index = tl::make_unexpected(std::string_view("number too large to fit in target type"));
    }
    if (!index) return fail(Error::invalid_argument(fmt::format("invalid CDC index: {}", index.error())));
    return CdcEventId{*epoch, static_cast<std::uint32_t>(*index)};
}

}  // namespace rerazuder::core
