// libFuzzer target: arbitrary bytes as the idempotency ledger
// `TXN_IDEMPOTENCY`, loaded from a root as the open loads it, plain or
// sealed. A ledger that loads is saved by the ledger's writer and loads back
// with the same records: decode(encode(x)) == x, since its body is JSON text
// and not canonical.
//
// The first byte chooses: bit 0 the metadata key, bit 1 take the rest as the
// ledger's body and decode it directly (the file's digest or seal stands in
// front of it), re-encoding it with the body writer. Otherwise the rest is
// the file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/idempotency/idempotency_record.h"
#include "core/src/idempotency/idempotency_ledger.h"
#include "core/tests/fuzz/fuzz_support.h"
#include "platform/include/expected.h"

namespace {

using namespace rerazuder;

void round_trip_body(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto read = core::decode_idempotency_body(text);
    // The loader takes only this version.
    if (!read || read->format_version != 1) return;
    auto again = core::decode_idempotency_body(core::encode_idempotency_body(read->records));
    fuzz::require_round_trip(again.has_value(), "rewritten ledger body refused");
    fuzz::require_round_trip(again->format_version == 1 && again->records == read->records,
                             "ledger body rewritten differently");
}

void round_trip_file(std::span<const uint8_t> bytes, std::optional<core::KeyView> key) {
    const auto& root = fuzz::ScratchRoot::get();
    root.put(core::kIdempotencyLedgerFile, bytes);
    auto ledger = core::load_idempotency_ledger(root.dir(), key);
    if (!ledger) return;
    const std::vector<core::StoredIdempotencyRecord> records = (*ledger)->records();
    std::vector<core::StoredIdempotencyRecord> saved = records;
    fuzz::require_round_trip(core::save_idempotency_ledger(root.dir(), key, saved).has_value(),
                             "ledger writer refused records its reader took");
    auto again = core::load_idempotency_ledger(root.dir(), key);
    fuzz::require_round_trip(again.has_value(), "rewritten ledger refused");
    fuzz::require_round_trip((*again)->records() == records, "ledger rewritten differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const std::optional<core::KeyView> key = (selector & 1) ? std::optional(fuzz::fuzz_key()) : std::nullopt;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    try {
        if (selector & 2) {
            round_trip_body(rest);
        } else {
            round_trip_file(rest, key);
        }
    } catch (const platform::InvariantFailure&) {
        // A failed invariant fails the one call, as it does under the binding.
    }
    return 0;
}
