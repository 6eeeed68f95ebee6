#include "core/src/idempotency/idempotency_ledger.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <fmt/format.h>

#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/encryption/sealed_blob.h"
#include "core/src/idempotency/idempotency_record.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

constexpr std::array<uint8_t, 8> kLedgerMagic = {'T', 'E', 'R', 'V', 'A', 'T', 'X', 'I'};
constexpr size_t kPlainHeaderSize = 40;

bool is_committed(const StoredIdempotencyRecord& r) {
    return std::holds_alternative<IdempotencyCommitted>(r.outcome);
}

Result<std::vector<uint8_t>> read_ledger_file(platform::fs::UniqueFd file) {
    using Refusal = platform::fs::BoundedReadError::Kind;
    auto bytes = platform::fs::read_whole_file_bounded(file.get(), kIdempotencyLedgerMaxBytes);
    if (bytes) return std::move(*bytes);
    const platform::fs::BoundedReadError& refusal = bytes.error();
    switch (refusal.kind) {
        case Refusal::OverLimit:
            return fail(Error::other(fmt::format("idempotency ledger of {} bytes exceeds the {}-byte limit",
                                                 refusal.file_size, kIdempotencyLedgerMaxBytes)));
        case Refusal::LengthChanged:
            return fail(Error::other("idempotency ledger length changed while reading"));
        case Refusal::Io:
            break;
    }
    return fail(Error::io(*refusal.io));
}

// The records of a ledger file, checked (seal or magic and digest, format).
Result<std::vector<StoredIdempotencyRecord>> read_ledger_records(platform::fs::UniqueFd file,
                                                                 std::optional<KeyView> key) {
    auto bytes = read_ledger_file(std::move(file));
    if (!bytes) return fail(std::move(bytes.error()));

    std::vector<uint8_t> opened;
    std::string_view body;
    if (key) {
        auto plain = aes_decrypt(*key, *bytes);
        if (!plain) return fail(Error::decryption("idempotency ledger authentication failed (wrong key or tampered)"));
        opened = std::move(*plain);
        body = std::string_view(reinterpret_cast<const char*>(opened.data()), opened.size());
    } else {
        if (bytes->size() < kPlainHeaderSize || !std::equal(kLedgerMagic.begin(), kLedgerMagic.end(), bytes->begin())) {
            return fail(Error::other("idempotency ledger magic mismatch (corrupt or sealed with a key)"));
        }
        const std::span<const uint8_t> rest(bytes->data() + kPlainHeaderSize, bytes->size() - kPlainHeaderSize);
        const auto digest = platform::sha256(rest);
        if (!std::equal(digest.begin(), digest.end(), bytes->begin() + 8)) {
            return fail(Error::other("idempotency ledger checksum mismatch (tampered or torn)"));
        }
        body = std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size());
    }
    auto envelope = decode_idempotency_body(body);
    if (!envelope) {
        return fail(Error::other(fmt::format("idempotency ledger deserialize: {}", envelope.error().message)));
    }
    if (envelope->format_version != 1) {
        return fail(Error::other(fmt::format("unsupported idempotency ledger format version {}", envelope->format_version)));
    }
    return std::move(envelope->records);
}

}  // namespace

