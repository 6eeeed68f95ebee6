#include "core/src/sorted_run/run_format.h"

#include <algorithm>

#include <fmt/format.h>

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

std::string run_file_name(RunId run_id) { return fmt::format("r-{}.sr", u128_decimal(run_id)); }

}  // namespace rerazuder::core
