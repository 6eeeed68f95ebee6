#pragma once

// Externally tagged enumerations read straight from JSON text: a variant
// without data as "Name" or {"Name": null}, a variant with data as
// {"Name": data}. Names are matched after their escapes are decoded; an
// unknown name is refused behind it, listing every name in order. Errors
// carry " at line L column C".
//
//   auto variant = begin_text_variant(in, kShapeNames);
//   if (!variant) return Failure(variant.error());
//   switch (variant->index) {
//       case 0: status = end_unit_variant(in, *variant); break;
//       case 1:
//           status = expect_variant_data(in, *variant, "newtype variant");
//           if (status) ... read the data with its reader ...;
//           if (status) status = end_variant_data(in, *variant);
//   }
//
// The object takes one nesting level and gives it back when it closes.

#include <cstddef>
#include <string_view>

#include "platform/src/json/json_text_reader.h"
#include "platform/src/json/read_error.h"

namespace rerazuder::platform::json {

struct TextVariant {
    std::size_t index = 0;
    // Written as an object: its value follows, then the closing brace.
    bool in_object = false;
};

// The variant's name: a string, or an object's one key and its colon. An
// empty object or a key that is no string fails as a syntax error ("expected
// value", "key must be a string"), as does any value that is neither string
// nor object ("expected value"); the end of the text fails with "EOF while
// parsing a value", inside the object with "EOF while parsing an object".
ReadResult<TextVariant> begin_text_variant(JsonTextReader& in, NameList names);

// A variant without data: nothing more after a bare name; in the object,
// null and the closing brace (another value fails with the invalid-type
// error expecting "unit").
ReadStatus end_unit_variant(JsonTextReader& in, const TextVariant& variant);

// Before a variant's data: a bare name fails with "invalid type: unit
// variant, expected " and `kind` ("newtype variant", "tuple variant",
// "struct variant"), placed behind the name.
ReadStatus expect_variant_data(JsonTextReader& in, const TextVariant& variant, std::string_view kind);

// After a variant's data: the object closes; anything else, a comma and a
// second key included, is "expected value".
ReadStatus end_variant_data(JsonTextReader& in, const TextVariant& variant);

// A whole enumeration whose variants carry no data; gives the position of
// the variant in `names`.
ReadResult<std::size_t> json_read_unit_variant(JsonTextReader& in, NameList names);

// The position of `name` in `names`, or the unknown-variant error (", there
// are no variants" for an enumeration without any), without a position.
ReadResult<std::size_t> variant_index(std::string_view name, NameList names);

}  // namespace rerazuder::platform::json
