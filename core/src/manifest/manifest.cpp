#include "core/src/manifest/manifest.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/encryption/sealed_blob.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

using platform::BinaryReader;
using platform::CodecResult;

// Which trailing fields a layout carries.
enum class Layout { V2, V3, V4 };

template <class Sink>
void put_manifest(Sink& out, const Manifest& m) {
    out.put_raw(m.magic);
    out.put_u16(m.format_version);
    out.put_u64(m.table_id);
    out.put_u64(m.current_epoch);
    out.put_u64(m.next_row_id);
    out.put_u64(m.schema_id);
    out.put_len(m.runs.size());
    for (const RunRef& r : m.runs) {
        out.put_u128(r.run_id);
        out.put_u8(r.level);
        out.put_u64(r.epoch_created);
        out.put_u64(r.row_count);
    }
    out.put_u64(m.global_index_epoch);
    out.put_u64(m.row_count);
    out.put_u64(m.flushed_epoch);
    out.put_len(m.retired_runs.size());
    for (const RetiredRun& r : m.retired_runs) {
        out.put_u128(r.run_id);
        out.put_u64(r.retire_epoch);
    }
    out.put_u64(m.next_auto_increment);
    out.put_option_marker(m.ttl.has_value());
    if (m.ttl) {
        out.put_u16(m.ttl->column_id);
        out.put_u64(m.ttl->duration_nanos);
    }
    out.put_raw(m.checksum);
}

CodecResult<Manifest> read_manifest(BinaryReader& in, Layout layout) {
    Manifest m;
    TRY_READ_INTO(in, m.magic);
    TRY_READ_INTO(in, m.format_version);
    TRY_READ_INTO(in, m.table_id);
    TRY_READ_INTO(in, m.current_epoch);
    TRY_READ_INTO(in, m.next_row_id);
    TRY_READ_INTO(in, m.schema_id);
    TRY_READ_INTO(in, m.runs, [](BinaryReader& r) -> CodecResult<RunRef> {
        RunRef run;
        TRY_READ_INTO(r, run.run_id);
        TRY_READ_INTO(r, run.level);
        TRY_READ_INTO(r, run.epoch_created);
        TRY_READ_INTO(r, run.row_count);
        return run;
    });
    TRY_READ_INTO(in, m.global_index_epoch);
    TRY_READ_INTO(in, m.row_count);
    TRY_READ_INTO(in, m.flushed_epoch);
    TRY_READ_INTO(in, m.retired_runs, [](BinaryReader& r) -> CodecResult<RetiredRun> {
        RetiredRun run;
        TRY_READ_INTO(r, run.run_id);
        TRY_READ_INTO(r, run.retire_epoch);
        return run;
    });
    if (layout != Layout::V2) {
        TRY_READ_INTO(in, m.next_auto_increment);
    }
    if (layout == Layout::V4) {
        TRY_READ_INTO(in, m.ttl, [](BinaryReader& r) -> CodecResult<TtlPolicy> {
            TtlPolicy ttl;
            TRY_READ_INTO(r, ttl.column_id);
            TRY_READ_INTO(r, ttl.duration_nanos);
            return ttl;
        });
    }
    TRY_READ_INTO(in, m.checksum);
    return m;
}

Result<Manifest> parse_plaintext(std::span<const uint8_t> plain) {
    if (plain.size() < 32) return fail(Error::checksum_mismatch(0, 0, "manifest (too short)"));
    std::vector<uint8_t> zeroed(plain.begin(), plain.end());
    std::fill(zeroed.end() - 32, zeroed.end(), 0);
    const platform::Sha256Digest computed = platform::sha256(zeroed);
    const auto stored = plain.last(32);
    if (!std::equal(computed.begin(), computed.end(), stored.begin())) {
        return fail(Error::digest_mismatch("manifest", stored, computed));
    }
    BinaryReader head(plain);
    auto magic = head.array<8>();
    if (!magic) return fail(Error::serialization(magic.error()));
    auto version = head.u16();
    if (!version) return fail(Error::serialization(version.error()));
    if (*magic != kManifestMagic) return fail(Error::magic_mismatch("manifest", kManifestMagic, *magic));
    Layout layout;
    if (*version <= 2) {
        layout = Layout::V2;
    } else if (*version == 3) {
        layout = Layout::V3;
    } else if (*version == 4) {
        layout = Layout::V4;
    } else {
        return fail(Error::invalid_argument(
            fmt::format("manifest version {} is newer than supported version {}", *version, kManifestVersion)));
    }
    BinaryReader in(plain);
    auto record = read_manifest(in, layout);
    if (!record) return fail(Error::serialization(record.error()));
    record->format_version = kManifestVersion;
    return std::move(*record);
}