Result<void> save_idempotency_ledger(const DurableDir& root, std::optional<KeyView> key,
                                     std::vector<StoredIdempotencyRecord>& records) {
    while (records.size() > kIdempotencyMaxRecords) {
        auto oldest = records.end();
        for (auto it = records.begin(); it != records.end(); ++it) {
            if (!is_committed(*it)) continue;
            if (oldest == records.end() ||
                std::get<IdempotencyCommitted>(it->outcome).epoch < std::get<IdempotencyCommitted>(oldest->outcome).epoch) {
                oldest = it;
            }
        }
        if (oldest == records.end()) {
            return fail(Error::resource_limit_exceeded("idempotency records", records.size(), kIdempotencyMaxRecords));
        }
        records.erase(oldest);
    }
    const std::string body = encode_idempotency_body(records);
    std::vector<uint8_t> bytes;
    if (key) {
        auto sealed = aes_encrypt(*key, platform::as_byte_span(body));
        if (!sealed) return fail(std::move(sealed.error()));
        bytes = std::move(*sealed);
    } else {
        bytes.reserve(kPlainHeaderSize + body.size());
        bytes.insert(bytes.end(), kLedgerMagic.begin(), kLedgerMagic.end());
        const auto digest = platform::sha256(platform::as_byte_span(body));
        bytes.insert(bytes.end(), digest.begin(), digest.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    // The loader refuses larger files; writing one would make the database
    // unopenable.
    if (bytes.size() > kIdempotencyLedgerMaxBytes) {
        return fail(Error::resource_limit_exceeded("idempotency ledger bytes", bytes.size(), kIdempotencyLedgerMaxBytes));
    }
    if (auto ok = publish_atomic(root, kIdempotencyLedgerFile, bytes); !ok) return fail(Error::io(std::move(ok.error())));
    return {};
}

Result<std::unique_ptr<IdempotencyLedger>> load_idempotency_ledger(const DurableDir& root, std::optional<KeyView> key) {
    auto dup = root.duplicate();
    if (!dup) return fail(Error::io(std::move(dup.error())));
    std::unique_ptr<IdempotencyLedger> ledger(new IdempotencyLedger());
    ledger->root_ = std::move(*dup);
    if (key) ledger->key_.emplace(*key);

    auto file = open_durable_file_for_read(root, kIdempotencyLedgerFile);
    if (!file) {
        if (file.error().kind() == platform::IoErrorKind::NotFound) return ledger;
        return fail(Error::io(std::move(file.error())));
    }
    auto records = read_ledger_records(std::move(*file), key);
    if (!records) {
        return fail(std::move(records.error()).in_file({join_path(root.path, kIdempotencyLedgerFile), std::nullopt}));
    }
    ledger->records_ = std::move(*records);
    ledger->prune(idempotency_now_micros());
    return ledger;
}

std::optional<KeyView> IdempotencyLedger::key() const {
    if (!key_) return std::nullopt;
    return key_->view();
}

std::vector<StoredIdempotencyRecord>::iterator IdempotencyLedger::find(const std::string& owner,
                                                                       const std::string& key) {
    return std::find_if(records_.begin(), records_.end(),
                        [&](const StoredIdempotencyRecord& r) { return r.owner == owner && r.key == key; });
}

void IdempotencyLedger::prune(uint64_t now_micros) {
    std::erase_if(records_, [&](const StoredIdempotencyRecord& r) {
        return r.expires_at_micros && *r.expires_at_micros <= now_micros;
    });
}

Result<void> IdempotencyLedger::save(std::vector<StoredIdempotencyRecord> candidate) {
    if (auto ok = save_idempotency_ledger(root_, key(), candidate); !ok) return ok;
    records_ = std::move(candidate);
    return {};
}

Result<IdempotencyCheck> IdempotencyLedger::check_or_reserve(const IdempotencyRequest& request) {
    if (request.key.empty()) return fail(Error::invalid_argument("idempotency key must not be empty"));
    if (request.owner.empty()) return fail(Error::invalid_argument("idempotency owner must not be empty"));
    const uint64_t now = idempotency_now_micros();
    std::lock_guard lock(mu_);
    prune(now);
    if (auto it = find(request.owner, request.key); it != records_.end()) {
        if (it->fingerprint != request.fingerprint) {
            return fail(Error::conflict(
                fmt::format("idempotency key {} was already used with a different request", request.key)));
        }
        if (const auto* c = std::get_if<IdempotencyCommitted>(&it->outcome)) return IdempotencyCheck(*c);
        return fail(Error::conflict(
            fmt::format("idempotency key {} has an in-flight or interrupted commit; retry to resolve", request.key)));
    }
    // A reservation that could not be saved is not kept: the commit fails and
    // a retry must be able to reserve again.
    std::vector<StoredIdempotencyRecord> candidate = records_;
    candidate.push_back(StoredIdempotencyRecord{request.owner, request.key, request.fingerprint,
                                                idempotency_expiry(now, request.ttl), IdempotencyReserved{}});
    if (auto ok = save(std::move(candidate)); !ok) return fail(std::move(ok.error()));
    return IdempotencyCheck(IdempotencyProceed{});
}

Result<void> IdempotencyLedger::record_committed(const IdempotencyRequest& request, uint64_t txn_id, uint64_t epoch,
                                                 types::HlcTimestamp commit_ts) {
    std::lock_guard lock(mu_);
    const uint64_t now = idempotency_now_micros();
    auto it = find(request.owner, request.key);
    if (it == records_.end()) {
        return fail(Error::other(fmt::format("idempotency reservation for key {} vanished during commit", request.key)));
    }
    // The commit is durable already: memory holds the outcome even when the
    // save fails, so a retry in this process is still answered correctly.
    it->expires_at_micros = idempotency_expiry(now, request.ttl);
    it->outcome = IdempotencyCommitted{txn_id, epoch, commit_ts};
    std::vector<StoredIdempotencyRecord> candidate = records_;
    return save(std::move(candidate));
}

Result<void> IdempotencyLedger::release_reservation(const IdempotencyRequest& request) {
    std::lock_guard lock(mu_);
    auto it = find(request.owner, request.key);
    if (it == records_.end() || is_committed(*it)) return {};
    std::vector<StoredIdempotencyRecord> candidate = records_;
    candidate.erase(candidate.begin() + (it - records_.begin()));
    return save(std::move(candidate));
}

Result<void> IdempotencyLedger::recover_from_log(std::span<const WalRecord> records) {
    std::unordered_map<uint64_t, uint64_t> commit_epoch;
    for (const WalRecord& r : records) {
        if (const auto* c = r.op.get_if<Op::TxnCommit>()) commit_epoch[r.txn_id] = c->epoch;
    }
    std::lock_guard lock(mu_);
    std::vector<StoredIdempotencyRecord> candidate = records_;
    auto find_in = [&](const std::string& owner, const std::string& key) {
        return std::find_if(candidate.begin(), candidate.end(),
                            [&](const StoredIdempotencyRecord& r) { return r.owner == owner && r.key == key; });
    };
    std::vector<bool> confirmed(candidate.size(), false);
    for (const WalRecord& r : records) {
        const auto* k = r.op.get_if<Op::IdempotencyKey>();
        if (!k) continue;
        auto epoch = commit_epoch.find(r.txn_id);
        if (epoch == commit_epoch.end()) continue;
        // The record's lifetime runs from its commit, as record_committed does.
        std::optional<types::Duration> ttl;
        if (k->ttl_micros) ttl = types::Duration::from_micros(*k->ttl_micros);
        StoredIdempotencyRecord entry{k->owner, k->key, k->fingerprint,
                                      idempotency_expiry(k->commit_ts.physical_micros, ttl),
                                      IdempotencyCommitted{r.txn_id, epoch->second, k->commit_ts}};
        auto it = find_in(k->owner, k->key);
        if (it == candidate.end()) {
            candidate.push_back(std::move(entry));
            confirmed.push_back(true);
            continue;
        }
        if (!is_committed(*it)) *it = std::move(entry);
        confirmed[static_cast<size_t>(it - candidate.begin())] = true;
    }
    std::vector<StoredIdempotencyRecord> kept;
    kept.reserve(candidate.size());
    for (size_t i = 0; i < candidate.size(); ++i) {
        if (is_committed(candidate[i]) || confirmed[i]) kept.push_back(std::move(candidate[i]));
    }
    const uint64_t now = idempotency_now_micros();
    std::erase_if(kept, [&](const StoredIdempotencyRecord& r) {
        return r.expires_at_micros && *r.expires_at_micros <= now;
    });
    if (kept == records_) return {};
    return save(std::move(kept));
}

std::vector<StoredIdempotencyRecord> IdempotencyLedger::records() const {
    std::lock_guard lock(mu_);
    return records_;
}

}  // namespace rerazuder::core
