/*
 * Builds a backup manifest by reading files under one root directory. The requested paths are
 * ordered and stripped of repeats, then each is opened and hashed block by block, and after that
 * the replication identity, catalog, open generation and key file are read from the same root. The
 * first failure ends the build and no partial manifest is returned. For the identity, catalog and
 * key file, absence is an ordinary answer kept apart from a failure to open, which open_if_present
 * decides.
 */
#include "core/src/catalog/backup_description.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/src/durable_file/reading.h"
#include "core/src/lease/open_generation.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace {

constexpr std::size_t kDigestBlock = 65536;
constexpr std::size_t kPollEveryFiles = 256;
constexpr std::size_t kReplicationIdSize = 32;
constexpr std::string_view kReplicationIdFile = "_meta/replication_id";
constexpr std::string_view kKeySaltFile = "_meta/keys";

// Path components without empty ones, so "a//b" and "a/b" are one path.
std::vector<std::string_view> components(std::string_view path) {
    // The views point into the caller's string, so they must not outlive it.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Running until start passes the size lets the last component, which has no slash after it, be
    // handled like the others. For "a//b" the steps are "a", an empty piece that is skipped, then
    // "b" ending at size 4; start becomes 5 and the loop stops.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The path as opened under the root: its normal names only.
Result<std::string> openable_path(const std::string& path) {
    auto invalid = [&] { return fail(Error::invalid_argument(fmt::format("invalid backup path {}", path))); };
    if (path.empty() || path.front() == '/') return invalid();
    std::string out;
    for (std::string_view part : components(path)) {
        // Refused rather than resolved against the part before it, so "a/../b" is invalid even
        // though it would stay under the root.
        if (part == "..") return invalid();
        if (part == ".") continue;
        if (!out.empty()) out += '/';
        out += part;
    }
    // Reached with nothing collected by a path such as "." or "./.", which names the root itself
    // and not a file in it.
    if (out.empty()) return invalid();
    return out;
}

std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // The zero padding keeps two digits per byte: 10 becomes "0a", and a 32-byte digest always
    // gives 64 digits.
    for (uint8_t byte : bytes) out += fmt::format("{:02x}", byte);
    return out;
}

// Unlike the metadata files, a listed path that does not exist is an error here, since the open
// result is passed on without a NotFound case. The file is hashed through one reused block, so
// memory use does not grow with its size.
Result<BackupFileEntry> describe_file(const DurableDir& root, const std::string& path, const CancellationScope& scope) {
    auto rel = openable_path(path);
    if (!rel) return fail(std::move(rel.error()));
    auto file = open_durable_file_for_read(root, *rel);
    if (!file) return fail(Error::io(std::move(file.error())));
    auto status = platform::fs::status_of(file->get());
    if (!status) return fail(Error::io(std::move(status.error())));
    platform::Sha256Hasher hasher;
    std::vector<uint8_t> block(kDigestBlock);
    uint64_t offset = 0;
    while (true) {
        // Polled before each read, the one that finds the end included, so a large file can be
        // cancelled midway and even an empty file is polled once.
        RZ_TRY_VOID(check_cancellation(scope));
        auto read = platform::fs::read_at_most_at(file->get(), offset, block);
        if (!read) return fail(Error::io(std::move(read.error())));
        if (*read == 0) break;
        // A read may fill only part of the block, so just the bytes it returned are hashed; the
        // rest still holds data from an earlier read.
        hasher.update(std::span<const uint8_t>(block.data(), *read));
        offset += *read;
    }
    const platform::Sha256Digest digest = hasher.finish();
    // The entry records the path as the caller spelled it, while the file was opened under the
    // cleaned form: "./a//b" is opened as "a/b" but listed as "./a//b".
    return BackupFileEntry{path, status->size, hex(digest)};
}

// Absent for a file that does not exist; Io for any other failure to open.
Result<std::optional<platform::fs::UniqueFd>> open_if_present(const DurableDir& root, std::string_view rel) {
    auto file = open_durable_file_for_read(root, rel);
    if (file) return std::optional<platform::fs::UniqueFd>(std::move(*file));
    if (file.error().kind() == platform::IoErrorKind::NotFound) return std::optional<platform::fs::UniqueFd>();
    return fail(Error::io(std::move(file.error())));
}

