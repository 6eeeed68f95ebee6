#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/include/json.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

struct IdempotencyReserved {
    bool operator==(const IdempotencyReserved&) const = default;
};

struct IdempotencyCommitted {
    uint64_t txn_id = 0;
    uint64_t epoch = 0;
    types::HlcTimestamp commit_ts;
    bool operator==(const IdempotencyCommitted&) const = default;
};

using StoredIdempotencyOutcome = std::variant<IdempotencyReserved, IdempotencyCommitted>;

struct StoredIdempotencyRecord {
    std::string owner;
    std::string key;
    uint64_t fingerprint = 0;
    std::optional<uint64_t> expires_at_micros;
    StoredIdempotencyOutcome outcome;
    bool operator==(const StoredIdempotencyRecord&) const = default;
};

struct IdempotencyRequest {
    std::string key;
    std::string owner;
    std::optional<types::Duration> ttl;
    uint64_t fingerprint = 0;
};

// Wall-clock microseconds since the Unix epoch, saturating; 0 before it.
uint64_t idempotency_now_micros();
// A ttl in microseconds, saturating.
uint64_t duration_micros(types::Duration d);
// now + ttl saturating, or nothing without a ttl.
std::optional<uint64_t> idempotency_expiry(uint64_t now_micros, const std::optional<types::Duration>& ttl);

// The ledger's body: compact JSON of {"format_version":1,"records":[...]}.

std::string encode_idempotency_body(std::span<const StoredIdempotencyRecord> records);

struct IdempotencyEnvelope {
    uint16_t format_version = 0;
    std::vector<StoredIdempotencyRecord> records;
};

// Fails with the JSON reader's error (syntax, types, missing fields).
platform::json::ReadResult<IdempotencyEnvelope> decode_idempotency_body(std::string_view text);

}  // namespace rerazuder::core
