#pragma once

// The ledger's body: compact JSON of {"format_version":1,"records":[...]}.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/src/idempotency/idempotency_record.h"

namespace rerazuder::core {

std::string encode_idempotency_body(std::span<const StoredIdempotencyRecord> records);

struct IdempotencyEnvelope {
    uint16_t format_version = 0;
    std::vector<StoredIdempotencyRecord> records;
};

// The reader's message on failure (syntax, types, missing fields).
tl::expected<IdempotencyEnvelope, std::string> decode_idempotency_body(std::string_view text);

}  // namespace rerazuder::core
