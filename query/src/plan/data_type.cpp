/*
 * Maps a type's code to its width by a switch, signed and unsigned alike: UInt16 gives 16, while
 * Float64 falls to the default and gives 0.
 */
#include "query/src/plan/data_type.h"

namespace rerazuder::query::plan {

int integer_bits(const DataType& type) {
    switch (type.code()) {
        case TypeCode::Int8:
        case TypeCode::UInt8:
            return 8;
        case TypeCode::Int16:
        case TypeCode::UInt16:
            return 16;
        case TypeCode::Int32:
        case TypeCode::UInt32:
            return 32;
        case TypeCode::Int64:
        case TypeCode::UInt64:
            return 64;
        default:
            return 0;
    }
}

}  // namespace rerazuder::query::plan
