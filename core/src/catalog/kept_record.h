#pragma once

// Records of components built later that the catalog only carries: external
// tables. Until their own reader exists, the catalog keeps each element's
// JSON value as read and writes it back unchanged, so a catalog holding them
// loads and saves without loss. Their component replaces this with the typed
// record.

#include <string_view>

#include "platform/include/json.h"

namespace rerazuder::core {

struct KeptRecord {
    platform::json::JsonValue value{};
    friend bool operator==(const KeptRecord&, const KeptRecord&) = default;
    void write_json(platform::json::JsonWriter& out) const { out.value(value); }
};

struct ExternalTableEntry : KeptRecord {};

// An object or an array (a record's two forms); anything else fails with an
// invalid type expecting "struct ExternalTableEntry".
platform::json::ReadResult<ExternalTableEntry> read_external_table_entry(platform::json::Node node);

}  // namespace rerazuder::core
