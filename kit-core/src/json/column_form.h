#pragma once

// The column document of a kit table, read from the text and written: the
// object of its 19 keys or the array of their values, with its storage types
// and default.

#include "kit-core/src/schema/column.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

// One column: {"id":1,"name":"c","storage_type":"int64",...} or
// [1,"c","int64","int64",false,true,null,false].
platform::json::ReadResult<Column> read_column(platform::json::JsonTextReader& in);
// The object form by the same description: "default" always, the keys after
// "generated" only when set.
void write_column(const Column& column, platform::json::JsonWriter& out);

// "int64" or {"int64": null}.
platform::json::ReadResult<StorageType> read_storage_type(platform::json::JsonTextReader& in);

// "now", "uuid", {"static": value}, {"sequence": "s"}, {"custom_name": "n"}.
platform::json::ReadResult<ColumnDefault> read_column_default(platform::json::JsonTextReader& in);
void write_column_default(const ColumnDefault& value, platform::json::JsonWriter& out);

}  // namespace rerazuder::kit
