#include "core/src/error.h"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/permission.h"
#include "core/src/unicode_text.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

// One flat record for every kind's fields; which slots a kind uses is fixed by
// its factory below and read back by the accessors.
struct Error::Payload {
    std::string text;
    std::string path;
    const char* static_text = "";
    uint64_t a = 0;
    uint64_t b = 0;
    Magic magic_a{};
    Magic magic_b{};
    std::optional<platform::IoError> io;
    std::optional<platform::CodecError> codec;
    std::optional<Permission> permission;
    std::optional<platform::FileDamage> damage;
};

namespace {

constexpr std::string_view kKindNames[kErrorKindCount] = {
    "Io",
    "DatabaseLocked",
    "DatabaseBusy",
    "ForkedProcess",
    "Serialization",
    "CorruptWal",
    "TornWrite",
    "ChecksumMismatch",
    "MagicMismatch",
    "UnsupportedStorageVersion",
    "Schema",
    "ColumnNotFound",
    "EncryptionDisabled",
    "Encryption",
    "Decryption",
    "EntropyUnavailable",
    "NotFound",
    "InvalidArgument",
    "Full",
    "Conflict",
    "Deadlock",
    "SerializationFailure",
    "TriggerValidation",
    "ReadOnlyReplica",
    "ReadOnlyHandle",
    "AuthRequired",
    "AuthNotRequired",
    "InvalidCredentials",
    "PermissionDenied",
    "DeadlineExceeded",
    "WorkBudgetExceeded",
    "ResourceLimitExceeded",
    "Cancelled",
    "DurableCommit",
    "CommitOutcomeUnknown",
    "CursorStale",
    "CursorExpired",
    "Other",
};

const std::string kEmpty;

std::unique_ptr<Error::Payload> text_payload(std::string text) {
    auto p = std::make_unique<Error::Payload>();
    p->text = std::move(text);
    return p;
}

std::unique_ptr<Error::Payload> numbers_payload(uint64_t a, uint64_t b = 0) {
    auto p = std::make_unique<Error::Payload>();
    p->a = a;
    p->b = b;
    return p;
}

std::string magic_list(const Error::Magic& magic) {
    return fmt::format("[{}]", fmt::join(magic, ", "));
}

std::string io_debug(const platform::IoError& e) {
    if (e.os_code() != 0) {
        return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", e.os_code(),
                           platform::io_error_kind_name(e.kind()), quote_text(e.text()));
    }
    return fmt::format("Custom {{ kind: {}, error: {} }}", platform::io_error_kind_name(e.kind()),
                       quote_text(e.text()));
}

// The kinds a reader returns for bytes it refuses. Io decides for itself.
bool can_describe_file_content(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Serialization:
        case ErrorKind::CorruptWal:
        case ErrorKind::TornWrite:
        case ErrorKind::ChecksumMismatch:
        case ErrorKind::MagicMismatch:
        case ErrorKind::UnsupportedStorageVersion:
        case ErrorKind::Schema:
        case ErrorKind::ColumnNotFound:
        case ErrorKind::Encryption:
        case ErrorKind::Decryption:
        case ErrorKind::InvalidArgument:
        case ErrorKind::ResourceLimitExceeded:
        case ErrorKind::Other:
            return true;
        default:
            return false;
    }
}

std::string damage_debug(const platform::FileDamage& where) {
    std::string out = fmt::format(" in {}", quote_text(where.path));
    if (where.offset) out += fmt::format(" at byte {}", *where.offset);
    return out;
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < kErrorKindCount ? kKindNames[index] : std::string_view("Other");
}

Error::Error(ErrorKind kind, std::unique_ptr<Payload> payload)
    : kind_(kind), payload_(std::move(payload)) {}

Error::Error(const Error& other)
    : kind_(other.kind_),
      payload_(other.payload_ ? std::make_unique<Payload>(*other.payload_) : nullptr) {}
Error::Error(Error&& other) noexcept = default;
Error& Error::operator=(const Error& other) {
    if (this != &other) *this = Error(other);
    return *this;
}
Error& Error::operator=(Error&& other) noexcept = default;
Error::~Error() = default;

Error Error::io(platform::IoError error) {
    auto p = std::make_unique<Payload>();
    p->io.emplace(std::move(error));
    return Error(ErrorKind::Io, std::move(p));
}

Error Error::database_locked(std::string path, std::string message) {
    auto p = text_payload(std::move(message));
    p->path = std::move(path);
    return Error(ErrorKind::DatabaseLocked, std::move(p));
}

Error Error::database_busy(uint64_t strong_handles) {
    return Error(ErrorKind::DatabaseBusy, numbers_payload(strong_handles));
}

