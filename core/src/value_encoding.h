#pragma once

// A value's binary form written to any sink (a writer, or a sizer that only
// counts): the kind's index, then its payload. Value::encode is this, out of
// line; a writer of many cells a row includes it to write them inline.

#include <cstdint>

#include "core/src/value.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

// Inlined wherever it is used: a row's cells are written by a switch a
// cell, not by a call a cell.
template <class Sink>
[[gnu::always_inline]] inline void encode_value_into(const Value& v, Sink& out) {
    out.put_variant(static_cast<uint32_t>(v.kind()));
    switch (v.kind()) {
        case ValueKind::Null: break;
        case ValueKind::Bool: out.put_bool(v.as_bool()); break;
        case ValueKind::Int64: out.put_i64(v.as_int64()); break;
        case ValueKind::Float64: out.put_f64(v.as_float64()); break;
        case ValueKind::Bytes: out.put_bytes(v.as_bytes()); break;
        case ValueKind::Embedding:
            out.put_len(v.as_embedding().size());
            for (float component : v.as_embedding()) out.put_f32(component);
            break;
        case ValueKind::Decimal: out.put_i128(v.as_decimal()); break;
        case ValueKind::Interval:
            out.put_i64(v.as_interval().months);
            out.put_i32(v.as_interval().days);
            out.put_i64(v.as_interval().nanos);
            break;
        case ValueKind::Uuid: out.put_raw(v.as_uuid()); break;
        case ValueKind::Json: out.put_bytes(v.as_json()); break;
        case ValueKind::GeneratedEmbedding:
            if constexpr (requires { v.as_generated_embedding().encode(out); }) {
                v.as_generated_embedding().encode(out);
            } else {
                // A sink its encoder is not written for (room sized for a
                // whole row) takes the writer's bytes of it.
                out.put_raw(platform::encode_exact([&](auto& sink) { v.as_generated_embedding().encode(sink); }));
            }
            break;
    }
}

}  // namespace rerazuder::core