Result<std::optional<std::array<uint8_t, 16>>> read_database_id(const DurableDir& root) {
    auto file = open_if_present(root, kReplicationIdFile);
    if (!file) return fail(std::move(file.error()));
    if (!*file) return std::optional<std::array<uint8_t, 16>>();
    // One byte more than the identity needs, so an oversized file shows itself: it fills 33 bytes
    // and fails the length check, where a 32-byte buffer would accept its first part.
    std::array<uint8_t, kReplicationIdSize + 1> bytes{};
    std::size_t filled = 0;
    // A single read may return fewer bytes than asked for, so reading goes on until the buffer is
    // full or the file ends.
    while (filled < bytes.size()) {
        auto read = platform::fs::read_at_most_at((*file)->get(), filled, std::span(bytes).subspan(filled));
        if (!read) return fail(Error::io(std::move(read.error())));
        if (*read == 0) break;
        filled += *read;
    }
    // The buffer starts zeroed, so this is well defined for a short file too. It covers all 32
    // bytes, not just the half that is kept.
    const bool all_zero = std::all_of(bytes.begin(), bytes.begin() + kReplicationIdSize, [](uint8_t b) { return b == 0; });
    if (filled != kReplicationIdSize || all_zero) {
        return fail(Error::other(fmt::format("invalid database replication identity length: got {}, expected {} nonzero bytes",
                                             filled, kReplicationIdSize)));
    }
    std::array<uint8_t, 16> id{};
    // Only the first 16 of the 32 bytes become the database id.
    std::copy_n(bytes.begin(), id.size(), id.begin());
    return std::optional<std::array<uint8_t, 16>>(id);
}

Result<uint64_t> read_catalog_version(const DurableDir& root, const CatalogKey* key) {
    auto file = open_if_present(root, kCatalogFileName);
    if (!file) return fail(std::move(file.error()));
    // A root without a catalog file is described as version 0, which is why a catalog that is
    // present but unreadable has to fail below.
    if (!*file) return uint64_t{0};
    const platform::FileDamage where{root.path + "/" + std::string(kCatalogFileName), std::nullopt};
    // The descriptor is handed over to load_catalog, so the file cannot be used here afterwards.
    auto loaded = load_catalog(std::move(**file), key);
    if (!loaded) return fail(std::move(loaded.error()).in_file(where));
    // A present file that yields no catalog is damaged (or sealed under a key
    // not given): a description claiming version 0 would hide that.
    if (!*loaded) {
        return fail(Error::other(fmt::format("backup catalog {} is damaged or unreadable", where.path)).in_file(where));
    }
    return (*loaded)->catalog_version;
}

}  // namespace

uint64_t backup_total_bytes(const BackupManifest& manifest) {
    uint64_t total = 0;
    for (const BackupFileEntry& file : manifest.files) total += file.bytes;
    return total;
}

namespace {

// The descriptor when _meta/keys exists (its content unread), none when it
// does not; Io otherwise.
Result<std::optional<BackupEncryption>> read_backup_encryption(const DurableDir& root) {
    auto file = open_if_present(root, kKeySaltFile);
    if (!file) return fail(std::move(file.error()));
    if (!*file) return std::optional<BackupEncryption>();
    return std::optional<BackupEncryption>(BackupEncryption{});
}

}  // namespace

Result<BackupManifest> build_backup_manifest(const DurableDir& root, uint64_t epoch,
                                             const std::vector<std::string>& paths,
                                             const CancellationScope& scope, const CatalogKey* catalog_key) {
    std::vector<std::string> sorted = paths;
    // Comparing components instead of whole strings keeps a directory's files together: "a/b"
    // sorts before "a-b" because "a" is less than "a-b", whereas by bytes '-' comes before '/'.
    // Sorting also puts equal paths side by side, which std::unique needs, and its stability means
    // the caller's first spelling is the one kept.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string& a, const std::string& b) { return components(a) < components(b); });
    sorted.erase(std::unique(sorted.begin(), sorted.end(),
                             [](const std::string& a, const std::string& b) { return components(a) == components(b); }),
                 sorted.end());

    BackupManifest out;
    out.epoch = epoch;
    out.files.reserve(sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i % kPollEveryFiles == 0) {
            RZ_TRY_VOID(check_cancellation(scope));
        }
        auto entry = describe_file(root, sorted[i], scope);
        if (!entry) return fail(std::move(entry.error()));
        out.files.push_back(std::move(*entry));
    }

    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge unsigned value;
    // both times then stay 0. Both come from one clock reading, so they agree up to the truncation
    // to microseconds: 1500 nanoseconds give 1.
    if (nanos > 0) {
        out.created_unix_nanos = static_cast<uint64_t>(nanos);
        out.snapshot_unix_micros = static_cast<uint64_t>(nanos) / 1000;
    }

    auto id = read_database_id(root);
    if (!id) return fail(std::move(id.error()));
    out.database_id = *id;
    auto version = read_catalog_version(root, catalog_key);
    if (!version) return fail(std::move(version.error()));
    out.catalog_version = *version;
    auto generation = read_open_generation(root);
    if (!generation) return fail(std::move(generation.error()));
    // An absent generation is recorded as 0; only a failed read ends the build.
    out.open_generation = generation->value_or(0);
    auto encryption = read_backup_encryption(root);
    if (!encryption) return fail(std::move(encryption.error()));
    out.encryption = *encryption;
    return out;
}

}  // namespace rerazuder::core
