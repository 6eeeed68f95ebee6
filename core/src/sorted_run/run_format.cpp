#include "core/src/sorted_run/run_format.h"

#include <algorithm>

#include "platform/include/codec.h"

namespace rerazuder::core {

uint16_t storage_type_code(const TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Bool: return 1;
        case TypeKind::Int64: return 8;
        case TypeKind::Float64: return 9;
        case TypeKind::Bytes: return 12;
        case TypeKind::Embedding: return 13;
        default: return 0;
    }
}

std::string u128_decimal(RunId value) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

namespace {

constexpr std::string_view kRunFilePrefix = "r-";
constexpr std::string_view kRunFileSuffix = ".sr";

}  // namespace

std::string run_file_name(RunId run_id) {
    return std::string(kRunFilePrefix) + u128_decimal(run_id) + std::string(kRunFileSuffix);
}

std::optional<RunId> parse_run_file_name(std::string_view name) {
    if (name.size() < kRunFilePrefix.size() + kRunFileSuffix.size() || !name.starts_with(kRunFilePrefix) ||
        !name.ends_with(kRunFileSuffix)) {
        return std::nullopt;
    }
    auto number = platform::parse_decimal_u128(
        name.substr(kRunFilePrefix.size(), name.size() - kRunFilePrefix.size() - kRunFileSuffix.size()));
    if (!number) return std::nullopt;
    return *number;
}

std::optional<RunId> canonical_run_file_id(std::string_view name) {
    const std::optional<RunId> id = parse_run_file_name(name);
    if (!id || run_file_name(*id) != name) return std::nullopt;
    return id;
}

}  // namespace rerazuder::core
