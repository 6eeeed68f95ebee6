#pragma once

// The catalog's JSON forms. Written: one object with the keys in field
// order, leaving out user_version and application_id when none,
// catalog_version when 0 and the command log, resource groups and job
// definitions when empty. Read (as CatalogWire): that object with unknown
// keys refused, or the positional array of up to 21 fields, of which the
// first four are required; the 21st, open_generation, is accepted and
// dropped.

#include <cstdint>

#include "core/src/catalog/catalog.h"
#include "core/src/error.h"
#include "platform/include/json.h"

namespace rerazuder::core {

// The layout version the catalog text is written with and read in.
inline constexpr uint16_t kCatalogFormatVersion = 1;

struct CatalogEnvelope {
    uint16_t format_version = 0;
    Catalog catalog{};
};

platform::json::ReadResult<Catalog> read_catalog_wire(platform::json::Node node);
// Both keys required; the version is not checked here.
platform::json::ReadResult<CatalogEnvelope> read_catalog_envelope(platform::json::Node node);

// Fails only when an element record's writer refuses.
Result<void> write_catalog_object(const Catalog& catalog, platform::json::JsonWriter& out);
// The same keys, order and omissions as a value, for comparing catalogs.
Result<platform::json::JsonValue> catalog_to_json_value(const Catalog& catalog);

}  // namespace rerazuder::core
