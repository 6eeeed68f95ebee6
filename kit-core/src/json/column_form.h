#pragma once

// The column document of a kit table, read from the text: the object of its
// 19 keys or the array of their values, with its storage types and default.

#include "kit-core/src/schema/column.h"
#include "platform/src/json/json_text_reader.h"

namespace rerazuder::kit {

// One column: {"id":1,"name":"c","storage_type":"int64",...} or
// [1,"c","int64","int64",false,true,null,false].
platform::json::ReadResult<Column> read_column(platform::json::JsonTextReader& in);

// "int64" or {"int64": null}.
platform::json::ReadResult<StorageType> read_storage_type(platform::json::JsonTextReader& in);

// "now", "uuid", {"static": value}, {"sequence": "s"}, {"custom_name": "n"}.
platform::json::ReadResult<ColumnDefault> read_column_default(platform::json::JsonTextReader& in);

}  // namespace rerazuder::kit
