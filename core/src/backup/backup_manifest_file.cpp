#include "core/src/backup/backup_manifest_file.h"

#include <span>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/writing.h"
#include "platform/include/codec.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

// The description is only ever written: nothing reads it back field by field.

constexpr auto record_form_of(const BackupFileEntry*) {
    return json::record_form<BackupFileEntry>({"struct BackupFileEntry"}, nullptr,
                                              json::field("path", &BackupFileEntry::path),
                                              json::field("bytes", &BackupFileEntry::bytes),
                                              json::field("sha256", &BackupFileEntry::sha256));
}

constexpr auto record_form_of(const BackupEncryption*) {
    return json::record_form<BackupEncryption>({"struct BackupEncryption"}, nullptr,
                                               json::field("kdf", &BackupEncryption::kdf),
                                               json::field("cipher", &BackupEncryption::cipher));
}

namespace {

// The database id as 32 lowercase hex digits.
void write_database_id(json::JsonWriter& out, const std::optional<std::array<std::uint8_t, 16>>& id) {
    std::string hex;
    for (std::uint8_t byte : *id) hex += fmt::format("{:02x}", byte);
    out.string(hex);
}

constexpr auto kManifestForm = json::record_form<BackupManifest>(
    {"struct BackupManifest"}, nullptr, json::field("format_version", &BackupManifest::format_version),
    json::field("epoch", &BackupManifest::epoch),
    json::field("created_unix_nanos", &BackupManifest::created_unix_nanos),
    json::field("database_id", &BackupManifest::database_id, json::PlainRead<std::optional<std::array<uint8_t, 16>>>{},
                &write_database_id)
        .omitted_when_default(),
    json::field("catalog_version", &BackupManifest::catalog_version),
    json::field("snapshot_unix_micros", &BackupManifest::snapshot_unix_micros),
    json::field("open_generation", &BackupManifest::open_generation),
    json::field("encryption", &BackupManifest::encryption), json::field("files", &BackupManifest::files));

}  // namespace

Result<std::string> encode_backup_manifest(const BackupManifest& manifest) {
    for (const BackupFileEntry& file : manifest.files) {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(file.path.data()), file.path.size());
        if (platform::describe_invalid_utf8(bytes)) {
            return fail(Error::other("backup manifest encode: path contains invalid UTF-8 characters"));
        }
    }
    std::string out;
    platform::json::JsonWriter writer(out, "  ");
    kManifestForm.write(writer, manifest);
    return out;
}

Result<void> write_backup_manifest(const BackupManifest& manifest, const DurableDir& staging) {
    auto text = encode_backup_manifest(manifest);
    if (!text) return fail(std::move(text.error()));
    auto meta = create_dir_all_durable(staging, "_meta");
    if (!meta) return fail(Error::io(std::move(meta.error())));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (auto written = write_new_durable_file(staging, kBackupManifestPath, bytes); !written) {
        return fail(Error::io(std::move(written.error())));
    }
    return {};
}

}  // namespace rerazuder::core