Error Error::forked_process(uint32_t owner_pid, uint32_t current_pid) {
    return Error(ErrorKind::ForkedProcess, numbers_payload(owner_pid, current_pid));
}

Error Error::serialization(platform::CodecError error) {
    auto p = std::make_unique<Payload>();
    p->codec.emplace(std::move(error));
    return Error(ErrorKind::Serialization, std::move(p));
}

Error Error::corrupt_wal(uint64_t offset, std::string reason) {
    auto p = text_payload(std::move(reason));
    p->a = offset;
    return Error(ErrorKind::CorruptWal, std::move(p));
}

Error Error::torn_write(uint64_t offset) {
    return Error(ErrorKind::TornWrite, numbers_payload(offset));
}

Error Error::checksum_mismatch(uint64_t expected, uint64_t actual, std::string context) {
    auto p = text_payload(std::move(context));
    p->a = expected;
    p->b = actual;
    return Error(ErrorKind::ChecksumMismatch, std::move(p));
}

Error Error::digest_mismatch(std::string_view what, std::span<const uint8_t> stored,
                             std::span<const uint8_t> computed) {
    auto prefix = [](std::span<const uint8_t> digest) {
        return digest.size() < 8 ? 0 : platform::load_be<uint64_t>(digest);
    };
    return checksum_mismatch(prefix(stored), prefix(computed),
                             fmt::format("{} (stored digest {:02x}, computed digest {:02x})", what,
                                         fmt::join(stored, ""), fmt::join(computed, "")));
}

Error Error::magic_mismatch(const char* what, Magic expected, Magic got) {
    auto p = std::make_unique<Payload>();
    p->static_text = what;
    p->magic_a = expected;
    p->magic_b = got;
    return Error(ErrorKind::MagicMismatch, std::move(p));
}

Error Error::unsupported_storage_version(const char* component, uint16_t found,
                                         uint16_t supported) {
    auto p = numbers_payload(found, supported);
    p->static_text = component;
    return Error(ErrorKind::UnsupportedStorageVersion, std::move(p));
}

Error Error::schema(std::string text) { return Error(ErrorKind::Schema, text_payload(std::move(text))); }
Error Error::column_not_found(std::string column) {
    return Error(ErrorKind::ColumnNotFound, text_payload(std::move(column)));
}
Error Error::encryption_disabled() { return Error(ErrorKind::EncryptionDisabled, nullptr); }
Error Error::encryption(std::string text) {
    return Error(ErrorKind::Encryption, text_payload(std::move(text)));
}
Error Error::decryption(std::string text) {
    return Error(ErrorKind::Decryption, text_payload(std::move(text)));
}
Error Error::entropy_unavailable(std::string text) {
    return Error(ErrorKind::EntropyUnavailable, text_payload(std::move(text)));
}
Error Error::not_found(std::string what) {
    return Error(ErrorKind::NotFound, text_payload(std::move(what)));
}
Error Error::invalid_argument(std::string text) {
    return Error(ErrorKind::InvalidArgument, text_payload(std::move(text)));
}
Error Error::full(std::string text) { return Error(ErrorKind::Full, text_payload(std::move(text))); }
Error Error::conflict(std::string text) {
    return Error(ErrorKind::Conflict, text_payload(std::move(text)));
}

Error Error::deadlock(uint64_t victim, std::string cycle) {
    auto p = text_payload(std::move(cycle));
    p->a = victim;
    return Error(ErrorKind::Deadlock, std::move(p));
}

Error Error::serialization_failure(std::string message) {
    return Error(ErrorKind::SerializationFailure, text_payload(std::move(message)));
}
Error Error::trigger_validation(std::string text) {
    return Error(ErrorKind::TriggerValidation, text_payload(std::move(text)));
}
Error Error::read_only_replica() { return Error(ErrorKind::ReadOnlyReplica, nullptr); }

Error Error::read_only_handle(const char* operation) {
    auto p = std::make_unique<Payload>();
    p->static_text = operation;
    return Error(ErrorKind::ReadOnlyHandle, std::move(p));
}

Error Error::auth_required() { return Error(ErrorKind::AuthRequired, nullptr); }
Error Error::auth_not_required() { return Error(ErrorKind::AuthNotRequired, nullptr); }
Error Error::invalid_credentials(std::string username) {
    return Error(ErrorKind::InvalidCredentials, text_payload(std::move(username)));
}

Error Error::permission_denied(Permission required, std::string principal) {
    auto p = text_payload(std::move(principal));
    p->permission.emplace(std::move(required));
    return Error(ErrorKind::PermissionDenied, std::move(p));
}

