#include "core/src/wal/replication_files.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/writing.h"
#include "core/src/encryption/random.h"
#include "platform/include/files.h"
#include "platform/include/codec.h"

namespace rerazuder::core {

namespace {

using platform::IoErrorKind;

// The numbers are written as bare decimal digits (at most 20 for a u64); the
// rest leaves room for white space around them. Anything longer is not one of
// these files, and is refused before it is read into memory.
constexpr std::uint64_t kStoredNumberMaxBytes = 64;

// Decimal digits with an optional "+", white space around them trimmed.
// `what` names the number in the InvalidArgument refusal ("invalid {what}:
// invalid digit found in string").
Result<uint64_t> parse_decimal(std::string_view text, std::string_view what) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    auto value = platform::parse_decimal_u64(text);
    if (!value) return fail(Error::invalid_argument(fmt::format("invalid {}: {}", what, value.error())));
    return *value;
}

// The number stored in the open file at `path`, sized by the status its open
// took; a refusal names the file.
Result<uint64_t> read_number_file(const CheckedFile& file, const std::string& path, std::string_view what) {
    using Refusal = platform::fs::BoundedReadError::Kind;
    auto bytes = platform::fs::read_whole_file_bounded(file.fd.get(), file.status, kStoredNumberMaxBytes);
    if (!bytes) {
        const platform::fs::BoundedReadError& refusal = bytes.error();
        if (refusal.kind == Refusal::Io) return fail(Error::io(*refusal.io));
        const std::string reason =
            refusal.kind == Refusal::OverLimit
                ? fmt::format("file of {} bytes exceeds the {}-byte limit", refusal.file_size, kStoredNumberMaxBytes)
                : std::string("file length changed while reading");
        return fail(Error::invalid_argument(fmt::format("invalid {}: {}", what, reason)).in_file({path, {}}));
    }
    auto value = parse_decimal(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), what);
    if (!value) return fail(std::move(value.error()).in_file({path, {}}));
    return *value;
}

// The number stored at `rel`, or nothing when the file does not exist.
Result<std::optional<uint64_t>> read_optional_number(const DurableDir& root, std::string_view rel,
                                                     std::string_view what) {
    auto file = open_checked_durable_file_for_read(root, rel);
    if (!file) {
        if (file.error().kind() == IoErrorKind::NotFound) return std::optional<uint64_t>();
        return fail(Error::io(std::move(file.error())));
    }
    auto value = read_number_file(*file, join_path(root.path, std::string(rel)), what);
    if (!value) return fail(std::move(value.error()));
    return std::optional<uint64_t>(*value);
}

Result<void> publish_number(const DurableDir& root, std::string_view rel, uint64_t value) {
    if (auto meta = create_dir_all_durable(root, "_meta"); !meta) return fail(Error::io(std::move(meta.error())));
    const std::string text = fmt::format("{}", value);
    if (auto ok = publish_atomic(root, rel, platform::as_byte_span(text)); !ok) {
        return fail(Error::io(std::move(ok.error())));
    }
    return {};
}

// Sized by the status its open took.
Result<ReplicationId> read_replication_id(const CheckedFile& file, const std::string& path) {
    if (file.status.size != 32) {
        return fail(Error::invalid_argument(fmt::format("{}: invalid {} length {}; expected {}", path,
                                                        "database replication identity", file.status.size, 32))
                        .in_file({path, {}}));
    }
    ReplicationId id{};
    if (auto ok = platform::fs::read_exact(file.fd.get(), id); !ok) {
        return fail(Error::io(std::move(ok.error()).in_file({path, {}})));
    }
    if (std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; })) {
        return fail(Error::invalid_argument(fmt::format("{}: replication source identity must not be zero", path))
                        .in_file({path, {}}));
    }
    return id;
}

}  // namespace