Error io(platform::IoError e) { return Error::io(std::move(e)); }

}  // namespace

std::vector<uint8_t> Manifest::encode() const {
    return platform::encode_exact([&](auto& out) { put_manifest(out, *this); });
}

void Manifest::stamp_checksum() {
    checksum.fill(0);
    checksum = platform::sha256(encode());
}

Result<std::vector<uint8_t>> Manifest::file_bytes(std::optional<KeyView> key) {
    stamp_checksum();
    std::vector<uint8_t> bytes = encode();
    if (key) {
        auto sealed = aes_encrypt(*key, bytes);
        if (!sealed) return fail(std::move(sealed.error()));
        bytes = std::move(*sealed);
    }
    // A manifest the reader refuses for its size would lose the table.
    if (bytes.size() > kMaxManifestBytes) {
        return fail(Error::resource_limit_exceeded("manifest bytes", bytes.size(), kMaxManifestBytes));
    }
    return bytes;
}

Result<Manifest> Manifest::decode_bytes(std::span<const uint8_t> bytes, std::optional<KeyView> key) {
    if (bytes.size() > kMaxManifestBytes) {
        return fail(Error::resource_limit_exceeded("manifest bytes", bytes.size(), kMaxManifestBytes));
    }
    if (!key) return parse_plaintext(bytes);
    auto plain = aes_decrypt(*key, bytes);
    if (!plain) return fail(std::move(plain.error()));
    return parse_plaintext(*plain);
}

namespace {

// The record of a whole manifest file's read.
Result<Manifest> decode_read(tl::expected<std::vector<uint8_t>, platform::fs::BoundedReadError> bytes,
                             std::optional<KeyView> key) {
    using Refusal = platform::fs::BoundedReadError::Kind;
    if (!bytes) {
        const platform::fs::BoundedReadError& refusal = bytes.error();
        switch (refusal.kind) {
            case Refusal::OverLimit:
                return fail(Error::resource_limit_exceeded("manifest bytes", refusal.file_size, kMaxManifestBytes));
            case Refusal::LengthChanged:
                return fail(Error::invalid_argument("manifest length changed while reading"));
            case Refusal::Io:
                break;
        }
        return fail(io(*refusal.io));
    }
    return Manifest::decode_bytes(*bytes, key);
}

}  // namespace

Result<Manifest> Manifest::decode(platform::fs::UniqueFd file, std::optional<KeyView> key) {
    auto bytes = platform::fs::read_whole_file_bounded(file.get(), kMaxManifestBytes);
    file.reset();
    return decode_read(std::move(bytes), key);
}

Result<Manifest> Manifest::load_in(const DurableDir& table_dir, std::optional<KeyView> key) {
    auto file = open_checked_regular_file(table_dir, kManifestFileName);
    if (!file) return fail(std::move(file.error()));
    // Sized by the status the open checked the file's kind by.
    auto bytes = platform::fs::read_whole_file_bounded(file->fd.get(), file->status, kMaxManifestBytes);
    file->fd.reset();
    const std::string path = join_path(table_dir.path, kManifestFileName);
    return decode_read(std::move(bytes), key).map_error([&](Error e) {
        return std::move(e).in_file({path, std::nullopt});
    });
}

Result<void> Manifest::write(const DurableDir& table_dir, Manifest record, std::optional<KeyView> key) {
    bool published = false;
    return write(table_dir, std::move(record), key, published);
}

Result<void> Manifest::write(const DurableDir& table_dir, Manifest record, std::optional<KeyView> key,
                             bool& published) {
    auto bytes = record.file_bytes(key);
    if (!bytes) return fail(std::move(bytes.error()));
    if (auto written = publish_atomic(table_dir, kManifestFileName, *bytes, published); !written) {
        return fail(io(std::move(written.error())));
    }
    return {};
}

void apply_added_run(Manifest& manifest, const AddedRun& added, uint64_t commit_epoch) {
    const RunId run_id = platform::load_le<RunId>(added.run_id);
    const bool listed = std::any_of(manifest.runs.begin(), manifest.runs.end(),
                                    [&](const RunRef& r) { return r.run_id == run_id; });
    if (!listed) manifest.runs.push_back({run_id, added.level, commit_epoch, added.row_count});
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    manifest.row_count =
        manifest.row_count > max - added.row_count ? max : manifest.row_count + added.row_count;
}

}  // namespace rerazuder::core
