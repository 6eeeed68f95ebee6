#pragma once

// The file CATALOG in the database root: the catalog envelope as compact
// JSON text, sealed whole with the database's metadata subkey or, without a
// key, framed with a magic and the body's digest (layout in docs/formats.md,
// "Catalog"). The file is only ever replaced whole by atomic publication.
//

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/catalog/catalog.h"
#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"
#include "platform/include/files.h"

namespace rerazuder::core {

inline constexpr std::string_view kCatalogFileName = "CATALOG";
inline constexpr std::string_view kCatalogMagic = "TERVACAT";
// Readers refuse a larger file, so saves refuse to write one.
inline constexpr uint64_t kCatalogMaxBytes = uint64_t{64} << 20;

using CatalogKey = std::array<uint8_t, 32>;

// The envelope text. Other "catalog serialize: {}" when an element record's
// writer refuses or the text would nest deeper than the reader accepts.
Result<std::string> encode_catalog_envelope(const Catalog& catalog);

// The file's bytes: sealed with `key`, or magic, digest and body without.
Result<std::vector<uint8_t>> seal_catalog_bytes(std::span<const uint8_t> body, const CatalogKey* key);

// Encode, frame, refuse more than kCatalogMaxBytes (ResourceLimitExceeded
// "catalog bytes"), fault point "catalog.publish.before", publish CATALOG,
// fault point "catalog.publish.after". A failure before the publication
// leaves the old file; the second fault point fires with the new one in place.
Result<void> save_catalog_in_root(const DurableDir& root, const Catalog& catalog, const CatalogKey* key);
// The same from the envelope text encode_catalog_envelope gave for the
// catalog (a change that logged that text saves it without encoding again).
Result<void> save_catalog_envelope_in_root(const DurableDir& root, std::span<const uint8_t> envelope,
                                           const CatalogKey* key);
// The same for a CATALOG that names what this thread's deferral of files
// laid out (a creation's): its content is flushed in their round, and it is
// named right after that round (publish_atomic_with_deferred), so the second
// fault point fires before its name is there.
Result<void> save_catalog_with_deferred(const DurableDir& root, const Catalog& catalog, const CatalogKey* key);

// Reads the whole file of `file` (closed on every path). None when the file
// is not a catalog this key reads: without a key, one that lacks the plain
// framing's magic (it may be sealed); with a key, one that does not unseal
// (a wrong key, a plain file or damage alike). The callers word that case
// themselves. A plain file that is too short or fails its digest is damage:
// ChecksumMismatch "catalog (too short)" / "catalog (stored digest {hex},
// computed digest {hex})". ResourceLimitExceeded "catalog bytes" above the
// cap (the body is never read), Other "catalog length changed while
// reading", Io, or the errors of parse_catalog_json.
Result<std::optional<Catalog>> load_catalog(platform::fs::UniqueFd file, const CatalogKey* key);

// CATALOG under the root, as an open reads it. None when the file is missing
// or is a catalog this key cannot read, as load_catalog says; without a key
// a file with no plain magic is taken for a sealed catalog only when the
// root's log was written sealed, and is otherwise MagicMismatch "catalog".
// Every refusal of the bytes names the file.
Result<std::optional<Catalog>> read_root_catalog(const DurableDir& root, const CatalogKey* key);

// An envelope (an object with "format_version" or "catalog") or, the older
// layout, a bare catalog. Other "catalog deserialize: {}" for text or shape
// errors, "unsupported catalog format version {}" for a version but 1.
Result<Catalog> parse_catalog_json(std::span<const uint8_t> text);

}  // namespace rerazuder::core
