#include "core/src/idempotency/idempotency_codec.h"

#include <array>

#include "core/src/schema/schema_json_text.h"
#include "platform/src/json/json_writer.h"
#include "platform/src/json/record_reader.h"
#include "types/src/hlc/hlc_timestamp_forms.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

void write_record(json::JsonWriter& w, const StoredIdempotencyRecord& r) {
    w.begin_object();
    w.key("owner");
    w.string(r.owner);
    w.key("key");
    w.string(r.key);
    w.key("fingerprint");
    w.number(r.fingerprint);
    w.key("expires_at_micros");
    if (r.expires_at_micros) {
        w.number(*r.expires_at_micros);
    } else {
        w.null();
    }
    w.key("outcome");
    if (const auto* c = std::get_if<IdempotencyCommitted>(&r.outcome)) {
        w.begin_object();
        w.key("Committed");
        w.begin_object();
        w.key("txn_id");
        w.number(c->txn_id);
        w.key("epoch");
        w.number(c->epoch);
        w.key("commit_ts");
        types::write_hlc_timestamp_json(w, c->commit_ts);
        w.end_object();
        w.end_object();
    } else {
        w.string("Reserved");
    }
    w.end_object();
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
    IdempotencyCommitted c;
    auto ok = schema_json::read_fields(*content, {"struct variant StoredIdempotencyOutcome::Committed"},
                                {json::required("txn_id", c.txn_id, json::read_u64),
                                 json::required("epoch", c.epoch, json::read_u64),
                                 json::required("commit_ts", c.commit_ts, types::read_hlc_timestamp_json)});
    if (!ok) return json::Failure(std::move(ok.error()));
    return StoredIdempotencyOutcome(c);
}

json::ReadResult<StoredIdempotencyRecord> read_stored_record(json::Node node) {
    StoredIdempotencyRecord r;
    auto ok = schema_json::read_fields(node, {"struct StoredIdempotencyRecord"},
                                {json::required("owner", r.owner, json::read_string),
                                 json::required("key", r.key, json::read_string),
                                 json::required("fingerprint", r.fingerprint, json::read_u64),
                                 json::optional("expires_at_micros", r.expires_at_micros, json::read_u64),
                                 json::required("outcome", r.outcome, read_outcome)});
    if (!ok) return json::Failure(std::move(ok.error()));
    return r;
}

json::ReadResult<IdempotencyEnvelope> read_envelope(json::Node node) {
    IdempotencyEnvelope e;
    auto ok = schema_json::read_fields(node, {"struct IdempotencyEnvelope"},
                                {json::required("format_version", e.format_version, json::read_u16),
                                 json::required("records", e.records, json::list_of(read_stored_record))});
    if (!ok) return json::Failure(std::move(ok.error()));
    return e;
}

}  // namespace

std::string encode_idempotency_body(std::span<const StoredIdempotencyRecord> records) {
    std::string out;
    json::JsonWriter w(out);
    w.begin_object();
    w.key("format_version");
    w.number(uint16_t{1});
    w.key("records");
    w.begin_array();
    for (const StoredIdempotencyRecord& r : records) write_record(w, r);
    w.end_array();
    w.end_object();
    return out;
}

json::ReadResult<IdempotencyEnvelope> decode_idempotency_body(std::string_view text) {
    // Read as text, so a repeated key is refused rather than merged.
    return read_record_text(text, read_envelope);
}

}  // namespace rerazuder::core
