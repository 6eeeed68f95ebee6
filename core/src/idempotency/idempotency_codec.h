#pragma once

// The ledger's body: compact JSON of {"format_version":1,"records":[...]}.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/idempotency/idempotency_record.h"
#include "platform/src/json/read_error.h"

namespace rerazuder::core {

std::string encode_idempotency_body(std::span<const StoredIdempotencyRecord> records);

struct IdempotencyEnvelope {
    uint16_t format_version = 0;
    std::vector<StoredIdempotencyRecord> records;
};

// Fails with the JSON reader's error (syntax, types, missing fields).
platform::json::ReadResult<IdempotencyEnvelope> decode_idempotency_body(std::string_view text);

}  // namespace rerazuder::core
