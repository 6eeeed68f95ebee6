#include "core/src/maintenance/run_file_number.h"

#include "platform/src/decimal.h"

namespace rerazuder::core {

std::optional<RunId> run_file_number(std::string_view name) {
    constexpr std::string_view kPrefix = "r-";
    constexpr std::string_view kExtension = ".sr";
    if (!name.starts_with(kPrefix) || !name.ends_with(kExtension) || name.size() < kPrefix.size() + kExtension.size()) {
        return std::nullopt;
    }
    auto number = platform::parse_decimal_u128(
        name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExtension.size()));
    if (!number) return std::nullopt;
    return *number;
}

}  // namespace rerazuder::core
