#pragma once

// The JSON form change capture gives rows, row ids and run ids, and the
// before-images a delete event carries: the rows a transaction logged as
// they were before it deleted them.

#include <compare>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/row.h"
#include "core/src/sorted_run/run_format.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::core {

// An array of the rows' JSON objects in order ({"row_id", "committed_epoch",
// "columns", "deleted"}); Other "CDC JSON: {}" when a cell has no JSON form.
Result<platform::json::JsonValue> cdc_row_json(const std::vector<Row>& rows);
// An array of the ids as unsigned numbers, in order.
platform::json::JsonValue cdc_row_ids_json(std::span<const std::uint64_t> row_ids);
// A run id as a string of decimal digits: it may not fit a JSON number.
platform::json::JsonValue cdc_run_id_json(RunId run_id);

// Where a transaction logged a row's before-image.
struct BeforeImageKey {
    std::uint64_t txn_id = 0;
    std::uint64_t table_id = 0;
    std::uint64_t row_id = 0;

    auto operator<=>(const BeforeImageKey&) const = default;
};

using BeforeImageStore = std::map<BeforeImageKey, Row>;

// The before-images of `row_ids` that transaction `txn_id` logged for
// `table_id`, in the ids' order; ids without one are left out.
std::vector<Row> collect_before_images(std::span<const std::uint64_t> row_ids, std::uint64_t txn_id,
                                       std::uint64_t table_id, const BeforeImageStore& store);

}  // namespace rerazuder::core