Error Error::deadline_exceeded() { return Error(ErrorKind::DeadlineExceeded, nullptr); }
Error Error::work_budget_exceeded() { return Error(ErrorKind::WorkBudgetExceeded, nullptr); }

Error Error::resource_limit_exceeded(const char* resource, uint64_t requested, uint64_t limit) {
    auto p = numbers_payload(requested, limit);
    p->static_text = resource;
    return Error(ErrorKind::ResourceLimitExceeded, std::move(p));
}

Error Error::cancelled() { return Error(ErrorKind::Cancelled, nullptr); }

Error Error::durable_commit(uint64_t epoch, std::string message) {
    auto p = text_payload(std::move(message));
    p->a = epoch;
    return Error(ErrorKind::DurableCommit, std::move(p));
}

Error Error::commit_outcome_unknown(uint64_t epoch, std::string message) {
    auto p = text_payload(std::move(message));
    p->a = epoch;
    return Error(ErrorKind::CommitOutcomeUnknown, std::move(p));
}

Error Error::cursor_stale(std::string text) {
    return Error(ErrorKind::CursorStale, text_payload(std::move(text)));
}
Error Error::cursor_expired() { return Error(ErrorKind::CursorExpired, nullptr); }
Error Error::other(std::string text) { return Error(ErrorKind::Other, text_payload(std::move(text))); }

std::string Error::message() const {
    const Payload* p = payload_.get();
    switch (kind_) {
        case ErrorKind::Io: return fmt::format("io error: {}", p->io->text());
        case ErrorKind::DatabaseLocked:
            return fmt::format("database at {} is locked: {}", utf8_lossy(p->path), p->text);
        case ErrorKind::DatabaseBusy:
            return fmt::format("database still has {} shared handles", p->a);
        case ErrorKind::ForkedProcess:
            return fmt::format(
                "database handle belongs to process {}, not post-fork process {}; open after exec",
                p->a, p->b);
        case ErrorKind::Serialization:
            return fmt::format("serialization error: {}", p->codec->message);
        case ErrorKind::CorruptWal:
            return fmt::format("corrupt wal record at offset {}: {}", p->a, p->text);
        case ErrorKind::TornWrite: return fmt::format("torn wal write detected at offset {}", p->a);
        case ErrorKind::ChecksumMismatch:
            return fmt::format("checksum mismatch for {}: expected {}, got {}", p->text, p->a, p->b);
        case ErrorKind::MagicMismatch:
            return fmt::format("magic mismatch in {}: expected {}, got {}", p->static_text,
                               magic_list(p->magic_a), magic_list(p->magic_b));
        case ErrorKind::UnsupportedStorageVersion:
            return fmt::format(
                "unsupported {} storage version {}: this build supports version {} only; recreate "
                "the database or export data using the engine version that created it",
                p->static_text, p->a, p->b);
        case ErrorKind::Schema: return fmt::format("schema error: {}", p->text);
        case ErrorKind::ColumnNotFound: return fmt::format("column not found: {}", p->text);
        case ErrorKind::EncryptionDisabled:
            return "encryption is required for this table but no encryption key was provided";
        case ErrorKind::Encryption: return fmt::format("encryption error: {}", p->text);
        case ErrorKind::Decryption: return fmt::format("decryption error: {}", p->text);
        case ErrorKind::EntropyUnavailable: return fmt::format("OS CSPRNG unavailable: {}", p->text);
        case ErrorKind::NotFound: return fmt::format("not found: {}", p->text);
        case ErrorKind::InvalidArgument: return fmt::format("invalid argument: {}", p->text);
        case ErrorKind::Full: return fmt::format("table is full: {}", p->text);
        case ErrorKind::Conflict: return fmt::format("transaction conflict: {}", p->text);
        case ErrorKind::Deadlock:
            return fmt::format(
                "deadlock: transaction {} was chosen as the deadlock victim (wait-for cycle {}); "
                "retry the whole transaction",
                p->a, p->text);
        case ErrorKind::SerializationFailure:
            return fmt::format("serialization failure: {}", p->text);
        case ErrorKind::TriggerValidation:
            return fmt::format("trigger validation failed: {}", p->text);
        case ErrorKind::ReadOnlyReplica:
            return "read-only replica: writes must be applied by ReplicationFollower";
        case ErrorKind::ReadOnlyHandle:
            return fmt::format("read-only database handle cannot perform {}", p->static_text);
        case ErrorKind::AuthRequired:
            return "authentication required: this database has require_auth enabled; reopen with "
                   "open_with_credentials / open_encrypted_with_credentials";
        case ErrorKind::AuthNotRequired:
            return "authentication not required: this database does not have require_auth "
                   "enabled; use the plain open/create constructors";
        case ErrorKind::InvalidCredentials:
            return fmt::format("invalid credentials for user {}", quote_text(p->text));
        case ErrorKind::PermissionDenied:
            return fmt::format("permission denied: principal {} lacks {}", quote_text(p->text),
                               p->permission->display());
        case ErrorKind::DeadlineExceeded: return "execution deadline exceeded";
        case ErrorKind::WorkBudgetExceeded: return "AI query work budget exceeded";
        case ErrorKind::ResourceLimitExceeded:
            return fmt::format("execution resource limit exceeded for {}: requested {}, limit {}",
                               p->static_text, p->a, p->b);
        case ErrorKind::Cancelled: return "execution cancelled";
        case ErrorKind::DurableCommit: return fmt::format("commit {} is durable: {}", p->a, p->text);
        case ErrorKind::CommitOutcomeUnknown:
            return fmt::format("commit outcome at epoch {} is unknown: {}", p->a, p->text);
        case ErrorKind::CursorStale: return fmt::format("cursor stale: {}", p->text);
        case ErrorKind::CursorExpired: return "cursor expired";
        case ErrorKind::Other: return p->text;
    }
    return p ? p->text : std::string();
}