Result<ReplicationId> publish_new_replication_id(const DurableDir& db_root) {
    if (auto meta = create_dir_all_durable(db_root, "_meta"); !meta) return fail(Error::io(std::move(meta.error())));
    ReplicationId id{};
    do {
        if (auto ok = fill_random(id); !ok) return fail(std::move(ok.error()));
    } while (std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; }));
    // Published whole: a crash leaves the identity absent (and a temporary
    // the next open sweeps), never a file that was made but not filled,
    // but for a creation's before its log head, which the unfinished
    // creation writes again. The caller holds the root's lock, so no other
    // opener publishes one meanwhile.
    if (auto published = publish_atomic(db_root, kReplicationIdPath, id); !published) {
        return fail(Error::io(std::move(published.error())));
    }
    return id;
}

namespace {

// The identity stored at `rel` under `dir`, nothing when there is none.
Result<std::optional<ReplicationId>> read_stored_replication_id_at(const DurableDir& dir, std::string_view rel) {
    auto file = open_checked_durable_file_for_read(dir, rel);
    if (!file) {
        if (file.error().kind() == IoErrorKind::NotFound) return std::optional<ReplicationId>();
        return fail(Error::io(std::move(file.error())));
    }
    // An empty file was made by an earlier engine that was killed before it
    // wrote the identity into it: it never held one, so it is none.
    if (file->status.size == 0) return std::optional<ReplicationId>();
    auto id = read_replication_id(*file, join_path(dir.path, rel));
    if (!id) return fail(std::move(id.error()));
    return std::optional<ReplicationId>(*id);
}

}  // namespace

Result<std::optional<ReplicationId>> read_stored_replication_id(const DurableDir& db_root) {
    return read_stored_replication_id_at(db_root, kReplicationIdPath);
}

Result<std::optional<ReplicationId>> read_stored_replication_id(const MetaDir& meta) {
    return read_stored_replication_id_at(meta.dir, name_in_meta(kReplicationIdPath));
}

Result<void> advance_repl_epoch(const DurableDir& db_root, uint64_t epoch) {
    auto stored = read_optional_number(db_root, kReplEpochPath, "replica epoch");
    if (!stored) return fail(std::move(stored.error()));
    if (*stored) {
        if (epoch < **stored) {
            return fail(Error::conflict(
                fmt::format("recovered replica epoch {} precedes durable watermark {}", epoch, **stored)));
        }
        if (epoch == **stored) return {};
    }
    return publish_number(db_root, kReplEpochPath, epoch);
}

Result<void> raise_replication_wal_floor(const DurableDir& db_root, uint64_t floor) {
    auto stored = read_optional_number(db_root, kReplicationWalFloorPath, "replication WAL floor");
    if (!stored) return fail(std::move(stored.error()));
    if (*stored && **stored >= floor) return {};
    return publish_number(db_root, kReplicationWalFloorPath, floor);
}

Result<uint64_t> read_replication_wal_floor(const DurableDir& db_root) {
    const std::string path = join_path(db_root.path, kReplicationWalFloorPath);
    auto file = open_checked_regular_file(db_root, kReplicationWalFloorPath);
    if (!file) {
        if (file.error().is(ErrorKind::Io) && file.error().io_error()->kind() == IoErrorKind::NotFound) {
            return uint64_t{0};
        }
        return fail(std::move(file.error()));
    }
    return read_number_file(*file, path, fmt::format("replication WAL floor in {}", path));
}

Result<void> raise_clock_floor(const DurableDir& db_root, uint64_t micros) {
    auto stored = read_optional_number(db_root, kClockFloorPath, "clock floor");
    if (!stored) return fail(std::move(stored.error()));
    if (*stored && **stored >= micros) return {};
    return publish_number(db_root, kClockFloorPath, micros);
}

Result<std::optional<uint64_t>> read_clock_floor(const DurableDir& db_root) {
    return read_optional_number(db_root, kClockFloorPath, "clock floor");
}

Result<std::optional<uint64_t>> read_clock_floor(const MetaDir& meta) {
    return read_optional_number(meta.dir, name_in_meta(kClockFloorPath), "clock floor");
}

}  // namespace rerazuder::core
