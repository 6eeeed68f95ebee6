#pragma once

// Records of components built later that the catalog only carries: external
// tables and the catalog command log. Until their own readers exist, the
// catalog keeps each element's JSON value as read and writes it back
// unchanged, so a catalog holding them loads and saves without loss. Their
// components replace these with the typed records.

#include <string_view>

#include "platform/src/json/json_value.h"
#include "platform/src/json/json_writer.h"
#include "platform/src/json/read_error.h"

namespace rerazuder::core {

struct KeptRecord {
    platform::json::JsonValue value{};
    friend bool operator==(const KeptRecord&, const KeptRecord&) = default;
    void write_json(platform::json::JsonWriter& out) const { out.value(value); }
};

struct ExternalTableEntry : KeptRecord {};
struct CatalogCommandRecord : KeptRecord {};

// An object or an array (a record's two forms); anything else fails with an
// invalid type expecting "struct ExternalTableEntry".
platform::json::ReadResult<ExternalTableEntry> read_external_table_entry(platform::json::Node node);
// The same, expecting "struct CatalogCommandRecord".
platform::json::ReadResult<CatalogCommandRecord> read_catalog_command_record(platform::json::Node node);

}  // namespace rerazuder::core