std::string Error::debug() const {
    std::string out = debug_without_damage();
    if (const platform::FileDamage* where = damage()) out += damage_debug(*where);
    return out;
}

Error Error::in_file(platform::FileDamage where) && {
    if (kind_ == ErrorKind::Io) {
        payload_->io = std::move(*payload_->io).in_file(std::move(where));
    } else if (can_describe_file_content(kind_) && !payload_->damage) {
        payload_->damage = std::move(where);
    }
    return std::move(*this);
}

const platform::FileDamage* Error::damage() const {
    if (!payload_) return nullptr;
    if (kind_ == ErrorKind::Io) return payload_->io->damage() ? &*payload_->io->damage() : nullptr;
    return payload_->damage ? &*payload_->damage : nullptr;
}

std::string Error::debug_without_damage() const {
    const std::string_view name = error_kind_name(kind_);
    const Payload* p = payload_.get();
    const auto q = [](std::string_view text) { return quote_text(text); };
    switch (kind_) {
        case ErrorKind::Io: return fmt::format("{}({})", name, io_debug(*p->io));
        case ErrorKind::Serialization:
            return fmt::format("{}({})", name, q(p->codec->message));
        case ErrorKind::DatabaseLocked:
            return fmt::format("{} {{ path: {}, message: {} }}", name, q(p->path), q(p->text));
        case ErrorKind::DatabaseBusy:
            return fmt::format("{} {{ strong_handles: {} }}", name, p->a);
        case ErrorKind::ForkedProcess:
            return fmt::format("{} {{ owner_pid: {}, current_pid: {} }}", name, p->a, p->b);
        case ErrorKind::CorruptWal:
            return fmt::format("{} {{ offset: {}, reason: {} }}", name, p->a, q(p->text));
        case ErrorKind::TornWrite: return fmt::format("{} {{ offset: {} }}", name, p->a);
        case ErrorKind::ChecksumMismatch:
            return fmt::format("{} {{ expected: {}, actual: {}, context: {} }}", name, p->a, p->b,
                               q(p->text));
        case ErrorKind::MagicMismatch:
            return fmt::format("{} {{ what: {}, expected: {}, got: {} }}", name, q(p->static_text),
                               magic_list(p->magic_a), magic_list(p->magic_b));
        case ErrorKind::UnsupportedStorageVersion:
            return fmt::format("{} {{ component: {}, found: {}, supported: {} }}", name,
                               q(p->static_text), p->a, p->b);
        case ErrorKind::Deadlock:
            return fmt::format("{} {{ victim: {}, cycle: {} }}", name, p->a, q(p->text));
        case ErrorKind::SerializationFailure:
            return fmt::format("{} {{ message: {} }}", name, q(p->text));
        case ErrorKind::ReadOnlyHandle:
            return fmt::format("{} {{ operation: {} }}", name, q(p->static_text));
        case ErrorKind::InvalidCredentials:
            return fmt::format("{} {{ username: {} }}", name, q(p->text));
        case ErrorKind::PermissionDenied:
            return fmt::format("{} {{ required: {}, principal: {} }}", name,
                               p->permission->debug(), q(p->text));
        case ErrorKind::ResourceLimitExceeded:
            return fmt::format("{} {{ resource: {}, requested: {}, limit: {} }}", name,
                               q(p->static_text), p->a, p->b);
        case ErrorKind::DurableCommit:
        case ErrorKind::CommitOutcomeUnknown:
            return fmt::format("{} {{ epoch: {}, message: {} }}", name, p->a, q(p->text));
        case ErrorKind::Schema:
        case ErrorKind::ColumnNotFound:
        case ErrorKind::Encryption:
        case ErrorKind::Decryption:
        case ErrorKind::EntropyUnavailable:
        case ErrorKind::NotFound:
        case ErrorKind::InvalidArgument:
        case ErrorKind::Full:
        case ErrorKind::Conflict:
        case ErrorKind::TriggerValidation:
        case ErrorKind::CursorStale:
        case ErrorKind::Other:
            return fmt::format("{}({})", name, q(p->text));
        case ErrorKind::EncryptionDisabled:
        case ErrorKind::ReadOnlyReplica:
        case ErrorKind::AuthRequired:
        case ErrorKind::AuthNotRequired:
        case ErrorKind::DeadlineExceeded:
        case ErrorKind::WorkBudgetExceeded:
        case ErrorKind::Cancelled:
        case ErrorKind::CursorExpired:
            break;
    }
    return std::string(name);
}

