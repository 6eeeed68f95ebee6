#include "core/src/idempotency/idempotency_record.h"

#include <array>
#include <chrono>
#include <limits>

#include "core/src/schema/schema_json_text.h"
#include "platform/include/json.h"
#include "types/include/hlc.h"

namespace rerazuder::core {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
    uint64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<uint64_t>::max();
    return out;
}

}  // namespace

uint64_t idempotency_now_micros() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

uint64_t duration_micros(types::Duration d) {
    uint64_t secs_micros = 0;
    if (__builtin_mul_overflow(d.secs, uint64_t{1'000'000}, &secs_micros)) {
        return std::numeric_limits<uint64_t>::max();
    }
    return saturating_add(secs_micros, d.nanos / 1'000);
}

std::optional<uint64_t> idempotency_expiry(uint64_t now_micros, const std::optional<types::Duration>& ttl) {
    if (!ttl) return std::nullopt;
    return saturating_add(now_micros, duration_micros(*ttl));
}

namespace json = platform::json;

namespace {

constexpr auto kCommittedForm = json::record_form<IdempotencyCommitted>(
    {"struct variant StoredIdempotencyOutcome::Committed"}, &schema_json::read_fields,
    json::field("txn_id", &IdempotencyCommitted::txn_id), json::field("epoch", &IdempotencyCommitted::epoch),
    json::field("commit_ts", &IdempotencyCommitted::commit_ts, &types::read_hlc_timestamp_json,
                &types::write_hlc_timestamp_json));

// Externally tagged: "Reserved" or {"Committed": {...}}.
void write_outcome(json::JsonWriter& w, const StoredIdempotencyOutcome& outcome) {
    if (const auto* c = std::get_if<IdempotencyCommitted>(&outcome)) {
        w.begin_object();
        w.key("Committed");
        kCommittedForm.write(w, *c);
        w.end_object();
    } else {
        w.string("Reserved");
    }
}

json::ReadResult<StoredIdempotencyOutcome> read_outcome(json::Node node) {
    static constexpr std::array<std::string_view, 2> kNames = {"Reserved", "Committed"};
    auto variant = json::read_external_variant(node, kNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    if (variant->index == 0) {
        if (auto ok = json::expect_unit_content(*variant); !ok) return json::Failure(std::move(ok.error()));
        return StoredIdempotencyOutcome(IdempotencyReserved{});
    }
    auto content = json::struct_content(*variant);
    if (!content) return json::Failure(std::move(content.error()));
    return kCommittedForm.read(*content).map([](IdempotencyCommitted c) { return StoredIdempotencyOutcome(c); });
}

using Stored = StoredIdempotencyRecord;

constexpr auto kRecordForm = json::record_form<Stored>(
    {"struct StoredIdempotencyRecord"}, &schema_json::read_fields, json::field("owner", &Stored::owner),
    json::field("key", &Stored::key), json::field("fingerprint", &Stored::fingerprint),
    json::field("expires_at_micros", &Stored::expires_at_micros).or_none(),
    json::field("outcome", &Stored::outcome, &read_outcome, &write_outcome));

json::ReadResult<Stored> read_stored_record(json::Node node) { return kRecordForm.read(node); }

constexpr auto kEnvelopeForm = json::record_form<IdempotencyEnvelope>(
    {"struct IdempotencyEnvelope"}, &schema_json::read_fields,
    json::field("format_version", &IdempotencyEnvelope::format_version),
    json::field("records", &IdempotencyEnvelope::records, json::list_of(&read_stored_record)));

}  // namespace

// The envelope is written from the records as they stand, without copying
// them into an envelope first.
std::string encode_idempotency_body(std::span<const StoredIdempotencyRecord> records) {
    std::string out;
    json::JsonWriter w(out);
    w.begin_object();
    w.key("format_version");
    w.number(uint16_t{1});
    w.key("records");
    w.begin_array();
    for (const StoredIdempotencyRecord& r : records) kRecordForm.write(w, r);
    w.end_array();
    w.end_object();
    return out;
}

json::ReadResult<IdempotencyEnvelope> decode_idempotency_body(std::string_view text) {
    // Read as text, so a repeated key is refused rather than merged.
    return read_record_text(text, [](json::Node node) { return kEnvelopeForm.read(node); });
}

}  // namespace rerazuder::core
