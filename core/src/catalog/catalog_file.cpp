#include "core/src/catalog/catalog_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/catalog/catalog_json.h"
#include "core/src/catalog/schema_readings.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/fault_point_error.h"
#include "core/src/json_read_context.h"
#include "core/src/encryption/sealed_blob.h"
#include "core/src/wal/segment_format.h"
#include "core/src/wal/segment_listing.h"
#include "core/src/wal/wal.h"
#include "platform/include/codec.h"
#include "platform/include/last_decoded.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"
#include "platform/include/json.h"

namespace rerazuder::core {

namespace json = platform::json;

namespace {

constexpr std::size_t kMagicSize = 8;
constexpr std::size_t kPlainHeaderSize = kMagicSize + 32;

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string_view text_of(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool has_plain_magic(std::span<const uint8_t> file) {
    return file.size() >= kMagicSize && text_of(file.first(kMagicSize)) == kCatalogMagic;
}

// The body of a file that carries the plain framing's magic; a short file
// or a failed digest is damage. The message shows both digests whole: their
// first eight bytes alone can agree when a later byte differs.
Result<std::span<const uint8_t>> plain_body(std::span<const uint8_t> file) {
    if (file.size() < kPlainHeaderSize) return fail(Error::checksum_mismatch(0, 0, "catalog (too short)"));
    const std::span<const uint8_t> body = file.subspan(kPlainHeaderSize);
    const std::span<const uint8_t> stored = file.subspan(kMagicSize, 32);
    const platform::Sha256Digest computed = platform::sha256(body);
    if (!std::equal(computed.begin(), computed.end(), stored.begin())) {
        return fail(Error::digest_mismatch("catalog", stored, computed));
    }
    return body;
}

// Whether the root's log was written sealed, by the header of its first
// segment (the flag byte after magic and version). A root without a
// readable segment says nothing.
bool log_written_sealed(const DurableDir& root) {
    auto log_dir = open_durable_dir(root, kWalDirName);
    if (!log_dir) return false;
    auto segments = scan_wal_segments(*log_dir);
    if (!segments || segments->empty()) return false;
    auto file = open_durable_file_for_read(*log_dir, segment_file_name(segments->front()));
    if (!file) return false;
    std::array<uint8_t, 11> header{};
    if (!platform::fs::read_exact_at(file->get(), 0, header)) return false;
    return std::equal(kSegmentMagic.begin(), kSegmentMagic.end(), header.begin()) && header[10] == 1;
}

}  // namespace

Result<std::string> encode_catalog_envelope(const Catalog& catalog) {
    std::string body;
    body.reserve(128);
    json::JsonWriter writer(body);
    writer.begin_object();
    writer.key("format_version");
    writer.number(kCatalogFormatVersion);
    writer.key("catalog");
    if (auto written = write_catalog_object(catalog, writer); !written) {
        return fail(Error::other("catalog serialize: " + written.error().message()));
    }
    writer.end_object();
    // Nothing is published that the reader refuses. The records' written
    // depth is measured at save from their own document's root (a schema's,
    // a routine's; only a policy at its deepest place in the catalog), and
    // the records around them here (table entries, commands, kept records)
    // have no measure, so only the whole text shows the envelope's depth; it
    // also shows text that is not UTF-8, which the writer passes through.
    // The writer's text is otherwise well formed, so a scan of its brackets
    // and bytes tells whether the reader takes it, and only text it refuses
    // is parsed, for the reader's own words and place.
    const bool readable = json::text_depth(body) <= json::max_json_nesting &&
                          !platform::describe_invalid_utf8(bytes_of(body)).has_value();
    if (!readable) {
        if (auto parsed = json::parse_json(body); !parsed) {
            return fail(Error::other("catalog serialize: " + parsed.error().text()));
        }
    }
    return body;
}

Result<std::vector<uint8_t>> seal_catalog_bytes(std::span<const uint8_t> body, const CatalogKey* key) {
    if (key != nullptr) return aes_encrypt(*key, body);
    std::vector<uint8_t> out;
    out.reserve(kPlainHeaderSize + body.size());
    const std::span<const uint8_t> magic = bytes_of(kCatalogMagic);
    out.insert(out.end(), magic.begin(), magic.end());
    const platform::Sha256Digest digest = platform::sha256(body);
    out.insert(out.end(), digest.begin(), digest.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

namespace {

Result<std::vector<uint8_t>> framed_envelope(std::span<const uint8_t> body, const CatalogKey* key) {
    auto framed = seal_catalog_bytes(body, key);
    if (!framed) return framed;
    if (framed->size() > kCatalogMaxBytes) {
        return fail(Error::resource_limit_exceeded("catalog bytes", framed->size(), kCatalogMaxBytes));
    }
    return framed;
}

Result<std::vector<uint8_t>> framed_catalog(const Catalog& catalog, const CatalogKey* key) {
    RZ_TRY(body, encode_catalog_envelope(catalog));
    return framed_envelope(bytes_of(body), key);
}

Result<void> publish_framed(const DurableDir& root, std::span<const uint8_t> framed, bool with_deferred = false) {
    auto published = with_deferred ? publish_atomic_with_deferred(root, kCatalogFileName, framed)
                                   : publish_atomic(root, kCatalogFileName, framed);
    if (!published) return fail(Error::io(std::move(published.error())));
    return consult_fault_point("catalog.publish.after");
}

}  // namespace

Result<void> save_catalog_in_root(const DurableDir& root, const Catalog& catalog, const CatalogKey* key) {
    RZ_TRY(framed, framed_catalog(catalog, key));
    RZ_TRY_VOID(consult_fault_point("catalog.publish.before"));
    return publish_framed(root, framed);
}

Result<void> save_catalog_envelope_in_root(const DurableDir& root, std::span<const uint8_t> envelope,
                                           const CatalogKey* key) {
    RZ_TRY(framed, framed_envelope(envelope, key));
    RZ_TRY_VOID(consult_fault_point("catalog.publish.before"));
    return publish_framed(root, framed);
}

Result<void> save_catalog_with_deferred(const DurableDir& root, const Catalog& catalog, const CatalogKey* key) {
    RZ_TRY(framed, framed_catalog(catalog, key));
    RZ_TRY_VOID(consult_fault_point("catalog.publish.before"));
    return publish_framed(root, framed, true);
}

namespace {

// `status`: the file's, as its open took it to check its kind; without one
// the read asks for it.
Result<std::vector<uint8_t>> read_catalog_bytes(platform::fs::UniqueFd file,
                                                const platform::fs::FileStatus* status = nullptr) {
    auto bytes = status != nullptr ? platform::fs::read_whole_file_bounded(file.get(), *status, kCatalogMaxBytes)
                                   : platform::fs::read_whole_file_bounded(file.get(), kCatalogMaxBytes);
    file.reset();
    if (bytes) return std::move(*bytes);
    const platform::fs::BoundedReadError& refusal = bytes.error();
    switch (refusal.kind) {
        case platform::fs::BoundedReadError::Kind::OverLimit:
            return fail(Error::resource_limit_exceeded("catalog bytes", refusal.file_size, kCatalogMaxBytes));
        case platform::fs::BoundedReadError::Kind::LengthChanged:
            return fail(Error::other("catalog length changed while reading"));
        case platform::fs::BoundedReadError::Kind::Io:
            break;
    }
    return fail(Error::io(*refusal.io));
}

Result<std::optional<Catalog>> decode_catalog_bytes(std::span<const uint8_t> bytes, const CatalogKey* key) {
    if (key != nullptr) {
        // A wrong key, a plain file or damaged bytes all read as no catalog:
        // the seal cannot tell them apart.
        auto plaintext = aes_decrypt(*key, bytes);
        if (!plaintext) return std::optional<Catalog>();
        RZ_TRY(catalog, parse_catalog_json(*plaintext));
        return std::optional<Catalog>(std::move(catalog));
    }
    // Without the magic the file may be a sealed catalog read without its
    // key; only the caller, which knows the root, can tell that from damage.
    if (!has_plain_magic(bytes)) return std::optional<Catalog>();
    RZ_TRY(body, plain_body(bytes));
    RZ_TRY(catalog, parse_catalog_json(body));
    return std::optional<Catalog>(std::move(catalog));
}

// The plain CATALOG this process decoded last, by its bytes: a reopen of a
// root copies it instead of parsing it again. A sealed file is decoded
// every time.
platform::LastDecoded<Catalog>& decoded_catalog_memo() {
    static platform::LastDecoded<Catalog> memo;
    return memo;
}

}  // namespace

Result<std::optional<Catalog>> load_catalog(platform::fs::UniqueFd file, const CatalogKey* key) {
    RZ_TRY(bytes, read_catalog_bytes(std::move(file)));
    return decode_catalog_bytes(bytes, key);
}

Result<std::optional<Catalog>> read_root_catalog(const DurableDir& root, const CatalogKey* key) {
    const platform::FileDamage where{join_path(root.path, std::string(kCatalogFileName)), std::nullopt};
    auto file = open_checked_durable_file_for_read(root, kCatalogFileName);
    if (!file) {
        if (file.error().kind() == platform::IoErrorKind::NotFound) return std::optional<Catalog>();
        return fail(Error::io(std::move(file.error())));
    }
    auto bytes = read_catalog_bytes(std::move(file->fd), &file->status);
    if (!bytes) return fail(std::move(bytes.error()).in_file(where));
    if (key == nullptr) {
        if (std::optional<Catalog> known = decoded_catalog_memo().find(*bytes, clone_catalog)) return known;
    }
    auto loaded = decode_catalog_bytes(*bytes, key);
    if (!loaded) return fail(std::move(loaded.error()).in_file(where));
    if (*loaded && key == nullptr) decoded_catalog_memo().keep(*bytes, **loaded, clone_catalog);
    if (*loaded || key != nullptr || log_written_sealed(root)) return loaded;
    // No key, neither framing, and a log written in the clear: damage.
    Error::Magic expected{};
    std::copy(kCatalogMagic.begin(), kCatalogMagic.end(), expected.begin());
    Error::Magic got{};
    std::copy_n(bytes->begin(), std::min(bytes->size(), kMagicSize), got.begin());
    return fail(Error::magic_mismatch("catalog", expected, got).in_file({where.path, 0}));
}

Result<Catalog> parse_catalog_json(std::span<const uint8_t> text) {
    auto document = json::parse_json(text_of(text));
    if (!document) return fail(Error::other("catalog deserialize: " + document.error().text()));
    // The parser refused any text nested past the readers' cap.
    const MeasuredNesting measured;
    // The tables' schemas are written again in the commands that made them.
    const SchemaReadings schemas;
    const json::Node root(*document, json::NodeForm::tree, json::NullWording::unit_value);
    const json::JsonObject* object = document->as_object();
    if (object != nullptr && (object->contains("format_version") || object->contains("catalog"))) {
        auto envelope = read_catalog_envelope(root);
        if (!envelope) return fail(Error::other("catalog deserialize: " + envelope.error().message));
        if (envelope->format_version != kCatalogFormatVersion) {
            return fail(Error::other(fmt::format("unsupported catalog format version {}", envelope->format_version)));
        }
        return std::move(envelope->catalog);
    }
    auto bare = read_catalog_wire(root);
    if (!bare) return fail(Error::other("catalog deserialize: " + bare.error().message));
    return std::move(*bare);
}

}  // namespace rerazuder::core
