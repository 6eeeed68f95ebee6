#pragma once

// The Arrow type every IR expression carries, its fields and schemas: the
// Arrow folder's, under the names the binder, the IR and the translator use.

#include <string>

#include "query/src/arrow/arrow_type.h"
#include "query/src/arrow/schema.h"

namespace rerazuder::query::plan {

using DataType = arrow::ArrowType;
using TypeCode = arrow::TypeCode;
using Field = arrow::Field;
using Schema = arrow::Schema;

inline bool is_integer(const DataType& t) { return t.is_integer(); }
inline bool is_signed_integer(const DataType& t) { return t.is_signed_integer(); }
inline bool is_unsigned_integer(const DataType& t) { return t.is_unsigned_integer(); }
inline bool is_float(const DataType& t) { return t.is_floating(); }
inline bool is_numeric(const DataType& t) {
    return t.is_integer() || t.is_floating() || t.code() == TypeCode::Decimal128;
}
using TypeKind = TypeCode;
inline DataType null_type() { return DataType::null(); }
inline DataType boolean_type() { return DataType::boolean(); }
inline DataType int64_type() { return DataType::int64(); }
inline DataType float64_type() { return DataType::float64(); }
inline DataType utf8_type() { return DataType::utf8(); }
inline DataType binary_type() { return DataType::binary(); }
inline std::string type_name(const DataType& t) { return t.to_string(); }
// Bits of an integer type (8 ... 64); 0 for other types.
int integer_bits(const DataType& type);

}  // namespace rerazuder::query::plan
