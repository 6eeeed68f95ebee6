#include "core/src/value_debug.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace rerazuder::core {

std::string value_debug(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Null: return "Null";
        case ValueKind::Bool: return fmt::format("Bool({})", value.as_bool());
        case ValueKind::Int64: return fmt::format("Int64({})", value.as_int64());
        case ValueKind::Float64: return fmt::format("Float64({})", value.as_float64());
        case ValueKind::Bytes: return fmt::format("Bytes([{}])", fmt::join(value.as_bytes(), ", "));
        case ValueKind::Embedding:
            return fmt::format("Embedding([{}])", fmt::join(value.as_embedding(), ", "));
        case ValueKind::Decimal: {
            const Int128 v = value.as_decimal();
            const bool negative = v < 0;
            platform::uint128 magnitude =
                negative ? static_cast<platform::uint128>(-(v + 1)) + 1 : static_cast<platform::uint128>(v);
            std::string digits;
            do {
                digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
                magnitude /= 10;
            } while (magnitude != 0);
            return fmt::format("Decimal({}{})", negative ? "-" : "", digits);
        }
        case ValueKind::Interval: {
            const Interval& i = value.as_interval();
            return fmt::format("Interval {{ months: {}, days: {}, nanos: {} }}", i.months, i.days, i.nanos);
        }
        case ValueKind::Uuid: return fmt::format("Uuid([{}])", fmt::join(value.as_uuid(), ", "));
        case ValueKind::Json: {
            const auto& text = value.as_json();
            return fmt::format("Json({:?})", std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        }
        case ValueKind::GeneratedEmbedding:
            return fmt::format("GeneratedEmbedding([{}])",
                               fmt::join(value.as_generated_embedding().vector, ", "));
    }
    return "?";
}

}  // namespace rerazuder::core
