#include "core/src/sorted_run/search/value_key_bytes.h"

#include <bit>

namespace rerazuder::core {
namespace {

template <class U>
void put_be(std::vector<uint8_t>& out, U v) {
    for (int i = static_cast<int>(sizeof(U)) - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_floats(std::vector<uint8_t>& out, const std::vector<float>& components) {
    out.reserve(components.size() * 4);
    for (float f : components) put_be(out, std::bit_cast<uint32_t>(f));
}

}  // namespace

std::vector<uint8_t> value_key_bytes(const Value& value) {
    std::vector<uint8_t> out;
    switch (value.kind()) {
        case ValueKind::Null: break;
        case ValueKind::Bool: out.push_back(value.as_bool() ? 1 : 0); break;
        case ValueKind::Int64: put_be(out, static_cast<uint64_t>(value.as_int64())); break;
        case ValueKind::Float64: put_be(out, std::bit_cast<uint64_t>(value.as_float64())); break;
        case ValueKind::Bytes: out = value.as_bytes(); break;
        case ValueKind::Json: out = value.as_json(); break;
        case ValueKind::Embedding: put_floats(out, value.as_embedding()); break;
        case ValueKind::GeneratedEmbedding: put_floats(out, value.as_generated_embedding().vector); break;
        case ValueKind::Decimal: put_be(out, static_cast<platform::uint128>(value.as_decimal())); break;
        case ValueKind::Interval: {
            const Interval& iv = value.as_interval();
            put_be(out, static_cast<uint64_t>(iv.months));
            put_be(out, static_cast<uint32_t>(iv.days));
            put_be(out, static_cast<uint64_t>(iv.nanos));
            break;
        }
        case ValueKind::Uuid: out.assign(value.as_uuid().begin(), value.as_uuid().end()); break;
    }
    return out;
}

}  // namespace rerazuder::core