const platform::IoError* Error::io_error() const {
    return kind_ == ErrorKind::Io ? &*payload_->io : nullptr;
}

const platform::CodecError* Error::codec_error() const {
    return kind_ == ErrorKind::Serialization ? &*payload_->codec : nullptr;
}

const Permission* Error::required_permission() const {
    return kind_ == ErrorKind::PermissionDenied ? &*payload_->permission : nullptr;
}

const std::string& Error::text() const { return payload_ ? payload_->text : kEmpty; }
const std::string& Error::path() const { return payload_ ? payload_->path : kEmpty; }
const char* Error::static_text() const { return payload_ ? payload_->static_text : ""; }

namespace {

uint64_t slot_for(const Error& e, const Error::Payload* p, std::initializer_list<ErrorKind> kinds,
                  uint64_t Error::Payload::*slot) {
    for (ErrorKind k : kinds) {
        if (e.kind() == k) return p->*slot;
    }
    return 0;
}

}  // namespace

uint64_t Error::offset() const {
    return slot_for(*this, payload_.get(), {ErrorKind::CorruptWal, ErrorKind::TornWrite}, &Payload::a);
}
uint64_t Error::strong_handles() const {
    return slot_for(*this, payload_.get(), {ErrorKind::DatabaseBusy}, &Payload::a);
}
uint32_t Error::owner_pid() const {
    return static_cast<uint32_t>(
        slot_for(*this, payload_.get(), {ErrorKind::ForkedProcess}, &Payload::a));
}
uint32_t Error::current_pid() const {
    return static_cast<uint32_t>(
        slot_for(*this, payload_.get(), {ErrorKind::ForkedProcess}, &Payload::b));
}
uint64_t Error::expected() const {
    return slot_for(*this, payload_.get(), {ErrorKind::ChecksumMismatch}, &Payload::a);
}
uint64_t Error::actual() const {
    return slot_for(*this, payload_.get(), {ErrorKind::ChecksumMismatch}, &Payload::b);
}
uint16_t Error::found() const {
    return static_cast<uint16_t>(
        slot_for(*this, payload_.get(), {ErrorKind::UnsupportedStorageVersion}, &Payload::a));
}
uint16_t Error::supported() const {
    return static_cast<uint16_t>(
        slot_for(*this, payload_.get(), {ErrorKind::UnsupportedStorageVersion}, &Payload::b));
}
Error::Magic Error::expected_magic() const {
    return kind_ == ErrorKind::MagicMismatch ? payload_->magic_a : Magic{};
}
Error::Magic Error::got_magic() const {
    return kind_ == ErrorKind::MagicMismatch ? payload_->magic_b : Magic{};
}
uint64_t Error::victim() const {
    return slot_for(*this, payload_.get(), {ErrorKind::Deadlock}, &Payload::a);
}
uint64_t Error::requested() const {
    return slot_for(*this, payload_.get(), {ErrorKind::ResourceLimitExceeded}, &Payload::a);
}
uint64_t Error::limit() const {
    return slot_for(*this, payload_.get(), {ErrorKind::ResourceLimitExceeded}, &Payload::b);
}
uint64_t Error::epoch() const {
    return slot_for(*this, payload_.get(),
                    {ErrorKind::DurableCommit, ErrorKind::CommitOutcomeUnknown}, &Payload::a);
}

}  // namespace rerazuder::core
