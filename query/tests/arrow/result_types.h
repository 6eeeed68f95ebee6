#pragma once

// Every Arrow type a result column can have, one of each parameterised
// kind: the cases of the IPC writer's and reader's tests.

#include <vector>

#include "query/src/arrow/arrow_type.h"

namespace rerazuder::query::arrow::test {

inline const std::vector<ArrowType>& every_result_type() {
    static const std::vector<ArrowType> types = {
        ArrowType::null(),        ArrowType::boolean(),        ArrowType::int8(),
        ArrowType::int16(),       ArrowType::int32(),          ArrowType::int64(),
        ArrowType::uint8(),       ArrowType::uint16(),         ArrowType::uint32(),
        ArrowType::uint64(),      ArrowType::float32(),        ArrowType::float64(),
        ArrowType::utf8(),        ArrowType::binary(),         ArrowType::date32(),
        ArrowType::date64(),      ArrowType::time64_ns(),      ArrowType::timestamp_ns(),
        ArrowType::interval_month_day_nano(), ArrowType::fixed_size_binary(16), ArrowType::decimal128(10, 2),
        ArrowType::fixed_size_list_float32(3),
    };
    return types;
}

}  // namespace rerazuder::query::arrow::test
