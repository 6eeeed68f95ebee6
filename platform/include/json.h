#pragma once

// The one JSON reader and writer: values, readers of fields, enums and
// records, record descriptions and their read errors, nesting depths.

#include "platform/src/json/enum_readers.h"
#include "platform/src/json/field_readers.h"
#include "platform/src/json/identical_values.h"
#include "platform/src/json/json_reader.h"
#include "platform/src/json/json_text_reader.h"
#include "platform/src/json/json_value.h"
#include "platform/src/json/json_writer.h"
#include "platform/src/json/object_list_reader.h"
#include "platform/src/json/read_error.h"
#include "platform/src/json/read_node.h"
#include "platform/src/json/record_description.h"
#include "platform/src/json/record_reader.h"
#include "platform/src/json/string_bytes.h"
#include "platform/src/json/text_depth.h"
#include "platform/src/json/text_enum_readers.h"
#include "platform/src/json/text_value_readers.h"
#include "platform/src/json/written_depth.h"
